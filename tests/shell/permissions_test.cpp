/*
 * Tests the permission rules: the catalogue of granted facility commands and the default set built
 * from it, and check_call's decisions by origin, window and webview. A refusal must override a
 * grant, and window and webview patterns are whole-text globs. The URL scope must admit only http
 * and https addresses and return them normalized.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "shell/permissions.h"

namespace tavlo::shell {
namespace {

// The three sites are the own page in window "main", the own page in another window, and a page of
// another origin in "main".
const CallSite kMain{true, "main", "main"};
const CallSite kOtherWindow{true, "settings", "settings"};
const CallSite kForeign{false, "main", "main"};

TEST(Permissions, TheGrantTableHoldsTheDefaultSetAndThePluginsOperations) {
  // The counts add up to 8+4+5+22+8+1+12+4+28+4+1 = 97, the size the default set must have.
  const std::map<std::string_view, size_t> expected = {
      {"app", 8},   {"event", 4},   {"image", 5}, {"menu", 22},         {"path", 8},       {"resources", 1},
      {"tray", 12}, {"webview", 4}, {"window", 28}, {"folder_picker", 4}, {"url_opener", 1},
  };
  std::map<std::string_view, size_t> got;
  for (const auto& [facility, commands] : granted_catalogue()) got[facility] = commands.size();
  EXPECT_EQ(got, expected);
  PermissionSet set = default_permissions();
  EXPECT_EQ(set.grants.size(), 97u);
  std::set<std::string> commands;
  for (const auto& g : set.grants) commands.insert(g.command);
  EXPECT_EQ(commands.size(), set.grants.size()) << "each command has exactly one grant";
  EXPECT_TRUE(set.refusals.empty());
  EXPECT_FALSE(set.check_own_commands);
  // Every default grant is for window "main" only, names no webview, and requires the page's own
  // origin. Only url_opener.open_url carries a URL scope.
  for (const auto& g : set.grants) {
    EXPECT_EQ(g.windows, std::vector<std::string>{"main"}) << g.command;
    EXPECT_TRUE(g.webviews.empty());
    EXPECT_TRUE(g.own_origin_only);
    EXPECT_EQ(g.scope.has_value(), g.command == "url_opener.open_url") << g.command;
  }
}

// With check_own_commands off, a program command passes from the own origin in any window. A
// facility command needs a grant that matches the call's window. Names are matched exactly, so a
// trailing dot, a trailing space or a capital letter fails. Every refusal uses refusal_text, which
// contains the command.
TEST(Permissions, WhoMayCallWhat) {
  PermissionSet set = default_permissions();
  struct Case {
    std::string_view command;
    const CallSite& site;
    bool passes;
  } cases[] = {
      // The program's own commands pass from its own page, in any window,
      // and are refused to a page of another origin.
      {"snapshot", kMain, true},
      {"set_Read", kMain, true},  // the dispatcher answers "not found"
      {"snapshot", kOtherWindow, true},
      {"snapshot", kForeign, false},
      // Granted facilities and plugins: only to the window "main".
      {"window.title", kMain, true},
      {"window.inner_size", kMain, true},
      {"app.version", kMain, true},
      {"folder_picker.open", kMain, true},
      {"folder_picker.confirm", kMain, true},
      {"url_opener.open_url", kMain, true},
      {"window.title", kOtherWindow, false},
      {"folder_picker.open", kOtherWindow, false},
      {"window.title", kForeign, false},
      {"url_opener.open_url", kForeign, false},
      // Never granted.
      {"window.set_title", kMain, false},
      {"window.close", kMain, false},
      {"window.set_size", kMain, false},
      {"window.maximize", kMain, false},
      {"webview.create", kMain, false},
      {"webview.print", kMain, false},
      {"app.hide", kMain, false},
      {"app.default_window_icon", kMain, false},
      {"url_opener.open_path", kMain, false},
      {"url_opener.reveal_item", kMain, false},
      {"window.", kMain, false},
      {"window.title ", kMain, false},
      {"Window.title", kMain, false},
  };
  for (const auto& c : cases) {
    auto r = check_call(set, c.command, c.site);
    EXPECT_EQ(r.ok(), c.passes) << c.command << " from " << c.site.window << (c.site.own_origin ? "" : " (foreign)");
    if (!r.ok()) {
      EXPECT_EQ(r.error(), refusal_text(c.command));
      EXPECT_NE(r.error().find(std::string(c.command)), std::string::npos);
    }
  }
}

TEST(Permissions, ARefusalWinsOverAGrantAndOwnCommandsCanBeChecked) {
  PermissionSet set = default_permissions();
  // The refusal's window pattern "*" matches every window, and it overrides the default grant for
  // window.title.
  set.refusals.push_back(Grant{"window.title", {"*"}, {}, true, std::nullopt});
  EXPECT_FALSE(check_call(set, "window.title", kMain).ok());
  set.check_own_commands = true;
  // Once own commands are checked, a program command also needs a grant. None names "snapshot", so
  // it is refused.
  EXPECT_FALSE(check_call(set, "snapshot", kMain).ok()) << "no grant names a program command";
}

TEST(Permissions, WindowPatternsAreGlobs) {
  PermissionSet set;
  // The second and third fields are matched against the call's window and webview labels. An empty
  // window list with a webview pattern still grants by webview.
  set.grants.push_back(Grant{"window.title", {"ma*"}, {}, true, std::nullopt});
  set.grants.push_back(Grant{"window.theme", {}, {"view-?"}, true, std::nullopt});
  EXPECT_TRUE(check_call(set, "window.title", CallSite{true, "main", "x"}).ok());
  EXPECT_FALSE(check_call(set, "window.title", CallSite{true, "xmain", "x"}).ok());
  EXPECT_TRUE(check_call(set, "window.theme", CallSite{true, "x", "view-1"}).ok());
  EXPECT_FALSE(check_call(set, "window.theme", CallSite{true, "x", "view-12"}).ok());
}

// A pattern must cover the whole text. "*" matches any run of characters, including none and
// including "/". "?" matches exactly one character. An empty pattern matches only empty text.
TEST(Glob, WholeTextMatching) {
  struct Case {
    std::string_view pattern, text;
    bool match;
  } cases[] = {
      {"main", "main", true},      {"main", "mainx", false},   {"main", "xmain", false}, {"*", "", true},
      {"*", "a/b?c", true},        {"https://*", "https://a/b", true}, {"https://*", "http://a", false},
      {"a*b*c", "aXbYc", true},    {"a*b*c", "aXbY", false},   {"a?c", "abc", true},    {"a?c", "ac", false},
      {"*.html", "/x.html", true}, {"**", "anything", true},   {"", "", true},          {"", "x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

TEST(UrlScope, OnlyHttpAndHttpsAddressesOpen) {
  // The test relies on the last default grant being the only scoped one, url_opener.open_url.
  UrlScope scope = *default_permissions().grants.back().scope;
  struct Case {
    std::string_view address;
    std::optional<std::string_view> opened;
  } cases[] = {
      {"https://doi.org/10.1000/xyz", "https://doi.org/10.1000/xyz"},
      {"http://example.org", "http://example.org/"},
      {"HTTPS://Example.ORG/a b", "https://example.org/a%20b"},
      {"  https://pubmed.ncbi.nlm.nih.gov/123/  ", "https://pubmed.ncbi.nlm.nih.gov/123/"},
      {"mailto:someone@example.org", std::nullopt},
      {"tel:+123", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"tavlo://localhost/index.html", std::nullopt},
      {"/relative/path", std::nullopt},
      {"not an address", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = check_url(scope, c.address);
    ASSERT_EQ(r.ok(), c.opened.has_value()) << c.address;
    if (r.ok()) {
      EXPECT_EQ(*r, *c.opened);
    } else {
      EXPECT_EQ(r.error(), "the URL opener may not open " + std::string(c.address));
    }
  }
  EXPECT_FALSE(check_url(UrlScope{{"https://*"}, {"https://evil.example/*"}}, "https://evil.example/x").ok());
}

}  // namespace
}  // namespace tavlo::shell
