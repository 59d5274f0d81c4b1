/*
 * Fixes the streaming Reader's exact error texts with their line and column, its typed reads with
 * their type and range errors, string unescaping, step-by-step walking of containers, skipping,
 * and the nesting limit. Calls follow document order: begin_object or begin_array, then next_key
 * or next_element until it answers false, with each value read or skipped in between, and finish
 * at the end. Messages are compared byte for byte.
 */
#include "json/reader.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace tavlo::json {
namespace {

// Reads one whole value and the end of the text; "ok" or the error text.
std::string skip_all(std::string_view text) {
  Reader r(text);
  auto v = r.skip();
  if (!v) return v.error();
  // A complete value followed by more than white space fails here, as with "1 2".
  if (auto st = r.finish(); !st) return st.error();
  return "ok";
}

struct Case {
  std::string text;
  std::string want;
};

TEST(JsonReader, SyntaxMessagesAndPositions) {
  const std::vector<Case> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"\n\n", "EOF while parsing a value at line 3 column 0"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"ab\\", "EOF while parsing a string at line 1 column 4"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"\"\\uD800", "EOF while parsing a string at line 1 column 7"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{,}", "key must be a string at line 1 column 2"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"nul1", "expected ident at line 1 column 4"},
      {"fals", "EOF while parsing a value at line 1 column 4"},
      {"x", "expected value at line 1 column 1"},
      {"[1,x]", "expected value at line 1 column 4"},
      {"[,1]", "expected value at line 1 column 2"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{} }", "trailing characters at line 1 column 4"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "invalid number at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "invalid number at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e", "invalid number at line 1 column 2"},
      {"1e+", "invalid number at line 1 column 3"},
      {"+1", "expected value at line 1 column 1"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"\"\\uD800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"[\n1,\n  x]", "expected value at line 3 column 3"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      // Well-formed texts.
      {" {\"a\":[1,-2.5e+3,true,false,null,\"\\u00e9\"],\"b\":{},\"c\":[]} ", "ok"},
      {"1e400", "ok"},  // only scanned, not converted, when skipped
  };
  for (const auto& c : cases) EXPECT_EQ(skip_all(c.text), c.want) << "text: " << c.text;
}

