#pragma once
// Inline markup of a title or an abstract (HTML's sup, sub and u, and
// MathML) read into plain text that keeps its meaning.
//
// The markup comes from outside and may nest to any depth, so the reading is
// linear in its size: an element is weighed once, when it closes, from what
// its children already told of themselves, and the text is written once, at
// the end, in a single walk without recursion.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tavlo::html {

class InlineText {
 public:
  // Which characters count as white space: XML's four (PubMed's XML) or
  // Unicode's White_Space (HTML fragments of Europe PMC).
  enum class Spaces { xml, unicode };

  // MathML's mfenced: its open, close and separators attributes; an absent
  // one takes MathML's default ("(", ")", ",").
  struct Fence {
    std::optional<std::string> open, close, separators;
  };

  explicit InlineText(Spaces spaces = Spaces::xml);
  ~InlineText();
  InlineText(InlineText&&) noexcept;
  InlineText& operator=(InlineText&&) noexcept;

  // An element opens, by its local name (any prefix cut off).
  void open(std::string_view name, const Fence& fence = {});
  // The innermost open element closes; nothing happens when none is open.
  void close();
  // Text, references already resolved.
  void text(std::string_view piece);

  // The plain text: every run of white space one space, none at the ends.
  // Elements still open give their text as it stands. Starts afresh.
  std::string take();

  void clear();

  // How the text is read (the rules, by element):
  // - sup, sub: in Unicode superscript or subscript characters when each
  //   character has one (digits, "+", "-", "−", "=", "(", ")"; "n" and "i"
  //   raised) or already stands raised (primes, "°", "*", "†", "‡", "®",
  //   "™"); letters right after a digit as they are ("18th"); otherwise after
  //   "^" (or "_"), in parentheses when longer than one character.
  // - u: an underlined "<" or ">" is "≤" or "≥".
  // - math: MathML, whose white space lays the markup out and is dropped;
  //   msup, msub, msubsup and mmultiscripts set their scripts as sup and
  //   sub do, prescripts before the base ("³He"); mfrac "a/b", a part in
  //   parentheses unless one number or word; msqrt "√(x)"; mroot "∛x",
  //   "∜x", else the index raised before "√"; munder, mover and munderover
  //   on an operator as scripts ("∑_(i=1)ⁿ x_i"), an underlined "<" or ">"
  //   as "≤" or "≥", other accents after their base; mfenced with its
  //   fences and separators; annotations (the TeX source) left out.
  // - every other element gives its text.

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavlo::html
