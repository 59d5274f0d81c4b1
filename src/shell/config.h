#pragma once
// The application configuration: identity, the one window and its web view,
// the page policy, the build-time folders and icons, and the permission set.
// Every value is a constant of the program; nothing is read at start-up.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/assets.h"
#include "shell/permissions.h"

namespace tavlo::shell {

struct Identity {
  std::string product_name = "Tavlo";
  std::string version = "1.5.1";
  std::string identifier = "io.moravent.tavlo.desktop";
  std::string package_name = "tavlo";
  std::vector<std::string> authors = {"Moravent"};
  std::string description = "Tavlo \xE2\x80\x94 feeds and the research literature in one reader";
};

struct Size {
  int width = 0;
  int height = 0;
};

// The one window, "main", and its web view, as the window is made from them
// (shell/gtk/window.cpp). The rest of the window's description has no field,
// being the same in every case:
//  - the window is made when the shell starts, placed by the window manager
//    (which keeps it on the screen or not), opaque, with the window
//    manager's frame, its shadow and its maximise and minimise buttons, and
//    not hidden from screen capture;
//  - a file dropped onto it is the shell's: the web view's navigation to it
//    is refused, as every navigation away from the page is;
//  - its page's origin is the shell's own scheme (kOrigin in shell/gtk/
//    shell.h), in no http form; the web view has no browser extensions (the
//    one module in the web process is the window's own) and no autofill.
struct WindowConfig {
  std::string label = "main";
  std::string page = "index.html";
  std::string title = "Tavlo";
  Size size{1180, 800};
  std::optional<Size> min_size = Size{720, 520};
  std::optional<Size> max_size;
  bool centre = false;
  bool resizable = true, closable = true;
  bool fullscreen = false, maximised = false;
  bool visible = true, focused = true, focusable = true;
  bool decorations = true;
  bool always_on_top = false, always_on_bottom = false, all_workspaces = false;
  bool skip_taskbar = false;
  // The web view.
  bool private_browsing = false;  // the page's data in memory only
  bool zoom_hotkeys = false;      // Ctrl with +, - and 0 zooms the page
  bool script = true;
};

struct AppContext {
  Identity identity;
  std::vector<WindowConfig> windows;
  // The page policy as stored; serving a page completes it (page_policy).
  std::string policy;
  std::string frontend_folder = "../ui";
  std::vector<std::string> icons;
  std::map<std::string, std::string> plugin_settings;  // none
  const AssetStore* assets = nullptr;
  PermissionSet permissions;

  const WindowConfig& main_window() const { return windows.front(); }
};

// The origin of the shell's local IPC endpoint, last in connect-src.
inline constexpr std::string_view kIpcOrigin = "http://ipc.localhost";

// The stored policy's text.
std::string stored_policy();

// Assembles the configuration around the asset store. No other input, no
// side effect.
AppContext build_context(const AssetStore& assets);

// The policy delivered with a page: the stored one with the shell's script
// hashes and the page's own inline-script hashes added to script-src.
std::string page_policy(const AppContext& context, std::string_view page_path);

// Builds the configuration on a new thread with an 8 MiB stack and waits for
// it, as start-up does. Fails with "unable to create thread with 8MiB
// stack: {error}" when the thread cannot be made, and with "the generated
// application context failed during its creation" when the building throws.
base::Result<AppContext> build_context_on_startup_thread(const AssetStore& assets);

inline constexpr size_t kStartupStackSize = 8 * 1024 * 1024;

}  // namespace tavlo::shell