TEST(JsonReader, IntegersAndFloats) {
  struct NumCase {
    std::string text;
    std::string want;  // the value read as i64, or the error
  };
  // An integer that fits u64 but not i64 is an invalid value. Beyond u64 the number is read as a
  // double, so -9223372036854775809 shows as -9223372036854775808.0. Overflow past double range is
  // out of range, while underflow gives 0.0 or -0.0. -0 itself counts as floating point.
  const std::vector<NumCase> cases = {
      {"0", "0"},
      {"-1", "-1"},
      {"9223372036854775807", "9223372036854775807"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"-0", "invalid type: floating point `-0.0`, expected i64 at line 1 column 2"},
      {"1.5", "invalid type: floating point `1.5`, expected i64 at line 1 column 3"},
      {"1e3", "invalid type: floating point `1000.0`, expected i64 at line 1 column 3"},
      {"2.0", "invalid type: floating point `2.0`, expected i64 at line 1 column 3"},
      {"9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19"},
      {"18446744073709551615", "invalid value: integer `18446744073709551615`, expected i64 at line 1 column 20"},
      {"18446744073709551616",
       "invalid type: floating point `18446744073709551616.0`, expected i64 at line 1 column 20"},
      {"-9223372036854775809",
       "invalid type: floating point `-9223372036854775808.0`, expected i64 at line 1 column 20"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {'1' + std::string(400, '0'), "number out of range at line 1 column 401"},
      {"1e-400", "invalid type: floating point `0.0`, expected i64 at line 1 column 6"},
      {"-1e-400", "invalid type: floating point `-0.0`, expected i64 at line 1 column 7"},
      {"\"12\"", "invalid type: string \"12\", expected i64 at line 1 column 4"},
      {"true", "invalid type: boolean `true`, expected i64 at line 1 column 4"},
      {"null", "invalid type: null, expected i64 at line 1 column 4"},
      {"[1]", "invalid type: sequence, expected i64 at line 1 column 0"},
      {" {}", "invalid type: map, expected i64 at line 1 column 1"},
  };
  // Scalar type errors point just past the value. An array or object is reported before its
  // opening bracket: column 0 for "[1]" and column 1 for " {}".
  for (const auto& c : cases) {
    Reader r(c.text);
    auto v = r.read_i64();
    EXPECT_EQ(v ? std::to_string(*v) : v.error(), c.want) << "text: " << c.text;
  }

  Reader tiny("1e-400");
  // The underflow that fails as an i64 is a valid f64 read of zero.
  auto f = tiny.read_f64();
  ASSERT_TRUE(f) << f.error();
  EXPECT_EQ(*f, 0.0);
  Reader exact("0.1");
  EXPECT_EQ(*exact.read_f64(), 0.1);
}

TEST(JsonReader, OtherTypedReads) {
  Reader one("1");
  // read_u32 accepts 0 through 4294967295, so -1 and 4294967296 are both invalid values.
  EXPECT_EQ(one.read_bool().error(), "invalid type: integer `1`, expected a boolean at line 1 column 1");
  Reader word("\"true\"");
  EXPECT_EQ(word.read_bool().error(), "invalid type: string \"true\", expected a boolean at line 1 column 6");
  Reader map("{}");
  EXPECT_EQ(map.read_string().error(), "invalid type: map, expected a string at line 1 column 0");
  Reader neg("-1");
  EXPECT_EQ(neg.read_u32().error(), "invalid value: integer `-1`, expected u32 at line 1 column 2");
  Reader big("4294967296");
  EXPECT_EQ(big.read_u32().error(), "invalid value: integer `4294967296`, expected u32 at line 1 column 10");
  Reader max("4294967295");
  EXPECT_EQ(*max.read_u32(), 4294967295u);
  // The description escapes quotation marks, reverse solidi and controls.
  Reader esc(R"("a\"b\\c\nd\u0001")");
  EXPECT_EQ(esc.read_i64().error(),
            R"(invalid type: string "a\"b\\c\nd\u{1}", expected i64 at line 1 column 18)");
  Reader n("null");
  // A null reads as success holding an empty optional, which keeps a null apart from a read error.
  auto o = n.read_optional_string();
  ASSERT_TRUE(o);
  EXPECT_FALSE(o->has_value());
}

TEST(JsonReader, StringsResolveEscapes) {
  Reader r(R"("\u00e9\ud83d\ude00\/\b\f\n\r\t\"\\ plain")");
  auto s = r.read_string();
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(*s, "\xC3\xA9\xF0\x9F\x98\x80/\b\f\n\r\t\"\\ plain");
  // Long strings go through the wide scan; the tail through the narrow one.
  std::string text = '"' + std::string(100, 'a') + "\\n" + std::string(37, 'b') + "\u00e9\"";
  Reader l(text);
  EXPECT_EQ(*l.read_string(), std::string(100, 'a') + "\n" + std::string(37, 'b') + "\u00e9");
  // Ill-formed bytes never come out as they are.
  std::string bad_text = "\"ab\xC3(\xFF" + std::string(20, 'x') + "\"";
  // The lead byte C3 cut short by "(" and the lone FF each become the replacement character EF BF
  // BD. The bytes after them are read normally.
  Reader bad(bad_text);
  EXPECT_EQ(*bad.read_string(), "ab\xEF\xBF\xBD(\xEF\xBF\xBD" + std::string(20, 'x'));
  Reader nul(R"("a\u0000b")");
  EXPECT_EQ(*nul.read_string(), std::string("a\0b", 3));
}

TEST(JsonReader, WalksObjectsAndArrays) {
  Reader r(R"( {"a": [1, 2], "k\u0065y": {"c": null}, "skipped": [[{}]], "d": "x"} )");
  ASSERT_TRUE(r.begin_object());
  std::vector<std::string> keys;
  std::vector<int64_t> numbers;
  std::string d;
  std::string_view key;
  for (;;) {
    auto more = r.next_key(key);
    ASSERT_TRUE(more) << more.error();
    if (!*more) break;
    keys.emplace_back(key);
    if (key == "a") {
      ASSERT_TRUE(r.begin_array());
      while (*r.next_element()) numbers.push_back(*r.read_i64());
    } else if (key == "key") {
      ASSERT_TRUE(r.begin_object());
      ASSERT_TRUE(*r.next_key(key));
      EXPECT_EQ(key, "c");
      EXPECT_TRUE(*r.take_null());
      EXPECT_FALSE(*r.next_key(key));
    } else if (key == "d") {
      d = *r.read_string();
    }  // "skipped" is left unread: the next call passes over it
  }
  EXPECT_TRUE(r.finish());
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "key", "skipped", "d"}));
  EXPECT_EQ(numbers, (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(d, "x");
  EXPECT_EQ(r.depth(), 0u);
}

TEST(JsonReader, SkipAnswersTheValueText) {
  // skip returns the exact source slice with its inner white space. The "]" inside a string does
  // not end the value.
  Reader r(R"([ {"a": [1, {"b": "]"}]} , 2])");
  ASSERT_TRUE(r.begin_array());
  ASSERT_TRUE(*r.next_element());
  auto v = r.skip();
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(*v, R"({"a": [1, {"b": "]"}]})");
  ASSERT_TRUE(*r.next_element());
  EXPECT_EQ(*r.read_i64(), 2);
  EXPECT_FALSE(*r.next_element());
}

