// The URL layer's own behaviour: hosts through IDNA, joining, parts, forms.

#include <gtest/gtest.h>

#include <set>

#include "support/temp_dir.h"
#include "support/test_json.h"
#include "url/url.h"

namespace tavlo::url {
namespace {

// Hosts whose mapping changed in Unicode 15.1, newer than the tables of the
// system's ICU 72 (15.0): U+1E9E now maps to "ß", and U+180E, U+206B, U+04C0,
// U+2F868 and U+2183 changed status. The program gets whatever the system's
// ICU says for them.
const std::set<std::string> kNewerUnicode = {
    "look\u180Eout.net", "look\u206Bout.net", "\u04C0.com", "\U0002F868.com", "\u2183.com",
    "\u1E9E.com",        "\u1E9E.foo.com",
};

// The host cases, read as the host of an https address (as the table's own
// harness does): output null means the address must fail.
TEST(UrlHosts, EveryCaseOfToAscii) {
  auto table = testing::parse_test_json(testing::read_test_data("toascii.json"));
  size_t checked = 0;
  for (const auto& c : table.array) {
    if (!c.is_object()) continue;
    const std::string& input = c.find("input")->string;
    const auto* output = c.find("output");
    SCOPED_TRACE("host <" + input + ">");
    if (kNewerUnicode.count(input)) continue;
    auto u = parse("https://" + input + "/x");
    if (output->is_null()) {
      EXPECT_FALSE(u.has_value()) << u->href();
    } else if (!u) {
      ADD_FAILURE() << "did not parse";
    } else {
      EXPECT_EQ(u->host(), output->string);
      EXPECT_EQ(u->path(), "/x");
    }
    ++checked;
  }
  EXPECT_GT(checked, 20u);
}

TEST(UrlParts, OfAFullAddress) {
  auto u = parse("HTTPS://User:P%40ss@Example.COM:8443/a/./b/../c?x=1&y=%C3%A9+z#Frag");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->href(), "https://User:P%40ss@example.com:8443/a/c?x=1&y=%C3%A9+z#Frag");
  EXPECT_EQ(u->scheme(), "https");
  EXPECT_EQ(u->username(), "User");
  EXPECT_EQ(u->password(), "P%40ss");
  EXPECT_EQ(u->host(), "example.com");
  EXPECT_EQ(u->port(), 8443);
  EXPECT_EQ(u->path(), "/a/c");
  EXPECT_EQ(u->query(), "x=1&y=%C3%A9+z");
  EXPECT_EQ(u->fragment(), "Frag");
  EXPECT_TRUE(u->is_special());
  EXPECT_EQ(u->origin(), "https://example.com:8443");
  auto pairs = form_decode(u->query().value_or(""));
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[1].first, "y");
  EXPECT_EQ(pairs[1].second, "\xC3\xA9 z");
}

TEST(UrlParts, AbsentAndEmptyPartsDiffer) {
  auto a = parse("http://h/p");
  auto b = parse("http://h/p?#");
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(a->query().has_value());
  EXPECT_FALSE(a->fragment().has_value());
  EXPECT_EQ(b->query(), "");
  EXPECT_EQ(b->fragment(), "");
  EXPECT_EQ(b->href(), "http://h/p?#");
  auto m = parse("mailto:someone@example.org");
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->has_host());
  EXPECT_TRUE(m->has_opaque_path());
  EXPECT_EQ(m->path(), "someone@example.org");
  EXPECT_FALSE(m->port().has_value());
  auto d = parse("http://h:80/");
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->port().has_value());  // the default port is dropped
  EXPECT_EQ(d->href(), "http://h/");
}

TEST(UrlJoin, ReferencesAgainstABase) {
  struct Case {
    const char* ref;
    const char* want;  // nullptr: fails
  };
  const Case cases[] = {
      {"/feed.xml", "https://example.com/feed.xml"},
      {"feed.xml", "https://example.com/blog/feed.xml"},
      {"../up", "https://example.com/up"},
      {"?q=1", "https://example.com/blog/post?q=1"},
      {"#top", "https://example.com/blog/post?a=b#top"},
      {"//other.org/x", "https://other.org/x"},
      {"http://third.net", "http://third.net/"},
      {"feed://x", "feed://x"},
      {"https://exa mple.com/", nullptr},
      {"http://[::1", nullptr},
      {"", "https://example.com/blog/post?a=b"},
  };
  auto base = parse("https://example.com/blog/post?a=b#frag");
  ASSERT_TRUE(base);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ref);
    auto u = parse(c.ref, &*base);
    if (!c.want) {
      EXPECT_FALSE(u.has_value());
    } else {
      ASSERT_TRUE(u);
      EXPECT_EQ(u->href(), c.want);
    }
  }
  EXPECT_FALSE(parse("feed.xml").has_value());  // relative without a base
}

TEST(UrlParse, InvalidUtf8InputIsRepairedNotRejected) {
  auto u = parse(std::string("http://h/a\xFF" "b"));
  ASSERT_TRUE(u);
  EXPECT_EQ(u->path(), "/a%EF%BF%BDb");
}

TEST(FormEncode, KeepsOnlyTheUnreservedBytes) {
  EXPECT_EQ(form_encode(""), "");
  EXPECT_EQ(form_encode("AZaz09*-._"), "AZaz09*-._");
  EXPECT_EQ(form_encode("a b"), "a+b");
  EXPECT_EQ(form_encode("~!'()+&=/?#%"), "%7E%21%27%28%29%2B%26%3D%2F%3F%23%25");
  EXPECT_EQ(form_encode("\xC3\xA9\n"), "%C3%A9%0A");
  EXPECT_EQ(form_encode(std::string_view("\0x", 2)), "%00x");
}

TEST(FormDecode, RoundTripsWhatFormEncodeWrites) {
  const std::string text = "cancer AND \"gene therapy\" & more=yes+%/\xE2\x80\xA0";
  auto pairs = form_decode("term=" + form_encode(text) + "&&db=pubmed");
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0].first, "term");
  EXPECT_EQ(pairs[0].second, text);
  EXPECT_EQ(pairs[1].first, "db");
  EXPECT_EQ(percent_decode("%41%zz%4"), "A%zz%4");
}

}  // namespace
}  // namespace tavlo::url
