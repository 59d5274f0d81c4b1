#pragma once
// The window on GTK 3 with WebKitGTK 4.1: one window from the configuration,
// the page served from the embedded store under the custom scheme "tavlo",
// the command bridge over a script message handler with reply, and the
// folder picker and URL opener behind the permission check.

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <string>

#include "base/result.h"
#include "lib/dispatcher.h"
#include "shell/config.h"

namespace tavlo::shell::gtk {

// The page's origin in the window.
inline constexpr const char* kScheme = "tavlo";
inline constexpr const char* kOrigin = "tavlo://localhost";

// Used only by the window test and the window benchmark: once the page has
// loaded, evaluate `script` (an async function body) in it; right-click the
// page at (20, 20) and try a download (a passing answer, a JSON object, gains
// "menu": the stock actions offered and kept, and "download": how it ended);
// ask the window to shrink to 100 x 100 (the answer gains "shrunk": the size
// it ended at), then evaluate `small_script` when there is one (its answer, a
// JSON value, becomes "small"); save a picture of the window's page to
// `screenshot`, hand the answer (or the failure) to `report` and close the
// window. Without a `screenshot` the answer of `script` is handed on at once.
struct Probe {
  std::string script;
  std::string small_script;
  std::string screenshot;
  std::function<void(bool ok, const std::string& text)> report;
  // For the benchmark: a script put into the page before the shell's own,
  // and the answer (text) to each of its window.webkit.messageHandlers.probe
  // messages, given on the main loop.
  std::string page_start_script;
  std::function<std::string(const std::string& message)> answer;
  // Told on the main loop of each bridge answer handed to the page: its
  // size, and the real-time clock in microseconds when the call came in,
  // when its answer was ready and when it had been handed over.
  std::function<void(size_t bytes, int64_t called, int64_t ready, int64_t handed)> replied;
  // The window test's own steps, run on the main loop after `small_script`
  // and before the picture: it calls `done` with more fields for a passing
  // answer (the members of a JSON object, without its braces), or with an
  // empty text.
  std::function<void(std::function<void(std::string fields)> done)> more;
  // When set, called in place of closing the window once the answer is
  // handed on; the probe then closes it as a reader would.
  std::function<void(GtkWidget* window)> close;
  // The program's identity is claimed on the session bus, so that a second
  // start finds this window. Left off, the probe stays apart from any other
  // instance (the benchmark's windows, a reader's own).
  bool unique = false;
};

// The application's actions on the keyboard, as GNOME applications have them.
inline constexpr const char* kQuitAccel = "<Primary>q";
inline constexpr const char* kCloseAccel = "<Primary>w";

// Claims the program's identity on the session bus; a second start hands its
// activation to the running program (which brings its window to the front)
// and ends without doing anything else. Otherwise: makes the window, starts
// loading the page, runs `setup` (the setup hook) and then the event loop
// until the window closes or the program is quit. With no session bus the
// program runs on its own. An error when the display cannot be opened, the
// identity cannot be claimed or the setup hook fails.
base::Status run_shell(const AppContext& context, app::Dispatcher& dispatcher, const std::function<base::Status()>& setup,
                       const Probe* probe = nullptr);

}  // namespace tavlo::shell::gtk

namespace tavlo::shell {

// Start-up: builds the configuration on its own thread, then runs the shell
// with the setup hook and the dispatcher. An error text when either fails.
base::Status run(const gtk::Probe* probe = nullptr);

// The program's main: run, then end with status 0, or with the start-up
// message and status 101.
int app_main();

}  // namespace tavlo::shell
