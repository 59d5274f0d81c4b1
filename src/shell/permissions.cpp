/*
 * Decides whether a page's call to the shell may run, and which addresses the URL opener may open.
 * default_permissions turns the catalogue into one grant per "facility.command" for the window
 * "main". check_call walks a PermissionSet, refusals before grants, and matches labels through
 * glob_match. check_url matches the serialised address against a scope's patterns with the same
 * glob.
 */
#include "shell/permissions.h"

#include "url/url.h"

namespace tavlo::shell {

const std::vector<std::pair<std::string_view, std::vector<std::string_view>>>& granted_catalogue() {
  static const std::vector<std::pair<std::string_view, std::vector<std::string_view>>> catalogue = {
      {"app",
       {"name", "version", "identifier", "shell_version", "installer_kind", "supports_multiple_windows",
        "add_listener", "remove_listener"}},
      {"event", {"listen", "unlisten", "emit", "emit_to"}},
      {"image", {"from_rgba", "from_bytes", "from_path", "rgba", "size"}},
      {"menu",
       {"new", "default", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup",
        "set_app_menu", "set_window_menu", "set_mac_window_menu", "set_mac_help_menu", "text", "set_text",
        "is_enabled", "set_enabled", "is_checked", "set_checked", "set_icon", "set_accelerator"}},
      {"path",
       {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"}},
      {"resources", {"close"}},
      {"tray",
       {"new", "find", "remove", "set_icon", "set_template_icon", "set_icon_as_template", "set_menu", "set_tooltip",
        "set_title", "set_visible", "set_icon_folder", "set_menu_on_left_click"}},
      {"webview", {"list", "position", "size", "toggle_devtools"}},
      {"window",
       {"list", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size", "is_fullscreen",
        "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable", "is_maximizable",
        "is_minimizable", "is_closable", "is_visible", "is_enabled", "is_always_on_top", "title", "theme",
        "current_monitor", "primary_monitor", "available_monitors", "monitor_from_point", "cursor_position",
        "activity_name", "scene_identifier", "internal_toggle_maximize"}},
      {"folder_picker", {"open", "save", "message", "confirm"}},
      {"url_opener", {"open_url"}},
  };
  return catalogue;
}

PermissionSet default_permissions() {
  PermissionSet set;
  for (const auto& [facility, commands] : granted_catalogue()) {
    for (auto c : commands) {
      Grant g;
      // The facility "window" and command "title" give "window.title"; its dot makes
      // is_program_command treat it as a facility command.
      g.command = std::string(facility) + "." + std::string(c);
      g.windows = {"main"};
      // Only this grant carries a scope: any http or https address allowed, nothing denied.
      if (g.command == "url_opener.open_url") g.scope = UrlScope{{"http://*", "https://*"}, {}};
      set.grants.push_back(std::move(g));
    }
  }
  return set;
}

bool is_program_command(std::string_view name) { return name.find('.') == std::string_view::npos; }

bool glob_match(std::string_view pattern, std::string_view text) {
  // star is the pattern position of the last '*', mark the text position it last resumed from; on
  // a mismatch the star takes one more byte. E.g. "a*c" on "abc": 'a' matches, '*' sets star 1 and
  // mark 1, 'c' fails on 'b' so t becomes 2, then 'c' matches and the pattern ends.
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::string refusal_text(std::string_view command) {
  return "the page may not call " + std::string(command);
}

namespace {
bool fits(const Grant& g, std::string_view command, const CallSite& site) {
  if (g.command != command) return false;
  if (g.own_origin_only && !site.own_origin) return false;
  // Window and web view patterns are alternatives: a match in either list suffices, and a grant
  // with both lists empty fits nothing.
  for (const auto& w : g.windows) {
    if (glob_match(w, site.window)) return true;
  }
  for (const auto& w : g.webviews) {
    if (glob_match(w, site.webview)) return true;
  }
  return false;
}
}  // namespace

base::Result<const Grant*> check_call(const PermissionSet& set, std::string_view command, const CallSite& site) {
  // From another origin, a program command goes on through refusals and grants like any other.
  if (is_program_command(command) && site.own_origin && !set.check_own_commands) {
    return static_cast<const Grant*>(nullptr);
  }
  // Refusals come first and match by command name alone, whatever the labels; one with
  // own_origin_only set refuses only own-origin calls.
  for (const auto& r : set.refusals) {
    if (r.command == command && (!r.own_origin_only || site.own_origin)) return base::Error{refusal_text(command)};
  }
  for (const auto& g : set.grants) {
    // The first grant that fits is returned, so its scope is the one the caller uses.
    if (fits(g, command, site)) return &g;
  }
  return base::Error{refusal_text(command)};
}

base::Result<std::string> check_url(const UrlScope& scope, std::string_view address) {
  auto refused = base::Error{"the URL opener may not open " + std::string(address)};
  // The serialised form is what the system gets, so the patterns are matched
  // against that and not against the text as the page wrote it.
  auto parsed = url::parse(address);
  if (!parsed) return refused;
  const std::string& href = parsed->href();
  bool allowed = false;
  // Every allow pattern is tried; the deny loop below then refuses on any match, so a denial wins
  // over an allowance.
  for (const auto& a : scope.allow) allowed = allowed || glob_match(a, href);
  for (const auto& d : scope.deny) {
    if (glob_match(d, href)) return refused;
  }
  if (!allowed) return refused;
  return href;
}

}  // namespace tavlo::shell
