/*
 * Fixes the behaviour of the helpers that turn feed markup into plain text: entity decoding, tag
 * stripping with line breaks, whitespace collapsing and trimming, 320-character excerpts,
 * first-image lookup, and abstract rendering with superscripts and subscripts. html_excerpt is
 * compared with excerpt(html_to_text(...)) on random fragments, so the shortcut and the long way
 * must stay in step.
 */
#include "html/text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace tavlo::html {
namespace {

using Pair = std::pair<std::string, std::string>;

TEST(DecodeEntities, Table) {
  // Named references are case-sensitive and need their semicolon; &AMP;, &Eacute; and &rarr; stay
  // as written. A reference behind an escaped ampersand, such as &amp;lt; or &amp;#233;, resolves
  // fully, while &amp;amp; and &#38;#38; come out only one layer down. Numeric references take a
  // plus sign and leading zeros, and stay as written when they are empty, negative, unterminated,
  // a surrogate, above U+10FFFF or wider than 32 bits.
  const Pair cases[] = {
      {"plain text, no refs", "plain text, no refs"},
      {"Fish &amp;amp; Chips", "Fish &amp; Chips"},
      {"&amp;lt;p&amp;gt;", "<p>"},
      {"&amp;#233;", "\u00E9"},
      {"&amp;eacute;", "\u00E9"},
      {"&lt;&gt;&quot;&apos;&nbsp;", "<>\"' "},
      {"&hellip;&mdash;&ndash;&lsquo;&rsquo;&ldquo;&rdquo;&bull;&middot;",
       "\u2026\u2014\u2013\u2018\u2019\u201C\u201D\u2022\u00B7"},
      {"&copy;&reg;&trade;&euro;&pound;&deg;", "\u00A9\u00AE\u2122\u20AC\u00A3\u00B0"},
      {"&aring;&Aring;&aelig;&AElig;&oslash;&Oslash;&eacute;&uuml;&ouml;&auml;",
       "\u00E5\u00C5\u00E6\u00C6\u00F8\u00D8\u00E9\u00FC\u00F6\u00E4"},
      {"&AMP; &amp &Eacute; &rarr; &", "&AMP; &amp &Eacute; &rarr; &"},
      {"&#233;&#xE9;&#XE9;", "\u00E9\u00E9\u00E9"},
      {"&#+65;&#x+41;&#00065;", "AAA"},
      {"&#65", "&#65"},
      {"&#;", "&#;"},
      {"&#x;", "&#x;"},
      {"&#-65;", "&#-65;"},
      {"&#xD800;", "&#xD800;"},
      {"&#x110000;", "&#x110000;"},
      {"&#99999999999;", "&#99999999999;"},
      {"&#4294967296;", "&#4294967296;"},
      {"&#38;#38;", "&#38;"},
      {"&#", "&#"},
      {"a&#b&#66;", "a&#bB"},
      {"&#0;", std::string(1, '\0')},
      {"&#x1F600; ok", "\xF0\x9F\x98\x80 ok"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(decode_entities(in), want) << in;
}

TEST(DecodeEntities, ManyBrokenNumericReferencesStayLinear) {
  std::string s;
  // None of these references has a semicolon. The 300000 bytes must come back unchanged without a
  // rescan from each "&" that would make the work quadratic.
  for (int i = 0; i < 100000; ++i) s += "&#1";
  EXPECT_EQ(decode_entities(s), s);
}

TEST(HtmlToText, Table) {
  // A <br> or the close of a block such as p, pre, a heading, li, div or link ends a line; opening
  // tags and </span> do not. Blank lines and runs of white space collapse. Script and style bodies
  // vanish, and the "<scripts>" case shows that the tag is matched by how its name begins.
  const Pair cases[] = {
      {"a<br>b<p>c</p>d", "a\nbc\nd"},
      {"<p>One</p>\n\n<p>Two</p>", "One\nTwo"},
      {"<script>var a = '<br>';</script>Hi", "Hi"},
      {"<style>p{}</style>Hi", "Hi"},
      {"<SCRIPT type=x>hidden</Script >shown", "shown"},
      {"<scripts>x</script>y", "y"},
      {"a<br/>b<br class=x>c<BR>d", "a\nb\nc\nd"},
      {"a</pre>b</h2>c</header>d</link>e</LI>f</div>g", "a\nb\nc\nd\ne\nf\ng"},
      {"a<div>b<li>c<h2>d</span>e", "abcde"},
      {"  lots   of\t\twhite \u00A0space\u3000here  ", "lots of white space here"},
      {"<p>  x  </p>  <p> </p><p>y</p>", "x\ny"},
      {"line one\r\nline two\r\n", "line one\nline two"},
      {"&lt;b&gt; is bold", "<b> is bold"},
      {"Caf&eacute; &amp;amp;", "Caf\u00E9 &amp;"},
      {"<b></b><i/>", ""},
      {"", ""},
      {"unfinished <a href='x", "unfinished"},
      {"<!-- a comment -->text<?php x ?>", "text"},
      {"<!DOCTYPE html><html><body>x</body></html>", "x"},
      // A "<" before anything but a letter, "/", "!" or "?" is text, and a ">"
      // outside a tag is text as well: plain-text abstracts keep their words.
      {"p < 0.05 and n > 30", "p < 0.05 and n > 30"},
      {"x > y", "x > y"},
      {"<br>x > y", "x > y"},
      {"a <3 b", "a <3 b"},
      {"a <= b", "a <= b"},
      {"ends with <", "ends with <"},
      {"1 &lt; 2", "1 < 2"},
      // A "<" before a letter still opens a tag, as in HTML.
      {"a<b c", "a"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(html_to_text(in), want) << in;
}

TEST(HtmlToText, UnicodeLowerCaseJudgesTags) {
  // U+0130 lowers to "i" and a combining dot, so this tag begins with "/li".
  EXPECT_EQ(html_to_text("a</l\u0130>b"), "a\nb");
  // U+212A (Kelvin) lowers to "k"; nothing begins with it, so no break.
  EXPECT_EQ(html_to_text("a</\u212A>b"), "ab");
}

// Runs of any Unicode white space become one ASCII space, and the ends are trimmed. Text with
// nothing else in it gives no value, not an empty string.
TEST(CollapseLineWhitespace, Table) {
  EXPECT_EQ(collapse_line_whitespace("  a \t b\u2003c "), "a b c");
  EXPECT_EQ(collapse_line_whitespace("  a\u2009bb  c "), "a bb c");  // three words, the thin space parts them
  EXPECT_EQ(collapse_line_whitespace(" \u00A0\u3000 "), std::nullopt);
  EXPECT_EQ(collapse_line_whitespace(""), std::nullopt);
}

// Cut points worked through: in 300 a + space + 18 b + " tail", the space before "tail" is the
// 320th character, so everything before it is kept. With 19 b, that space is the 321st character,
// so the cut falls back to the space after the a's. Text without a space is cut hard at 320
// characters.
TEST(Excerpt, CutsAtThe320thCharacter) {
  std::string exact(320, 'a');
  EXPECT_EQ(excerpt(exact), exact);
  EXPECT_EQ(excerpt(std::string(321, 'a')), std::string(320, 'a') + "\u2026");
  // Characters, not bytes: 321 two-byte letters are cut after 320 of them.
  std::string wide;
  for (int i = 0; i < 321; ++i) wide += "\u00E9";
  EXPECT_EQ(excerpt(wide), wide.substr(0, 640) + "\u2026");
  std::string wide_exact = wide.substr(0, 640);
  EXPECT_EQ(excerpt(wide_exact), wide_exact);
  // The last space within the first 320 characters is the cut point.
  std::string words = std::string(300, 'a') + " " + std::string(18, 'b') + " tail";
  EXPECT_EQ(excerpt(words), std::string(300, 'a') + " " + std::string(18, 'b') + "\u2026");
  std::string space_after = std::string(300, 'a') + " " + std::string(19, 'b') + " tail";
  EXPECT_EQ(excerpt(space_after), std::string(300, 'a') + "\u2026");
  std::string at_space = std::string(310, 'a') + " " + std::string(20, 'b');
  EXPECT_EQ(excerpt(at_space), std::string(310, 'a') + "\u2026");
  // A no-break space or a tab is no cut point, and what is kept is not trimmed.
  std::string nbsp = std::string(100, 'a') + "\u00A0" + std::string(300, 'b');
  std::string want = nbsp.substr(0, 321) + "\u2026";  // 320 characters, the NBSP being two bytes
  EXPECT_EQ(excerpt(nbsp), want);
  std::string double_space = std::string(200, 'a') + "  " + std::string(200, 'b');
  // The two spaces are characters 201 and 202, and the later one is the cut point, so the first
  // space stays before the ellipsis.
  EXPECT_EQ(excerpt(double_space), std::string(200, 'a') + " \u2026");
}

TEST(Excerpt, TakesTheFirstLineWithWords) {
  // Lines holding only white space are skipped, and the chosen line is trimmed.
  EXPECT_EQ(excerpt("\n  \n\t\n  First line  \nsecond"), "First line");
  EXPECT_EQ(excerpt("  \u00A0 "), "");
  EXPECT_EQ(excerpt(""), "");
  EXPECT_EQ(excerpt("only\r\nnext"), "only");
}

TEST(FirstImage, Table) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"<IMG SRC='https://a/b.png'>", "https://a/b.png"},
      {"<p>x</p><img class=\"a\" src=\"http://h/p.jpg?a=1&amp;b=2\">", "http://h/p.jpg?a=1&amp;b=2"},
      {"<img src=https://a/b.png>", std::nullopt},
      {"<img alt=x><iframe src='http://v/'>", "http://v/"},
      {"<img data-src='http://lazy/'>", "http://lazy/"},
      {"<img src='/b.png'>", std::nullopt},
      {"<img src='//host/b.png'>", std::nullopt},
      {"<img src='HTTP://a/b.png'>", std::nullopt},
      {"<img src= 'http://a/'>", std::nullopt},
      {"<img src='http://a/", std::nullopt},
      {"<img src=\"http://a/'b\">", "http://a/'b"},
      {"src='http://before/'<img>", std::nullopt},
      {"no picture", std::nullopt},
      {"<img src=''>", std::nullopt},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(first_image(in), want) << in;
}

TEST(TrimWhiteSpace, UnicodeSet) {
  // The stray lead byte is not white space, so trimming stops there and leaves it in place.
  EXPECT_EQ(trim_white_space("\u3000\u00A0 x y\u2029\u0085\t"), "x y");
  EXPECT_EQ(trim_white_space("\u200Bx\u200B"), "\u200Bx\u200B");  // zero-width space is not White_Space
  EXPECT_EQ(trim_white_space(" \xC3"), "\xC3");
  EXPECT_EQ(trim_white_space(""), "");
}

}  // namespace
}  // namespace tavlo::html

namespace tavlo::html {
namespace {

// html_excerpt stops early; on any fragment it must equal the long way round.
TEST(HtmlExcerpt, EqualsExcerptOfHtmlToText) {
  // A fixed linear congruential seed keeps every run identical. Joining these pieces creates
  // partial references, split tags and mixed spaces.
  const char* pieces[] = {"<p>", "</p>", "<br>", "<script>", "</script>", "<style>", "</style>", "&amp;", "&#10;",
                          "&#x20;", "&nbsp;", "&amp;nbsp;", " ", "  ", "\n", "\r\n", "\t", "a", "word", "<", ">",
                          "&#", ";", "&", "\u00E9", "\u00A0", "\u3000", "</div>", "<b>", "</li>", "< ", "<!-- x -->",
                          "p < 0.05", "&lt;br&gt;"};
  uint32_t seed = 12345;
  auto rnd = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  for (int round = 0; round < 20000; ++round) {
    std::string html;
    int len = static_cast<int>(rnd() % 24);
    for (int k = 0; k < len; ++k) html += pieces[rnd() % (sizeof pieces / sizeof *pieces)];
    ASSERT_EQ(html_excerpt(html), excerpt(html_to_text(html))) << html;
  }
  std::string long_line;
  // After decoding, the 200 repeats run far past 320 characters, so the early stop is taken on a
  // line much longer than the excerpt.
  for (int k = 0; k < 200; ++k) long_line += "w\u00E9rd &amp; ";
  EXPECT_EQ(html_excerpt("<p>" + long_line + "</p>x"), excerpt(html_to_text("<p>" + long_line + "</p>x")));
}

}  // namespace
}  // namespace tavlo::html

namespace tavlo::html {
namespace {

TEST(AbstractText, Table) {
  // Each h3 or h4 heading becomes "Heading: " in front of the text that follows it. It gets no
  // extra colon when one is already there, and stands alone when another heading or the end
  // follows. Paragraphs and <br> are parted by a blank line. Sup and sub go through script_text.
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"Plain text, no markup.", "Plain text, no markup."},
      {"<p>First.</p><p>Second.</p>", "First.\n\nSecond."},
      {"<h4>Aim</h4>To see.<h4>Design</h4><p>Cohort.</p><p>More.</p>", "Aim: To see.\n\nDesign: Cohort.\n\nMore."},
      {"<h3>Background:</h3> text", "Background: text"},
      {"<h4>One</h4><h4>Two</h4>text", "One\n\nTwo: text"},
      {"text<h4>Trailing</h4>", "text\n\nTrailing"},
      {"p < 0.05 and a<b>b</b>", "p < 0.05 and ab"},
      {"x<sup>2</sup> + H<sub>2</sub>O, 10<SUP> -3 </SUP>", "x\u00B2 + H\u2082O, 10\u207B\u00B3"},
      {"<sup>&amp;</sup>", "^&"},
      {"a &amp;lt; b &#233;\u00A0 c\n\n\td", "a < b \u00E9 c d"},
      {"<script>var x = '<h4>';</script><style>p{}</style>kept", "kept"},
      {"line<br/>break<BR>s", "line\n\nbreak\n\ns"},
      {"cut <b", "cut"},
  };
  for (const auto& [html, want] : cases) EXPECT_EQ(abstract_text(html), want) << html;
}

// However deep the scripts nest, the abstract reads as the rule of one
// level applied as often as they nest; unbalanced ends are passed over.
TEST(AbstractText, NestedScriptsReadAsTheirRule) {
  struct Shape {
    const char* open;
    const char* close;
    const char* before;  // per level, in front of the innermost
    const char* middle;
    const char* after;   // per level, behind it
  };
  // For <sup>a at depth 3, the expected text is ^(a^(a^a)). The innermost level gives ^a, and each
  // outer sup holds more than one character, so it takes the bracketed form.
  const Shape shapes[] = {
      {"<sup>a", "</sup>", "^(a", "^a", ")"},
      {"<SUB>1", "</SUB>", "_(1", "\u2081", ")"},
      {"<sup> b ", " </sup>", "^(b ", "^b", ")"},
      {"<b>c", "</b>", "c", "c", ""},
  };
  for (const Shape& s : shapes) {
    for (size_t depth : {1u, 2u, 3u, 64u, 20000u}) {
      std::string html = "<p>", want;
      for (size_t k = 0; k < depth; ++k) html += s.open;
      for (size_t k = 0; k < depth; ++k) html += s.close;
      // This extra </sup> has no open sup and must be ignored.
      html += "</sup></p>";
      for (size_t k = 1; k < depth; ++k) want += s.before;
      want += s.middle;
      for (size_t k = 1; k < depth; ++k) want += s.after;
      EXPECT_EQ(abstract_text(html), want) << s.open << " " << depth;
    }
  }
  EXPECT_EQ(abstract_text("x<sup>2<sub>a</sup>y"), "x2_ay");  // the end closes the sub; the sup stays open
  EXPECT_EQ(abstract_text("<sup>open<p>next"), "open\n\nnext");
  // An ordinal suffix after a number and a raised registered sign are expected without any caret.
  EXPECT_EQ(abstract_text("the 21<sup>st</sup> century, Brand<sup>&reg;</sup>"), "the 21st century, Brand\u00AE");
}

TEST(ScriptText, Table) {
  struct Case {
    const char* text;
    bool sup;
    const char* want;
  };
  // Digits, + - = ( ) and U+2212 map to their Unicode script forms, and n maps only as a
  // superscript. Marks that already sit high pass unchanged. Any other single character takes a
  // bare ^ or _, and longer text takes a bracketed one with no partial mapping, so "2a" becomes
  // _(2a). Spaces around the text are trimmed first.
  const Case cases[] = {
      {"18", true, "\u00B9\u2078"},   {"0123456789", false, "\u2080\u2081\u2082\u2083\u2084\u2085\u2086\u2087\u2088\u2089"},
      {"+-=()", true, "\u207A\u207B\u207C\u207D\u207E"}, {"\u2212+=()", false, "\u208B\u208A\u208C\u208D\u208E"},
      {"n", true, "\u207F"},          {"n", false, "_n"},
      {" 2 ", true, "\u00B2"},        {"", true, ""},
      {"\u2032", true, "\u2032"},     {"*\u2020", true, "*\u2020"},
      {"a", true, "^a"},              {"ab", true, "^(ab)"},
      {"2a", false, "_(2a)"},         {"\u00E9", true, "^\u00E9"},
      {"\u00AE", true, "\u00AE"},     {"\u2122", true, "\u2122"},
  };
  for (const Case& c : cases) EXPECT_EQ(script_text(c.text, c.sup), c.want) << c.text;
}

}  // namespace
}  // namespace tavlo::html
