#pragma once
// The window on GTK 3 with WebKitGTK 4.1: one window from the configuration,
// the page served from the embedded store under the custom scheme "tavlo",
// the command bridge over a script message handler with reply, and the
// folder picker and URL opener behind the permission check.

#include <functional>
#include <string>

#include "base/result.h"
#include "lib/dispatcher.h"
#include "shell/config.h"

namespace tavlo::shell::gtk {

// The page's origin in the window.
inline constexpr const char* kScheme = "tavlo";
inline constexpr const char* kOrigin = "tavlo://localhost";

// What the window tells a watcher inside the process (window_hook.h).
class WindowHook;

// The application's actions on the keyboard, as GNOME applications have them.
inline constexpr const char* kQuitAccel = "<Primary>q";
inline constexpr const char* kCloseAccel = "<Primary>w";

// Claims the program's identity on the session bus; a second start hands its
// activation to the running program (which brings its window to the front)
// and ends without doing anything else. Otherwise: makes the window, starts
// loading the page, runs `setup` (the setup hook) and then the event loop
// until the window closes or the program is quit. With no session bus the
// program runs on its own. An error when the display cannot be opened, the
// identity cannot be claimed, the setup hook fails or the event loop ends
// with a status other than 0. The window test and the benchmark pass a
// `hook`; the program passes none.
base::Status run_shell(const AppContext& context, app::Dispatcher& dispatcher, const std::function<base::Status()>& setup,
                       WindowHook* hook = nullptr);

}  // namespace tavlo::shell::gtk

namespace tavlo::shell {

// Start-up: builds the configuration on its own thread, then runs the shell
// with the setup hook and the dispatcher (and the watcher's `hook`, when
// there is one); once the shell has ended, waits for the changes still
// queued to be stored, within the close's bound. An error text when the
// shell fails; when the configuration cannot be built, its own line goes to
// standard error and the process ends at once with status 101.
base::Status run(gtk::WindowHook* hook = nullptr);

// The program's main: run, then end with status 0, or with the start-up
// message and status 101.
int app_main();

}  // namespace tavlo::shell
