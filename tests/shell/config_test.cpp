/*
 * Checks the configuration the shell builds: the stored policy text, a page's policy, and the
 * identity and window settings taken from build_context. A page's policy adds that page's script
 * hashes to script-src only. Building on the startup thread must give the same policy, window and
 * grant count.
 */
#include <gtest/gtest.h>

#include "shell/config.h"

namespace tavlo::shell {
namespace {

// The five directives are compared as one exact string, so their order and spacing matter.
TEST(Config, TheStoredPolicyIsTheFiveDirectivesInOrder) {
  EXPECT_EQ(stored_policy(),
            "default-src 'self'; img-src 'self' https: data:; style-src 'self' 'unsafe-inline'; "
            "script-src 'self'; connect-src 'self' ipc: http://ipc.localhost");
}

// The policy for "/index.html" must list 'self' and then every script hash of that page, in the
// asset store's order, directly before connect-src. The other directives must stay exactly as
// stored.
TEST(Config, APagesPolicyAdmitsTheShellScriptsByHashAndNothingElseInline) {
  AppContext c = build_context(AssetStore::embedded());
  std::string p = page_policy(c, "/index.html");
  std::string expected_scripts = "script-src 'self'";
  for (const auto& h : AssetStore::embedded().script_hashes("/index.html")) expected_scripts += " " + h;
  EXPECT_NE(p.find(expected_scripts + "; connect-src"), std::string::npos) << p;
  // No hash goes into style-src: one would switch its 'unsafe-inline' off.
  EXPECT_NE(p.find("style-src 'self' 'unsafe-inline'; script-src"), std::string::npos);
  EXPECT_EQ(p.find("'unsafe-eval'"), std::string::npos);
  EXPECT_EQ(p.find("script-src 'self' 'unsafe-inline'"), std::string::npos);
  EXPECT_TRUE(p.starts_with("default-src 'self'; img-src 'self' https: data:; style-src 'self' 'unsafe-inline'; "))
      << p;
  EXPECT_TRUE(p.ends_with("; connect-src 'self' ipc: http://ipc.localhost")) << p;
}

TEST(Config, IdentityWindowAndPackaging) {
  AppContext c = build_context(AssetStore::embedded());
  EXPECT_EQ(c.identity.product_name, "Tavlo");
  EXPECT_EQ(c.identity.version, "1.5.1");
  EXPECT_EQ(c.identity.identifier, "io.moravent.tavlo.desktop");
  EXPECT_EQ(c.identity.package_name, "tavlo");
  EXPECT_EQ(c.identity.description, "Tavlo \xE2\x80\x94 feeds and the research literature in one reader");
  ASSERT_EQ(c.windows.size(), 1u);
  const WindowConfig& w = c.main_window();
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Tavlo");
  EXPECT_EQ(w.page, "index.html");
  EXPECT_EQ(w.size.width, 1180);
  EXPECT_EQ(w.size.height, 800);
  ASSERT_TRUE(w.min_size.has_value());
  EXPECT_EQ(w.min_size->width, 720);
  EXPECT_EQ(w.min_size->height, 520);
  EXPECT_FALSE(w.max_size.has_value());
  EXPECT_FALSE(w.centre);
  EXPECT_TRUE(w.resizable && w.visible && w.focused && w.decorations);
  EXPECT_FALSE(w.zoom_hotkeys || w.private_browsing || w.fullscreen || w.maximised);
  EXPECT_EQ(c.frontend_folder, "../ui");
  EXPECT_EQ(c.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/icon.icns",
                                               "icons/icon.ico"}));
  EXPECT_TRUE(c.plugin_settings.empty());
  // The context points at the same embedded asset store object that was passed in.
  EXPECT_EQ(c.assets, &AssetStore::embedded());
  EXPECT_FALSE(c.permissions.grants.empty());
}

TEST(Config, TheWindowsOtherSettingsAreTheSystemsUsualOnes) {
  const WindowConfig w = build_context(AssetStore::embedded()).main_window();
  EXPECT_TRUE(w.closable && w.focusable && w.script);
  EXPECT_FALSE(w.always_on_top || w.always_on_bottom || w.all_workspaces || w.skip_taskbar);
}

// Building on the startup thread yields a result that may carry an error. It must match a directly
// built context in policy, main window and number of grants.
TEST(Config, TheStartupThreadBuildsTheSameConfiguration) {
  auto c = build_context_on_startup_thread(AssetStore::embedded());
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_EQ(c->policy, stored_policy());
  EXPECT_EQ(c->main_window().label, "main");
  EXPECT_EQ(c->permissions.grants.size(), build_context(AssetStore::embedded()).permissions.grants.size());
}

}  // namespace
}  // namespace tavlo::shell
