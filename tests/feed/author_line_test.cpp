#include "feed/author_line.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/unicode.h"
#include "html/text.h"

namespace tavlo::feed {
namespace {

// The author line as the rule reads, step by step, every piece compared
// with every piece kept before: slow, and plainly right.
std::string straightforward_line(const std::vector<std::string>& authors) {
  auto trim_chars = [](std::string_view s) {
    for (bool again = true; again;) {
      again = false;
      for (std::string_view c : {" ", "*", ".", "\u2020", "\u2021"}) {
        if (s.starts_with(c)) s.remove_prefix(c.size()), again = true;
        if (s.ends_with(c)) s.remove_suffix(c.size()), again = true;
      }
    }
    return s;
  };
  std::vector<std::string> kept, kept_lower;
  auto keep = [&](std::string_view piece) {
    piece = html::trim_white_space(piece);
    if (piece.starts_with("and ")) piece.remove_prefix(4);
    if (piece.starts_with("& ")) piece.remove_prefix(2);
    piece = trim_chars(piece);
    if (piece.empty() || piece == "and") return;
    std::string lower = base::to_lower(piece);
    for (const std::string& k : kept_lower)
      if (k == lower) return;
    kept.emplace_back(piece);
    kept_lower.push_back(std::move(lower));
  };
  for (const std::string& author : authors) {
    std::string decoded = html::decode_entities(author);
    std::string_view rest = decoded;
    for (;;) {
      size_t cut = rest.find_first_of(",;");
      std::string part = html::collapse_line_whitespace(rest.substr(0, cut)).value_or(std::string());
      std::string_view p = part;
      for (;;) {
        size_t a = p.find(" and "), b = p.find(" & ");
        if (a == std::string_view::npos && b == std::string_view::npos) break;
        keep(p.substr(0, std::min(a, b)));
        p.remove_prefix(a < b ? a + 5 : b + 3);
      }
      keep(p);
      if (cut == std::string_view::npos) break;
      rest.remove_prefix(cut + 1);
    }
  }
  std::string line;
  for (const std::string& k : kept) line += (line.empty() ? "" : ", ") + k;
  return line;
}

TEST(AuthorLine, Examples) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"Smith J., Doe A.; and Roe B."}, "Smith J, Doe A, Roe B"},
      {{"Ann Lee &amp; Bo Chan"}, "Ann Lee, Bo Chan"},
      {{"Ann Lee", "Ann Lee"}, "Ann Lee"},
      {{"ANN LEE, ann lee"}, "ANN LEE"},
      {{"x and , y & ; and"}, "x and, y &"},  // a separator needs a name after it
      {{"\u212Aim, kim"}, "\u212Aim"},             // the Kelvin sign lowers to "k"
      {{"\u00C9mile, \u00E9mile , \u2020Ren\u00E9*\u2021"}, "\u00C9mile, Ren\u00E9"},
      {{"  a\u00A0\u00A0and\tb  ,, ; "}, "a, b"},
      {{}, ""},
  };
  for (const auto& [authors, want] : cases) {
    EXPECT_EQ(author_line(authors), want) << (authors.empty() ? "" : authors[0]);
    EXPECT_EQ(straightforward_line(authors), want) << (authors.empty() ? "" : authors[0]);
  }
}

// Texts put together from the bits that the rule treats apart (separators
// whole and in part, white space of every kind, references, the marks
// trimmed off, letters whose lower case is not ASCII's, broken UTF-8): the
// line is the one the straightforward rule gives.
TEST(AuthorLine, SameAsTheStraightforwardRuleOnRandomTexts) {
  const std::vector<std::string_view> bits = {
      "a", "A", "b", "B", "x", "Ann", "ANN", "Lee", "l\u00E9e", "L\u00C9E", "\u00DF", "SS", "\u0130", "i\u0307",
      "\u212A", "k", "\u03A3", "\u03C3", "\u03C2", " ", " ", " ", "  ", "\t", "\n", "\u00A0", "\u2003", ",", ",",
      ";", " and ", " and ", "and", "and ", " & ", "&", "& ", "&amp;", "&#44;", "&#59;", "&nbsp;", "*", ".", "..",
      "\u2020", "\u2021", "\xE2", "\x80", "\xA0", "\xE2\x80", "\xFF", "\xC3", "\xC2", "\u00C0", "\u00E0",
      "\u00D7", "\u00F7", "\u00DE", "\u00FE", "\u00DF", "\u00B5", "\u00FF", "\u0178", "\u0100", "\u0101"};
  std::mt19937 random(15);
  for (int round = 0; round < 20000; ++round) {
    std::vector<std::string> authors(1 + random() % 3);
    for (std::string& text : authors)
      for (unsigned n = random() % 24; n > 0; --n) text += bits[random() % bits.size()];
    std::string shown;
    for (const std::string& text : authors) shown += "[" + text + "]";
    ASSERT_EQ(author_line(authors), straightforward_line(authors)) << shown;
  }
}

// Names longer than the eight bytes lowered at a time, and a crowd in which
// most names come back in another letter case.
TEST(AuthorLine, LongNamesAndACrowdOfRepeats) {
  std::string creator, want;
  for (int i = 0; i < 30000; ++i) {
    std::string name = "Someone With A Long Name Number " + std::to_string(i % 1000);
    if (i % 1000 == i) want += (want.empty() ? "" : ", ") + name;
    if (i >= 1000) name = base::ascii_lower(name);
    creator += (creator.empty() ? "" : i % 2 ? " and " : "; ") + name;
  }
  EXPECT_EQ(author_line({creator}), want);
}

}  // namespace
}  // namespace tavlo::feed
