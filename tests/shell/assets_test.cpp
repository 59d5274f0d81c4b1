/*
 * Tests the embedded asset store. Each entry holds a path, a compressed stream and its original
 * size, and get returns the decompressed body for an exact path. The tests also pin the exact set
 * of page files and their content types, the script hashes for the page's policy, and the decoded
 * default icon.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "shell/assets.h"

namespace tavlo::shell {
namespace {

// Every test reads the same embedded store.
const AssetStore& store() { return AssetStore::embedded(); }

// For each entry: the path starts with "/" and appears once, and get returns a body of the
// recorded size that equals decompressing the entry's data directly.
TEST(AssetStore, EveryStoredFileComesBackWholeUnderItsPath) {
  auto entries = store().entries();
  ASSERT_FALSE(entries.empty());
  std::set<std::string_view> paths;
  for (const auto& e : entries) {
    EXPECT_EQ(e.path.substr(0, 1), "/") << e.path;
    EXPECT_TRUE(paths.insert(e.path).second) << "twice: " << e.path;
    auto body = store().get(e.path);
    ASSERT_TRUE(body.has_value()) << e.path;
    EXPECT_EQ(body->size(), e.original_size) << e.path;
    auto again = brotli_decompress(e.data, e.original_size);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *body);
  }
  EXPECT_TRUE(paths.count("/index.html")) << "the page itself is embedded";
}

// The stored paths must match this table exactly, so adding or removing a page file means changing
// the table too. Each image body is checked to begin with the PNG signature.
TEST(AssetStore, HoldsExactlyThePageFilesWithTheirTypes) {
  const std::string_view script = "text/javascript; charset=utf-8";
  const std::map<std::string_view, std::string_view> expected = {
      {"/index.html", "text/html; charset=utf-8"},      {"/app.css", "text/css; charset=utf-8"},
      {"/app.js", script},                              {"/bridge.js", script},
      {"/state.js", script},                            {"/controls.js", script},
      {"/actions.js", script},                          {"/selection.js", script},
      {"/format.js", script},                           {"/today.js", script},
      {"/marks.js", script},                            {"/appearance.js", script},
      {"/sidebar.js", script},                          {"/stream.js", script},
      {"/rows.js", script},                             {"/reader.js", script},
      {"/row-menu.js", script},                         {"/toolbar.js", script},
      {"/add-dialog.js", script},                       {"/settings-dialog.js", script},
      {"/snapshot-loader.js", script},                  {"/snapshot-worker.js", script},
      {"/changes.js", script},                          {"/article-body.js", script},
      {"/speech.js", script},
      {"/logos/science.png", "image/png"},
      {"/logos/nature.png", "image/png"},               {"/logos/nejm.png", "image/png"},
      {"/logos/lancet.png", "image/png"},               {"/logos/annals.png", "image/png"},
      {"/logos/pnas.png", "image/png"},                 {"/logos/cellpress.png", "image/png"},
      {"/logos/aga.png", "image/png"},                  {"/logos/pubmed.png", "image/png"},
  };
  std::map<std::string_view, std::string_view> got;
  for (const auto& e : store().entries()) got[e.path] = content_type(e.path);
  EXPECT_EQ(got, expected);
  for (const auto& [path, type] : expected) {
    auto body = store().get(path);
    ASSERT_TRUE(body.has_value()) << path;
    if (type == "image/png") {
      EXPECT_TRUE(body->starts_with("\x89PNG\r\n\x1a\n")) << path;
    }
  }
}

// Lookup is an exact, case-sensitive match: no path normalisation, no trimming, no stripping of a
// query string, and no default document for "/".
TEST(AssetStore, PathsOutsideTheTableFindNothing) {
  for (std::string_view p : {"", "/", "index.html", "/INDEX.HTML", "/index.html ", "/index.htm", "//index.html",
                             "/../index.html", "/nope.js", "/index.html?x=1"}) {
    EXPECT_FALSE(store().get(p).has_value()) << p;
  }
}

// brotli_decompress succeeds only when the stream is whole and decodes to exactly the stated size.
// One byte more or less, half the stream, or arbitrary bytes all give nothing.
TEST(AssetStore, DamagedOrMisSizedStreamsAreRefused) {
  auto entries = store().entries();
  ASSERT_FALSE(entries.empty());
  const auto& e = entries.front();
  EXPECT_FALSE(brotli_decompress(e.data, e.original_size + 1).has_value());
  // The guard keeps the size minus one from going below zero for an empty first file.
  if (e.original_size > 0) {
    EXPECT_FALSE(brotli_decompress(e.data, e.original_size - 1).has_value());
  }
  EXPECT_FALSE(brotli_decompress(e.data.first(e.data.size() / 2), e.original_size).has_value());
  std::vector<unsigned char> junk(64, 0xA5);
  EXPECT_FALSE(brotli_decompress(junk, 100).has_value());
}

// The page has no inline script, so its hash list is just the three shell scripts' hashes, all
// distinct. The same list comes back for any page path.
TEST(AssetStore, ThePolicyHashesAreTheShellScriptsThenThePagesOwn) {
  auto scripts = store().shell_scripts();
  ASSERT_EQ(scripts.size(), 3u) << "the bridge, the folder picker's and the URL opener's scripts";
  auto hashes = store().script_hashes("/index.html");
  ASSERT_EQ(hashes.size(), 3u) << "the page has no inline script of its own";
  std::set<std::string> distinct(hashes.begin(), hashes.end());
  EXPECT_EQ(distinct.size(), 3u);
  for (const auto& h : hashes) {
    // 'sha256-' + 44 Base64 characters of the 32-byte digest + '
    ASSERT_EQ(h.size(), 8u + 44u + 1u) << h;
    EXPECT_EQ(h.substr(0, 8), "'sha256-");
    EXPECT_EQ(h.substr(h.size() - 2), "='");
  }
  EXPECT_EQ(store().script_hashes("/other.html"), hashes) << "the shell's hashes hold on every page";
  for (auto s : scripts) EXPECT_NE(s.find("window.tavlo"), std::string_view::npos);
}

// 32 by 32 pixels at four bytes each gives 4096 bytes; icon[3] is the alpha byte of the top-left
// pixel.
TEST(AssetStore, TheDefaultIconIsThe32PixelImageDecoded) {
  EXPECT_EQ(store().default_icon_width(), 32u);
  EXPECT_EQ(store().default_icon_height(), 32u);
  auto icon = store().default_icon();
  ASSERT_EQ(icon.size(), 4096u);
  // The corners are transparent, the middle is opaque.
  EXPECT_EQ(icon[3], 0);
  // Row 16, column 16: (16*32+16)*4 = 2112, and adding 3 reaches that pixel's alpha byte.
  size_t middle = (16 * 32 + 16) * 4;
  EXPECT_EQ(icon[middle + 3], 255);
}

// The type comes from the extension alone; unknown extensions, and paths with none, fall back to
// octet-stream.
TEST(ContentType, ByExtension) {
  struct Case {
    std::string_view path, type;
  } cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/app.css", "text/css; charset=utf-8"},
      {"/app.js", "text/javascript; charset=utf-8"},
      {"/logos/nejm.png", "image/png"},
      {"/x.svg", "image/svg+xml"},
      {"/data.bin", "application/octet-stream"},
      {"/js", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(content_type(c.path), c.type) << c.path;
}

}  // namespace
}  // namespace tavlo::shell