TEST(JsonReader, ClosingAndCallerErrors) {
  // close_array fails when elements remain: here at the unread 3, column 6. In "[1,2,]" it fails
  // at the bracket after the trailing comma.
  Reader r("[1,2,3]");
  ASSERT_TRUE(r.begin_array());
  ASSERT_TRUE(*r.next_element());
  ASSERT_TRUE(r.read_i64());
  ASSERT_TRUE(*r.next_element());
  ASSERT_TRUE(r.read_i64());
  EXPECT_EQ(r.close_array().error(), "trailing characters at line 1 column 6");

  Reader c("[1,2,]");
  ASSERT_TRUE(c.begin_array());
  ASSERT_TRUE(*c.next_element());
  ASSERT_TRUE(c.read_i64());
  ASSERT_TRUE(*c.next_element());
  ASSERT_TRUE(c.read_i64());
  EXPECT_EQ(c.close_array().error(), "trailing comma at line 1 column 6");

  Reader o("{\n  \"a\": 1\n}");
  ASSERT_TRUE(o.begin_object());
  std::string_view key;
  ASSERT_TRUE(*o.next_key(key));
  ASSERT_TRUE(o.read_i64());
  ASSERT_FALSE(*o.next_key(key));
  EXPECT_EQ(o.error_at_close("missing field `b`").message, "missing field `b` at line 3 column 0");
  EXPECT_EQ(o.error("x").message, "x at line 3 column 1");
}

TEST(JsonReader, DeepNesting) {
  // Skipping keeps no call stack: a million brackets fail cleanly.
  std::string deep(1'000'000, '[');
  // With no call stack to exhaust, a million unclosed brackets fail only at the end of text, and
  // their matching closers make the text valid.
  EXPECT_EQ(skip_all(deep), "EOF while parsing a list at line 1 column 1000000");
  EXPECT_EQ(skip_all(deep + std::string(1'000'000, ']')), "ok");
  // Walking by hand stops past 128 levels.
  std::string nested(200, '[');
  Reader r(nested);
  size_t level = 0;
  Status st;
  while ((st = r.begin_array())) ++level;
  // begin_array succeeds kMaxDepth times, and the next bracket, the 129th byte, fails.
  EXPECT_EQ(level, kMaxDepth);
  EXPECT_EQ(st.error(), "recursion limit exceeded at line 1 column 129");
}

}  // namespace
}  // namespace tavlo::json
