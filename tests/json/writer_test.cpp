/*
 * Checks the JSON writer's output text. append_string escapes one string, and the Writer builds
 * whole documents through paired begin and end calls and key and member calls. Each test passes
 * the Writer a std::string and then compares what ended up in that string.
 */
#include "json/writer.h"

#include <gtest/gtest.h>

#include <limits>

namespace tavlo::json {
namespace {

// Starts from an empty string, so the result is exactly what append_string adds for s: the quotes
// and the escaped text.
std::string escaped(std::string_view s) {
  std::string out;
  append_string(out, s);
  return out;
}

TEST(JsonWriter, StringEscapes) {
  EXPECT_EQ(escaped("a\"b\\c/d"), R"("a\"b\\c/d")");
  EXPECT_EQ(escaped("\b\t\n\f\r\x01\x1f"), R"("\b\t\n\f\r\u0001\u001f")");
  // The explicit length of 7 keeps the embedded NUL inside the string instead of ending it there.
  EXPECT_EQ(escaped(std::string("nul\0end", 7)), R"("nul\u0000end")");
  EXPECT_EQ(escaped("Ελληνικά 日本語"), "\"Ελληνικά 日本語\"");
  // 0xC3 followed by '(' is a broken UTF-8 sequence. Only that byte is expected to become the
  // three bytes of the replacement character, and the text after it is kept.
  EXPECT_EQ(escaped("bad\xC3(x"), "\"bad\xEF\xBF\xBD(x\"");
  // DEL is not below 0x20, so it is expected to pass through unescaped.
  EXPECT_EQ(escaped("\x7f"), "\"\x7f\"");
}

// One call sequence is shared by both layouts. The extreme integers check the sign and the full
// width of the number, an empty optional writes null, and the last array stays empty.
void sample(Writer& w) {
  w.begin_object();
  w.member("n", int64_t{std::numeric_limits<int64_t>::min()});
  w.member("c", uint64_t{std::numeric_limits<uint64_t>::max()});
  w.key("list");
  w.begin_array();
  w.begin_object();
  w.member("b", true);
  w.member("o", std::optional<std::string>{});
  w.end_object();
  w.end_array();
  w.key("empty");
  w.begin_array();
  w.end_array();
  w.end_object();
}

TEST(JsonWriter, Layouts) {
  std::string compact, pretty;
  Writer c(compact);
  sample(c);
  EXPECT_EQ(compact,
            R"({"n":-9223372036854775808,"c":18446744073709551615,"list":[{"b":true,"o":null}],"empty":[]})");
  Writer p(pretty, Layout::pretty);
  sample(p);
  EXPECT_EQ(pretty,
            "{\n"
            "  \"n\": -9223372036854775808,\n"
            "  \"c\": 18446744073709551615,\n"
            "  \"list\": [\n"
            "    {\n"
            "      \"b\": true,\n"
            "      \"o\": null\n"
            "    }\n"
            "  ],\n"
            "  \"empty\": []\n"
            "}");
}

// An array of lines: each value (however nested) on a line of its own in
// the compact layout, nothing inside a value broken, an empty one as [].
TEST(JsonWriter, ArrayOfLines) {
  auto write = [](Layout layout) {
    std::string out;
    Writer w(out, layout);
    w.begin_object();
    w.key("items");
    w.begin_lines();
    w.begin_object();
    w.member("t", "a\nb");
    w.key("l");
    w.begin_array();
    w.integer(1);
    w.integer(2);
    w.end_array();
    w.end_object();
    w.integer(3);
    w.end_array();
    w.key("none");
    w.begin_lines();
    w.end_array();
    w.member("z", false);
    w.end_object();
    return out;
  };
  // begin_lines puts a line feed after the opening bracket and after each element's comma, and one
  // more before the closing bracket. The escaped \n inside "t" is not a line break, so a nested
  // value stays on one line. An empty lines array is just [].
  EXPECT_EQ(write(Layout::compact), "{\"items\":[\n{\"t\":\"a\\nb\",\"l\":[1,2]},\n3\n],\"none\":[],\"z\":false}");
  // The pretty layout puts a value a line already.
  std::string pretty = write(Layout::pretty);
  // Only the start of the indented first element is checked.
  EXPECT_NE(pretty.find("\"items\": [\n    {"), std::string::npos) << pretty;
}

}  // namespace
}  // namespace tavlo::json
