/*
 * Checks the helpers that read a JSON text in place. check_document validates the whole text,
 * find_pointer and find_member return slices of the source, object_members and array_elements
 * split a container into raw slices, and as_string, as_i64 and kind_of interpret one slice. Found
 * values are the JSON text itself, so strings keep their quotes and a found null is the text
 * "null", not no value.
 */
#include "json/pointer.h"

#include <gtest/gtest.h>

namespace tavlo::json {
namespace {

TEST(CheckDocument, WholeTextMustBeOneValue) {
  EXPECT_TRUE(check_document(R"( {"a":[1,2,{"b":null}]} )").ok());
  EXPECT_TRUE(check_document("3").ok());
  EXPECT_FALSE(check_document("").ok());
  EXPECT_FALSE(check_document("{} {}").ok());
  EXPECT_FALSE(check_document(R"({"a":1,})").ok());
  EXPECT_FALSE(check_document(R"({"a":[1,2})").ok());
  EXPECT_FALSE(check_document("<html></html>").ok());
}

TEST(FindPointer, Steps) {
  const std::string_view doc =
      R"({"a":{"b":[10,{"c":"x"},null]},"a/b":1,"m~n":2,"":3,"0":{"1":"key"},"n":null})";
  struct Case {
    std::string_view pointer;
    std::optional<std::string_view> want;
  };
  // Steps follow JSON Pointer: "~1" and "~0" unescape to a slash and a tilde. An array index must
  // be plain decimal without a sign or leading zero and must lie inside the array. The empty
  // pointer returns the whole text.
  const Case cases[] = {
      {"", doc},
      {"/a/b/0", "10"},
      {"/a/b/1/c", R"("x")"},
      {"/a/b/2", "null"},  // a null is found
      {"/n", "null"},
      {"/a/b/3", std::nullopt},     // past the end
      {"/a/b/01", std::nullopt},    // leading zero
      {"/a/b/-1", std::nullopt},
      {"/a/b/+1", std::nullopt},
      {"/a/b/x", std::nullopt},
      {"/a/x", std::nullopt},
      {"/a/b/0/c", std::nullopt},   // a number has no members
      {"/a~1b", "1"},               // "~1" is a slash
      {"/m~0n", "2"},               // "~0" is a tilde
      {"/", "3"},                   // the empty key
      {"/0/1", R"("key")"},         // object steps take digits as keys
      {"a", std::nullopt},          // not a pointer
  };
  for (const Case& c : cases) EXPECT_EQ(find_pointer(doc, c.pointer), c.want) << c.pointer;
}

TEST(FindPointer, LastDuplicateKeyCounts) {
  // With repeated keys, the last member wins for pointer steps and for find_member alike. Earlier
  // duplicates are not merged.
  EXPECT_EQ(find_pointer(R"({"a":{"b":1},"a":{"c":2}})", "/a/b"), std::nullopt);
  EXPECT_EQ(find_pointer(R"({"a":{"b":1},"a":{"c":2}})", "/a/c"), "2");
  EXPECT_EQ(find_member(R"({"k":"first","x":0,"k":"second"})", "k"), R"("second")");
}

TEST(ObjectMembersAndArrayElements, OnlyTheirOwnKind) {
  // object_members keeps every member in order, duplicates included. array_elements trims the
  // white space around each element. Either one returns an empty list for the other kind of value
  // or for a scalar.
  const auto members = object_members(R"({"a":1,"b":[2],"a":"z"})");
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].first, "a");
  EXPECT_EQ(members[1].second, "[2]");
  EXPECT_EQ(members[2].second, R"("z")");
  EXPECT_TRUE(object_members("[1]").empty());
  EXPECT_TRUE(object_members("\"s\"").empty());

  const auto elements = array_elements(R"([1, "two" ,{"x":[]},null])");
  ASSERT_EQ(elements.size(), 4u);
  EXPECT_EQ(elements[1], R"("two")");
  EXPECT_EQ(elements[2], R"({"x":[]})");
  EXPECT_TRUE(array_elements("{}").empty());
}

TEST(TypedReads, StringsAndIntegers) {
  // as_string decodes escapes to UTF-8. as_i64 accepts only integer syntax within int64, so 12.0,
  // 1e2 and a quoted "12" give no value.
  EXPECT_EQ(as_string(R"("a\u00e9\n")"), "a\xc3\xa9\n");
  EXPECT_EQ(as_string("null"), std::nullopt);
  EXPECT_EQ(as_string("12"), std::nullopt);

  struct Case {
    std::string_view text;
    std::optional<int64_t> want;
  };
  const Case cases[] = {
      {"12", 12},
      {"-3", -3},
      {"0", 0},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},  // fits no signed 64-bit integer
      {"12.5", std::nullopt},
      {"12.0", std::nullopt},
      {"1e2", std::nullopt},
      {"\"12\"", std::nullopt},
      {"true", std::nullopt},
      {"null", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(as_i64(c.text), c.want) << c.text;

  EXPECT_EQ(kind_of(" [1]"), Kind::array);
  EXPECT_EQ(kind_of("null"), Kind::null);
  EXPECT_EQ(kind_of(""), std::nullopt);
}

}  // namespace
}  // namespace tavlo::json
