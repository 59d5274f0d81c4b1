// The quick reading of plain references against the parser it stands in for.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/test_json.h"
#include "url/url.h"

namespace tavlo::url {
namespace {

// Every part of the two readings, side by side.
std::string parts(const Url& u) {
  auto opt = [](std::optional<std::string_view> v) { return v ? '<' + std::string(*v) + '>' : std::string("none"); };
  return u.href() + " | " + std::string(u.scheme()) + " | " + std::string(u.username()) + " | " +
         std::string(u.password()) + " | " + std::string(u.host()) + " | " +
         (u.port() ? std::to_string(*u.port()) : "none") + " | " + std::string(u.path()) + " | " + opt(u.query()) +
         " | " + opt(u.fragment()) + " | " + std::to_string(u.has_host()) + std::to_string(u.has_opaque_path()) +
         std::to_string(u.is_special()) + " | " + u.origin();
}

const std::vector<std::string> kBases = {
    "https://example.org/blog/post",     "http://user:pw@Example.ORG:8080/a/b/?q=1#f", "https://example.org",
    "https://example.org/dir/",          "http://[::1]/x",                             "https://127.0.0.1/a",
    "ftp://example.org/x",               "file:///home/x/y",                           "mailto:someone@example.org",
    "web+demo://host/path/file?x#y",
};

// Compares the two readings of `input` against `base`; true when the quick
// one took the input.
bool same_reading(std::string_view input, const Url& base) {
  std::optional<Url> quick = parse_plain(input, base);
  if (!quick) return false;
  std::optional<Url> full = parse(input, &base);
  EXPECT_TRUE(full) << "<" << input << "> against " << base.href() << ": the parser refuses it";
  if (full) {
    EXPECT_EQ(parts(*quick), parts(*full)) << "<" << input << "> against " << base.href();
  }
  return true;
}

// Every input of the public tables, against its own base and against each
// of a few others, and every host of the IDNA table in an http address.
TEST(UrlPlain, SameAsTheParserOnTheConformanceData) {
  std::vector<std::string> inputs;
  std::vector<Url> bases;
  for (const std::string& b : kBases) bases.push_back(*parse(b));
  for (const auto& c : testing::parse_test_json(testing::read_test_data("urltestdata.json")).array) {
    if (!c.is_object()) continue;
    inputs.push_back(c.find("input")->string);
    const auto* b = c.find("base");
    if (b && b->is_string())
      if (auto u = parse(b->string)) bases.push_back(*u);
  }
  for (const auto& c : testing::parse_test_json(testing::read_test_data("toascii.json")).array)
    if (c.is_object()) inputs.push_back("http://" + c.find("input")->string + "/x?y");
  size_t taken = 0;
  for (const std::string& input : inputs)
    for (const Url& base : bases) taken += same_reading(input, base);
  EXPECT_GT(taken, 1000u);  // the comparison is not empty
}

// Plain forms and their near misses; the table says which ones the quick
// reading takes (a wrong "false" only costs time, a wrong reading is a fault).
TEST(UrlPlain, PlainFormsAndTheirNearMisses) {
  const Url base = *parse("https://example.org/blog/post?page=2#top");
  const std::vector<std::pair<std::string, bool>> cases = {
      {"/feed.xml", true}, {"feed.xml", true}, {"a/b/c.rss", true}, {"/feed?format=rss&x=%41\\", true},
      {"http://example.org", true}, {"https://sub.example-site.org/a/feed?x", true}, {"https://x.org?q", true},
      {"/a:b/c", true}, {"/a|b~c!$&'()*+,;=@", true}, {"?x", false}, {"", false}, {"#f", false},
      {"/feed#f", false}, {" /feed", false}, {"/fe ed", false}, {"/fe\ted", false}, {"/a/./b", false},
      {"/a/../b", false}, {"./b", false}, {"../b", false}, {"/a/%2e/b", false}, {"/a%2F", false},
      {"\\a", false}, {"/a\\b", false}, {"//host/a", false}, {"a:b", false}, {"mailto:x@y", false},
      {"HTTP://example.org/", false}, {"http://Example.org/", false}, {"http://example.org:80/", false},
      {"http://u@example.org/", false}, {"http://1.2.3.4/", false}, {"http://example.123/", false},
      {"http://example.0x1f/", false}, {"http://xn--nxasmq6b.com/", true}, {"http://example.org./", false},
      {"http://a..b/", false}, {"http:///a", false}, {"http:/example.org/", false}, {"/caf\u00E9", false},
      {"/a\"b", false}, {"/a<b", false}, {"/a^b", false}, {"/a`b", false}, {"/a{b}", false}, {"/?a'b", false},
      {"/?a\"b", false}, {"/?a b", false},
  };
  for (const auto& [input, taken] : cases) EXPECT_EQ(same_reading(input, base), taken) << "<" << input << ">";
  // Only against an http or https base.
  for (std::string_view b : {"ftp://example.org/x", "file:///x/y", "web+demo://h/p", "mailto:x@y"})
    EXPECT_FALSE(parse_plain("/feed.xml", *parse(b))) << b;
}

// Random texts of the bytes that matter to the parser, against every base.
TEST(UrlPlain, SameAsTheParserOnRandomInputs) {
  const std::vector<std::string_view> bits = {
      "/", "/", "a", "B", "z", "0", "9", "-", ".", "..", ":", "?", "#", "%", "%2e", "%41", "\\", "@", "[", "]",
      " ", "\t", "\x01", "\x7F", "\xC3\xA9", "'", "\"", "<", "^", "{", "|", "~", "http", "https", "://", "//",
      "xn--", "0x", "example", "org", "feed.xml", "&", "=", "+"};
  std::vector<Url> bases;
  for (const std::string& b : kBases) bases.push_back(*parse(b));
  std::mt19937 random(15);
  size_t taken = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string input;
    for (unsigned n = 1 + random() % 10; n > 0; --n) input += bits[random() % bits.size()];
    taken += same_reading(input, bases[random() % bases.size()]);
  }
  EXPECT_GT(taken, 500u);
}

}  // namespace
}  // namespace tavlo::url
