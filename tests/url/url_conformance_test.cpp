// The URL layer against the public conformance tables.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "support/temp_dir.h"
#include "support/test_json.h"
#include "url/url.h"

namespace tavlo::url {
namespace {

using testing::JsonValue;

// A missing or non-string field gives an empty string, so an absent table field compares equal to
// an empty attribute.
std::string str(const JsonValue& o, std::string_view key) {
  const JsonValue* v = o.find(key);
  return v && v->is_string() ? v->string : std::string();
}

// The WPT attribute forms of a parsed address.
std::string search_of(const Url& u) {
  // An empty query gives "" rather than "?", and hash_of does the same for an empty fragment.
  auto q = u.query();
  return q && !q->empty() ? '?' + std::string(*q) : std::string();
}
std::string hash_of(const Url& u) {
  auto f = u.fragment();
  return f && !f->empty() ? '#' + std::string(*f) : std::string();
}
std::string port_of(const Url& u) { return u.port() ? std::to_string(*u.port()) : std::string(); }

// Cases left out, by their index among the table's objects: none so far.
const std::set<size_t> kLeftOut = {};

TEST(UrlConformance, EveryCaseOfUrlTestData) {
  JsonValue table = testing::parse_test_json(testing::read_test_data("urltestdata.json"));
  // `index` counts only object entries, so the numbers in kLeftOut and in the traces skip the
  // other entries of the table.
  size_t index = 0, checked = 0;
  for (const JsonValue& c : table.array) {
    if (!c.is_object()) continue;
    size_t n = index++;
    if (kLeftOut.count(n)) continue;
    ++checked;
    std::string input = str(c, "input");
    const JsonValue* base_v = c.find("base");
    std::optional<Url> base;
    if (base_v && base_v->is_string()) {
      base = parse(base_v->string);
      // A base that does not parse is only acceptable in a case marked as a failure.
      if (!base) {
        EXPECT_TRUE(c.find("failure")) << "#" << n << " base did not parse: " << base_v->string;
        continue;
      }
    }
    std::optional<Url> u = parse(input, base ? &*base : nullptr);
    SCOPED_TRACE('#' + std::to_string(n) + " input <" + input + "> base <" + (base ? base->href() : "") + ">");
    if (c.find("failure")) {
      EXPECT_FALSE(u.has_value()) << "parsed as " << (u ? u->href() : "");
      continue;
    }
    if (!u) {
      ADD_FAILURE() << "did not parse";
      continue;
    }
    EXPECT_EQ(u->href(), str(c, "href"));
    EXPECT_EQ(std::string(u->scheme()) + ":", str(c, "protocol"));
    EXPECT_EQ(u->username(), str(c, "username"));
    EXPECT_EQ(u->password(), str(c, "password"));
    EXPECT_EQ(u->host(), str(c, "hostname"));
    // The host attribute is the hostname with ":port" added only when a port is set.
    EXPECT_EQ(std::string(u->host()) + (u->port() ? ':' + port_of(*u) : ""), str(c, "host"));
    EXPECT_EQ(port_of(*u), str(c, "port"));
    EXPECT_EQ(u->path(), str(c, "pathname"));
    EXPECT_EQ(search_of(*u), str(c, "search"));
    EXPECT_EQ(hash_of(*u), str(c, "hash"));
    if (c.find("origin")) {
      EXPECT_EQ(u->origin(), str(c, "origin"));
    }
    // The serialised form reads back as itself.
    auto again = parse(u->href());
    EXPECT_TRUE(again && again->href() == u->href()) << "reads back as " << (again ? again->href() : "nothing");
  }
  // Guards against a table that reads as nearly empty and would pass trivially.
  EXPECT_GT(checked, 800u);
}

TEST(UrlConformance, EveryCaseOfUrlencodedParserData) {
  JsonValue table = testing::parse_test_json(testing::read_test_data("urlencoded-parser-data.json"));
  size_t checked = 0;
  for (const JsonValue& c : table.array) {
    if (!c.is_object()) continue;
    std::string input = str(c, "input");
    SCOPED_TRACE("input <" + input + ">");
    auto got = form_decode(input);
    const JsonValue* want = c.find("output");
    ASSERT_TRUE(want);
    // Each expected output entry is a two-element array [name, value], and the pairs are compared
    // in order.
    ASSERT_EQ(got.size(), want->array.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].first, want->array[i].array[0].string);
      EXPECT_EQ(got[i].second, want->array[i].array[1].string);
    }
    ++checked;
  }
  EXPECT_GT(checked, 20u);
}

}  // namespace
}  // namespace tavlo::url
