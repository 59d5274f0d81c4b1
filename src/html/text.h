#pragma once
// Text routines that turn what feeds and research services send into the
// plain values stored with an article. All are pure functions; none fails.
// Dates are read by html/date.h, DOIs by html/doi.h.

#include <optional>
#include <string>
#include <string_view>

namespace tavlo::html {

// Replaces the known named references (a fixed table, applied row by row, so
// "&amp;lt;" gives "<"), then numeric references in one pass.
std::string decode_entities(std::string_view text);

// The visible text of an HTML fragment: non-empty lines with their
// whitespace collapsed, joined by line feeds.
std::string html_to_text(std::string_view html);

// excerpt(html_to_text(html)), without converting more than the first line
// with words needs.
std::string html_excerpt(std::string_view html);

// A plain text (no markup; TeX and "<" are text) as it is stored: every
// character kept, each run of white space, line breaks included, made one
// space; a blank line parts paragraphs, which come one to a line.
std::string collapse_plain_text(std::string_view text);

// `text` set as a superscript (or subscript) in plain text, so that it stays
// apart from what stands beside it ("10" and "18" as "10¹⁸", "CO" and "2" as
// "CO₂"): in the Unicode superscript or subscript characters when each of
// its characters has one (digits, "+", "-", "−", "=", "(", ")", and "n", "i"
// raised) or already stands raised (primes, "°", "*", "†", "‡", "®", "™");
// otherwise after "^" (or "_"), in parentheses when it is longer than one
// character. White space at its ends is dropped, a run inside is one space;
// an empty text gives an empty text. (InlineText's rule for sup and sub.)
std::string script_text(std::string_view text, bool superscript);

// The words of `line` joined by single spaces; nullopt for a line without words.
std::optional<std::string> collapse_line_whitespace(std::string_view line);

// The text of an abstract given as an HTML fragment (as Europe PMC gives
// them): one paragraph per section, paragraphs parted by a blank line. A
// heading (h1 to h6) becomes the label of the text after it ("Heading:
// text"), or a paragraph of its own when no text follows; p, div, li, br and
// the like part paragraphs; superscripts and subscripts are set apart as
// InlineText sets them, each end of one closing the innermost open one, in
// time linear however deep they nest; script and style are dropped, other
// tags give their text. References are decoded and white space is collapsed.
std::string abstract_text(std::string_view html);

// Removes the C0 control characters other than tab, line feed and carriage
// return (U+0000 to U+001F but those three) from a one-line field: a title,
// an author, a journal, an excerpt. XML 1.0 allows none of them, yet feeds
// carry them, and a raw U+0008 in a title is nothing a reader can see.
void drop_controls(std::string& text);

// The first non-blank line, cut to at most 320 characters plus "…".
std::string excerpt(std::string_view text);

// The quoted http(s) source address of the first picture, as written.
std::optional<std::string> first_image(std::string_view html);

// `s` without Unicode White_Space at either end.
std::string_view trim_white_space(std::string_view s);

}  // namespace tavlo::html
