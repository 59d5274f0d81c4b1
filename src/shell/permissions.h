#pragma once
// What the pages of a window may call of the shell. The program's own
// commands (names without a ".") pass from the program's own pages without
// a look-up; a command of a shell facility or plugin ("window.title",
// "folder_picker.open", ...) runs only when the calling window holds a grant
// for it, and never from a page of another origin.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tavlo::shell {

// Which addresses the URL opener may open: at least one allowed pattern
// matches the whole address and no denied one does.
struct UrlScope {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

struct Grant {
  std::string command;
  std::vector<std::string> windows;   // glob patterns over the window's label
  std::vector<std::string> webviews;  // glob patterns over the web view's label
  bool own_origin_only = true;        // only pages of the program's own origin
  std::optional<UrlScope> scope;
};

struct PermissionSet {
  std::vector<Grant> grants;
  std::vector<Grant> refusals;  // would win over any grant
  bool check_own_commands = false;
};

// Who is calling.
struct CallSite {
  bool own_origin = false;  // the page is of the program's own origin
  std::string window = "main";
  std::string webview = "main";
};

// The window "main"'s permissions: the shell's default set of facilities,
// the folder picker's four operations and the URL opener's open_url within
// the http/https scope.
PermissionSet default_permissions();

// The commands of the shell's facilities and plugins that the window may
// call, grouped by facility (for the tests and for documentation).
const std::vector<std::pair<std::string_view, std::vector<std::string_view>>>& granted_catalogue();

// A command of the program's own (as opposed to a facility's or plugin's).
bool is_program_command(std::string_view name);

// Glob matching of a whole text: "*" any run (also of "/"), "?" one byte.
bool glob_match(std::string_view pattern, std::string_view text);

// The grant a call passes with (null for a program command that needs none),
// or the refusal text naming the command.
base::Result<const Grant*> check_call(const PermissionSet& set, std::string_view command, const CallSite& site);
std::string refusal_text(std::string_view command);

// The address to hand to the system, in its serialised form, or the opener's
// refusal naming the address. Only an absolute address whose scheme is in
// the scope passes.
base::Result<std::string> check_url(const UrlScope& scope, std::string_view address);

}  // namespace tavlo::shell
