#include "base/unicode.h"

#include <gtest/gtest.h>

#include "base/utf8.h"

namespace tavlo::base {
namespace {

TEST(Unicode, CaseMapping) {
  struct Case {
    const char* in;
    const char* lower;
  } cases[] = {
      {"ABC def", "abc def"},
      {"ΟΔΟΣ", "οδος"},        // final sigma at the end of a word
      {"ΣΑΣ ΣΟΣ", "σας σος"},  // and before a space
      {"İstanbul", "i̇stanbul"},  // full mapping, root locale: dotted I keeps its dot
      {"Straße", "straße"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_lower(c.in), c.lower) << c.in;
  EXPECT_EQ(upper_first("straße"), "Straße");
  EXPECT_EQ(upper_first("ßa"), "SSa");
  EXPECT_EQ(upper_first(""), "");
}

TEST(Unicode, WhiteSpaceAndClasses) {
  EXPECT_EQ(trim("\u00A0\u2003 x y \u3000\n"), "x y");
  EXPECT_EQ(trim(" \t "), "");
  EXPECT_FALSE(is_white_space(0x200B));  // zero width space is not White_Space
  EXPECT_TRUE(is_white_space(0x85));
  EXPECT_TRUE(is_alphabetic(U'é'));
  EXPECT_FALSE(is_alphabetic(U'1'));
  EXPECT_TRUE(is_number(U'٣'));  // Nd
  EXPECT_TRUE(is_number(U'Ⅻ'));  // Nl
  EXPECT_TRUE(is_number(U'½'));  // No
  EXPECT_FALSE(is_number(U'x'));
}

TEST(Utf8, ValidityAndLossyRepair) {
  struct Case {
    std::string in;
    bool valid;
    std::string repaired;
  } cases[] = {
      {"plain", true, "plain"},
      {"\xEF\xBB\xBFkeep bom", true, "\xEF\xBB\xBFkeep bom"},
      {"a\xFF" "b", false, "a\xEF\xBF\xBD" "b"},
      {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"\xE2\x82", false, "\xEF\xBF\xBD"},                              // cut short: one maximal subpart
      {"\xEF\xBF\xBD", true, "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.in), c.valid) << c.in;
    EXPECT_EQ(lossy_utf8(c.in), c.repaired) << c.in;
  }
  EXPECT_EQ(count_scalars("aé日😀"), 4u);
}

}  // namespace
}  // namespace tavlo::base
