#include "html/inline_text.h"

#include <gtest/gtest.h>

#include <string>

#include "base/utf8.h"

namespace tavlo::html {
namespace {

// Any sequence of elements, closes and texts, MathML's odd shapes included
// (a fraction of one part, a root without index, scripts without a base,
// prescripts first, elements left open), reads into one line of valid text.
TEST(InlineText, AnyShapeReadsIntoOneLine) {
  const char* const names[] = {"math",  "msup",   "msub",       "msubsup",     "mmultiscripts", "mprescripts",
                               "none",  "mfrac",  "msqrt",      "mroot",       "munder",        "mover",
                               "munderover", "mfenced", "mo",   "mi",          "mrow",          "annotation",
                               "sup",   "sub",    "u",          "i"};
  const char* const texts[] = {"2", "n", "x", " ", "\u2211", "<", "_", "\u00AE", "ab c", "\n", "\u00E9", "(", "-"};
  uint32_t seed = 39;
  auto rnd = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  for (int round = 0; round < 5000; ++round) {
    InlineText t(round % 2 ? InlineText::Spaces::xml : InlineText::Spaces::unicode);
    const int steps = static_cast<int>(rnd() % 40);
    for (int k = 0; k < steps; ++k) {
      switch (rnd() % 3) {
        case 0: {
          InlineText::Fence fence;
          if (rnd() % 2) fence.separators = std::string(texts[rnd() % std::size(texts)]);
          t.open(names[rnd() % std::size(names)], fence);
          break;
        }
        case 1: t.close(); break;
        default: t.text(texts[rnd() % std::size(texts)]); break;
      }
    }
    const std::string out = t.take();
    ASSERT_TRUE(base::is_valid_utf8(out)) << round;
    EXPECT_EQ(out.find('\n'), std::string::npos) << round;
    EXPECT_FALSE(out.starts_with(' ') || out.ends_with(' ')) << round << ": " << out;
    EXPECT_EQ(out.find("  "), std::string::npos) << round << ": " << out;
  }
}

TEST(InlineText, TakeStartsAfresh) {
  InlineText t;
  t.open("sup");
  t.text("2");
  EXPECT_EQ(t.take(), "2");  // an element left open gives its text as it stands
  t.text("a");
  t.open("sub");
  t.text(" 2 ");
  t.close();
  t.close();  // none open: nothing happens
  EXPECT_EQ(t.take(), "a\u2082");
}

}  // namespace
}  // namespace tavlo::html
