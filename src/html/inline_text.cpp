#include "html/inline_text.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <vector>

#include "base/unicode.h"
#include "base/utf8.h"

namespace tavlo::html {
namespace {

constexpr uint32_t kNone = UINT32_MAX;

// The raised form of a character: its superscript character, itself when it
// already stands raised, 0 when it has none.
char32_t raised(char32_t c) {
  static constexpr char32_t kDigits[] = {0x2070, 0x00B9, 0x00B2, 0x00B3, 0x2074,
                                         0x2075, 0x2076, 0x2077, 0x2078, 0x2079};
  if (c >= '0' && c <= '9') return kDigits[c - '0'];
  switch (c) {
    case '+': return 0x207A;
    case '-':
    case 0x2212: return 0x207B;
    case '=': return 0x207C;
    case '(': return 0x207D;
    case ')': return 0x207E;
    case 'n': return 0x207F;
    case 'i': return 0x2071;
    case 0x2032: case 0x2033: case 0x2034:  // primes
    case 0x00B0: case '*': case 0x2020: case 0x2021: case 0x00AE: case 0x2122:
      return c;
    default: return 0;
  }
}

bool stands_raised(char32_t c) { return c != 0 && raised(c) == c; }

// The lowered form of a character: its subscript character, or 0.
char32_t lowered(char32_t c) {
  if (c >= '0' && c <= '9') return 0x2080 + (c - '0');
  switch (c) {
    case '+': return 0x208A;
    case '-':
    case 0x2212: return 0x208B;
    case '=': return 0x208C;
    case '(': return 0x208D;
    case ')': return 0x208E;
    default: return 0;
  }
}

bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A part of a fraction or a radicand that needs no parentheses is made of these.
bool is_word_char(char32_t c) { return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '.' || c == ','; }

// The big operators whose limits MathML writes under and over them.
bool is_big_operator(char32_t c) {
  return c == 0x2211 || c == 0x220F || c == 0x2210 || (c >= 0x222B && c <= 0x2233) || (c >= 0x22C0 && c <= 0x22C3) ||
         (c >= 0x2A00 && c <= 0x2A0C);
}

// A line under a character: the low line and its kin.
bool is_line(char32_t c) {
  return c == '_' || c == '-' || c == 0x2212 || c == 0x00AF || c == 0x203E || c == 0x0332 || c == 0x2013 ||
         c == 0x2014 || c == 0x2015 || c == 0x02CD;
}

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// `text` with each run of XML white space one space, and none at its ends.
std::string collapse_xml_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool space = false;
  for (char c : text) {
    if (is_xml_space(c)) {
      space = !out.empty();
      continue;
    }
    if (space) out.push_back(' ');
    space = false;
    out.push_back(c);
  }
  return out;
}

// What an element's text, as it will be written, holds: enough to weigh the
// element that contains it without looking at the text again.
struct Summary {
  bool content : 1 = false;  // a character other than white space
  bool lead : 1 = false;     // white space before the first such character (or any, without content)
  bool trail : 1 = false;    // white space after the last one
  // Each character from the first content one to the last (white space
  // between them included) ...
  bool up : 1 = true;        // has a raised form
  bool down : 1 = true;      // has a lowered form
  bool raised : 1 = true;    // already stands raised
  bool word : 1 = true;      // is an ASCII letter, a digit, "." or ","
  bool letters : 1 = true;   // is an ASCII letter
  uint8_t count = 0;         // characters from the first content one to the last, counted up to 2
  char32_t single = 0;       // that character, when there is exactly one
};

Summary of_space() {
  Summary s;
  s.lead = s.trail = true;
  return s;
}

Summary of_char(char32_t c) {
  Summary s;
  s.content = true;
  s.count = 1;
  s.single = c;
  s.up = raised(c) != 0;
  s.down = lowered(c) != 0;
  s.raised = stands_raised(c);
  s.word = is_word_char(c);
  s.letters = is_ascii_letter(c);
  return s;
}

Summary concat(Summary a, const Summary& b) {
  if (!b.content) {
    a.trail = a.trail || b.trail;
    if (!a.content) a.lead = a.lead || b.lead;
    return a;
  }
  if (!a.content) {
    Summary r = b;
    r.lead = r.lead || a.lead;
    return r;
  }
  const bool gap = a.trail || b.lead;
  const int count = a.count + b.count + (gap ? 1 : 0);
  a.count = static_cast<uint8_t>(std::min(count, 2));
  a.single = 0;
  a.up = a.up && b.up && !gap;
  a.down = a.down && b.down && !gap;
  a.raised = a.raised && b.raised && !gap;
  a.word = a.word && b.word && !gap;
  a.letters = a.letters && b.letters && !gap;
  a.trail = b.trail;
  return a;
}

Summary trimmed(Summary s) {
  s.lead = s.trail = false;
  return s;
}

bool is_space(char32_t c, InlineText::Spaces spaces) {
  if (spaces == InlineText::Spaces::xml) return c == ' ' || c == '\t' || c == '\r' || c == '\n';
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return base::is_white_space(c);
}

// The start of the character before `end`.
size_t last_char_start(std::string_view text, size_t end) {
  size_t i = end - 1;
  while (i > 0 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) --i;
  return i;
}

Summary of_text(std::string_view text, InlineText::Spaces spaces) {
  Summary s;
  for (size_t pos = 0; pos < text.size();) {
    const char32_t c = base::decode_utf8(text, pos);
    if (is_space(c, spaces)) {
      s.trail = true;
      if (!s.content) s.lead = true;
      continue;
    }
    if (!s.content) {
      const bool lead = s.lead;
      s = of_char(c);
      s.lead = lead;
      continue;
    }
    s = concat(s, of_char(c));  // white space before it leaves a gap
    // Once nothing but the end can change, only the last character counts.
    if (pos < text.size() && s.count == 2 && !s.up && !s.down && !s.raised && !s.word && !s.letters) {
      size_t last = last_char_start(text, text.size());
      s.trail = is_space(base::decode_utf8(text, last), spaces);
      return s;
    }
  }
  return s;
}

enum class Kind : uint8_t {
  root, text, plain, skip, sup, sub, underline, msub, msup, msubsup, multiscripts, prescripts,
  mfrac, msqrt, mroot, munder, mover, munderover, mfenced, mo,
};

// How a closed element is written.
enum class Form : uint8_t {
  children,        // its children in order
  less_equal,      // "≤"
  greater_equal,   // "≥"
  fraction,        // numerator "/" denominator
  square_root,     // "√(" children ")"
  radical,         // a radical sign for the index, then the radicand
  indexed_root,    // the index (raised), "√", the radicand
  limits,          // an operator with its limits, then a space
  fenced,          // fences and separators around the children
  multiscripts,    // prescripts, base, scripts
};

// How an element is set within its parent's text.
enum class Region : uint8_t {
  none,       // as it is
  trimmed,    // without white space at its ends
  up,         // in raised characters
  down,       // in lowered characters
  caret_up,   // "^x"
  caret_down, // "_x"
  caret_up_group,
  caret_down_group,
  parens,     // "(x)"
};

std::string_view region_prefix(Region region) {
  switch (region) {
    case Region::caret_up: return "^";
    case Region::caret_down: return "_";
    case Region::caret_up_group: return "^(";
    case Region::caret_down_group: return "_(";
    case Region::parens: return "(";
    default: return "";
  }
}

std::string_view region_suffix(Region region) {
  return region == Region::caret_up_group || region == Region::caret_down_group || region == Region::parens ? ")" : "";
}

struct Node {
  explicit Node(Kind k) : kind(k) {}
  Kind kind;
  Form form = Form::children;
  Region region = Region::none;
  bool math : 1 = false;
  bool skip : 1 = false;
  bool closed : 1 = false;
  bool after_digit : 1 = false;  // a sup that follows a digit directly
  uint32_t first = kNone, last = kNone, next = kNone;
  // A text node's piece of the texts; mfenced: its fence data; mroot: its radical sign.
  uint32_t at = 0, size = 0;
  Summary own;  // its own text
  Summary out;  // as it stands in its parent, region applied
};

struct Part {
  enum class Type : uint8_t { child, literal, space, open, close };
  Part(Type t, uint32_t n = kNone, std::string_view s = {}) : type(t), node(n), text(s) {}
  Type type;
  uint32_t node;
  std::string_view text;
};

struct FenceData {
  std::string open, close;
  std::vector<std::string> separators;
};

}  // namespace

struct InlineText::Impl {
  Spaces spaces;
  std::vector<Node> nodes;
  std::vector<uint32_t> open;  // the open elements, innermost last
  std::string texts;           // the text pieces, one after another
  std::deque<FenceData> fences;
  std::vector<Part> parts;     // scratch

  explicit Impl(Spaces s) : spaces(s) { reset(); }

  void reset() {
    nodes.clear();
    open.clear();
    texts.clear();
    fences.clear();
    nodes.emplace_back(Kind::root);
    open.push_back(0);
  }

  uint32_t add(Kind kind) {
    const uint32_t parent = open.back();
    const auto index = static_cast<uint32_t>(nodes.size());
    Node n(kind);
    n.math = nodes[parent].math;
    n.skip = nodes[parent].skip;
    nodes.push_back(n);
    Node& p = nodes[parent];
    if (p.last == kNone)
      p.first = index;
    else
      nodes[p.last].next = index;
    p.last = index;
    return index;
  }

  // The n-th child (from 0), or kNone.
  uint32_t child(uint32_t index, int n) const {
    uint32_t c = nodes[index].first;
    while (c != kNone && n-- > 0) c = nodes[c].next;
    return c;
  }

  const Summary& out_of(uint32_t index) const {
    static const Summary kEmpty;
    return index == kNone ? kEmpty : nodes[index].out;
  }

  Summary apply(Region region, const Summary& own) const {
    switch (region) {
      case Region::none: return own;
      case Region::trimmed: return trimmed(own);
      case Region::up:
      case Region::down: {
        Summary s = trimmed(own);
        if (!s.raised) {
          if (s.single) s.single = region == Region::up ? raised(s.single) : lowered(s.single);
          s.up = s.down = s.word = s.letters = s.raised = false;
        }
        return s;
      }
      default: {
        return concat(concat(of_text(region_prefix(region), spaces), trimmed(own)),
                      of_text(region_suffix(region), spaces));
      }
    }
  }

  void set_region(uint32_t index, Region region) {
    if (index == kNone) return;
    Node& n = nodes[index];
    n.region = region;
    n.out = apply(region, n.own);
  }

  // How a script of this text is set: raised or lowered characters when
  // every character has them, else after a caret or a low line.
  static Region script_region(const Summary& s, bool up, bool plain_letters) {
    if (!s.content) return Region::trimmed;
    if (up ? s.up : s.down) return up ? Region::up : Region::down;
    if (plain_letters && s.letters) return Region::trimmed;
    if (s.count > 1) return up ? Region::caret_up_group : Region::caret_down_group;
    return up ? Region::caret_up : Region::caret_down;
  }

  void script(uint32_t index, bool up) {
    if (index != kNone) set_region(index, script_region(nodes[index].own, up, false));
  }

  static Region group_region(const Summary& s) {
    return !s.content || s.word ? Region::trimmed : Region::parens;
  }

  void group(uint32_t index) {
    if (index != kNone) set_region(index, group_region(nodes[index].own));
  }

  // The element has closed: its children are weighed, its form chosen and
  // its own text summed up.
  void finish(uint32_t index) {
    Node& n = nodes[index];
    n.closed = true;
    const uint32_t c0 = child(index, 0), c1 = c0 == kNone ? kNone : nodes[c0].next;
    const uint32_t c2 = c1 == kNone ? kNone : nodes[c1].next;
    switch (n.kind) {
      case Kind::msub: script(c1, false); break;
      case Kind::msup: script(c1, true); break;
      case Kind::msubsup:
        script(c1, false);
        script(c2, true);
        break;
      case Kind::multiscripts: {
        int position = 0;  // after the base: sub, sup, sub, sup ...
        for (uint32_t c = c1; c != kNone; c = nodes[c].next) {
          if (nodes[c].kind == Kind::prescripts) {
            position = 0;
            continue;
          }
          script(c, position++ % 2 == 1);
        }
        n.form = Form::multiscripts;
        break;
      }
      case Kind::mfrac:
        if (c1 != kNone) {
          group(c0);
          group(c1);
          n.form = Form::fraction;
        }
        break;
      case Kind::msqrt: n.form = Form::square_root; break;
      case Kind::mroot:
        if (c1 != kNone) {
          group(c0);
          const Summary& index_text = nodes[c1].own;
          const char32_t d = index_text.count == 1 ? index_text.single : 0;
          n.at = d == '2' ? 0x221A : d == '3' ? 0x221B : d == '4' ? 0x221C : 0;
          if (n.at) {
            n.form = Form::radical;
          } else {
            script(c1, true);
            n.form = Form::indexed_root;
          }
        }
        break;
      case Kind::underline:
      case Kind::munder: {
        // An underlined "<" or ">" means "≤" or "≥".
        const Summary& base = n.kind == Kind::underline ? fold_children(index) : out_of(c0);
        const char32_t b = base.count == 1 ? base.single : 0;
        const Summary& under = out_of(c1);
        const bool underlined = n.kind == Kind::underline || (under.count == 1 && is_line(under.single));
        if (underlined && (b == '<' || b == '>')) {
          n.form = b == '<' ? Form::less_equal : Form::greater_equal;
          break;
        }
        if (n.kind == Kind::munder) limits(index, c0, c1, kNone);
        break;
      }
      case Kind::mover: limits(index, c0, kNone, c1); break;
      case Kind::munderover: limits(index, c0, c1, c2); break;
      case Kind::mfenced: n.form = Form::fenced; break;
      default: break;
    }
    Node& done = nodes[index];
    done.own = fold(index);
    if (done.kind == Kind::sup || done.kind == Kind::sub)
      set_region(index, script_region(done.own, done.kind == Kind::sup, done.after_digit));
    else
      done.out = done.own;
  }

  // Scripts under and over an operator are its limits; under and over
  // anything else they are accents, written after it.
  void limits(uint32_t index, uint32_t base, uint32_t under, uint32_t over) {
    if (base == kNone) return;
    const Summary& b = nodes[base].out;
    if (nodes[base].kind != Kind::mo && !(b.count == 1 && is_big_operator(b.single))) return;
    script(under, false);
    script(over, true);
    nodes[index].form = Form::limits;
  }

  Summary fold_children(uint32_t index) const {
    Summary s;
    for (uint32_t c = nodes[index].first; c != kNone; c = nodes[c].next) s = concat(s, nodes[c].out);
    return s;
  }

  // The parts an element is written in, in order.
  void plan(uint32_t index, std::vector<Part>& parts) const {
    using T = Part::Type;
    const Node& n = nodes[index];
    parts.clear();
    auto children = [&](uint32_t from) {
      for (uint32_t c = from; c != kNone; c = nodes[c].next) parts.push_back({T::child, c});
    };
    if (n.kind == Kind::text || n.skip || n.kind == Kind::prescripts) return;
    const uint32_t c0 = n.first;
    switch (n.closed ? n.form : Form::children) {
      case Form::children: children(c0); break;
      case Form::less_equal: parts.push_back({T::literal, kNone, "\u2264"}); break;
      case Form::greater_equal: parts.push_back({T::literal, kNone, "\u2265"}); break;
      case Form::fraction: {
        const uint32_t c1 = nodes[c0].next;
        parts.push_back({T::child, c0});
        parts.push_back({T::literal, kNone, "/"});
        children(c1);
        break;
      }
      case Form::square_root:
        parts.push_back({T::open, kNone, "\u221A("});
        children(c0);
        parts.push_back({T::close, kNone, ")"});
        break;
      case Form::radical:
        parts.push_back({T::literal, kNone, n.at == 0x221A ? "\u221A" : n.at == 0x221B ? "\u221B" : "\u221C"});
        parts.push_back({T::child, c0});
        break;
      case Form::indexed_root:
        parts.push_back({T::child, nodes[c0].next});
        parts.push_back({T::literal, kNone, "\u221A"});
        parts.push_back({T::child, c0});
        break;
      case Form::limits:
        children(c0);
        parts.push_back({T::space});
        break;
      case Form::fenced: {
        const FenceData& f = fences[n.at];
        parts.push_back({T::literal, kNone, f.open});
        size_t gap = 0;
        for (uint32_t c = c0; c != kNone; c = nodes[c].next) {
          if (c != c0 && !f.separators.empty())
            parts.push_back({T::literal, kNone, f.separators[std::min(gap++, f.separators.size() - 1)]});
          parts.push_back({T::child, c});
        }
        parts.push_back({T::literal, kNone, f.close});
        break;
      }
      case Form::multiscripts: {
        uint32_t pre = kNone;
        for (uint32_t c = c0; c != kNone; c = nodes[c].next)
          if (nodes[c].kind == Kind::prescripts) pre = c;
        if (pre != kNone) children(nodes[pre].next);
        for (uint32_t c = c0; c != kNone && c != pre; c = nodes[c].next) parts.push_back({T::child, c});
        break;
      }
    }
  }

  Summary fold(uint32_t index) {
    const Node& n = nodes[index];
    if (n.kind == Kind::text) return n.own;
    std::vector<Part>& ps = parts;
    plan(index, ps);
    Summary acc, outer;
    for (const Part& p : ps) {
      switch (p.type) {
        case Part::Type::child: acc = concat(acc, nodes[p.node].out); break;
        case Part::Type::literal: acc = concat(acc, of_text(p.text, spaces)); break;
        case Part::Type::space: acc = concat(acc, of_space()); break;
        case Part::Type::open:
          outer = concat(acc, of_text(p.text, spaces));
          acc = Summary{};
          break;
        case Part::Type::close: acc = concat(concat(outer, trimmed(acc)), of_text(p.text, spaces)); break;
      }
    }
    return acc;
  }
};

namespace {

// Writes the text: white space collapsed, none just inside a region's
// bounds, characters raised or lowered where a region says so.
class Writer {
 public:
  explicit Writer(InlineText::Spaces spaces) : spaces_(spaces) {}

  void text(std::string_view s, Region mode) {
    for (size_t pos = 0; pos < s.size();) {
      // A run of characters that are not white space goes out at once.
      const size_t start = pos;
      size_t end = pos;
      while (end < s.size()) {
        size_t next = end;
        if (is_space(base::decode_utf8(s, next), spaces_)) break;
        end = next;
      }
      if (end > start) {
        if (mode == Region::none) {
          word(s.substr(start, end - start));
        } else {
          std::string mapped;
          for (size_t k = start; k < end;) {
            const size_t from = k;
            const char32_t c = base::decode_utf8(s, k);
            const char32_t m = mode == Region::up ? raised(c) : lowered(c);
            if (m)
              base::append_utf8(mapped, m);
            else
              mapped.append(s.substr(from, k - from));
          }
          word(mapped);
        }
        pos = end;
        continue;
      }
      base::decode_utf8(s, pos);
      space();
    }
  }

  void space() {
    if (frames_.empty() || frames_.back()) pending_ = true;
  }

  void open(std::string_view prefix) {
    if (!prefix.empty()) word(prefix);
    frames_.push_back(false);
  }

  void close(std::string_view suffix) {
    const bool any = frames_.back();
    frames_.pop_back();
    if (any) {
      pending_ = false;  // white space at the region's end
      if (!frames_.empty()) frames_.back() = true;
    }
    if (!suffix.empty()) word(suffix);
  }

  std::string take() { return std::move(out_); }

 private:
  void word(std::string_view bytes) {
    if (pending_ && !out_.empty()) out_.push_back(' ');
    pending_ = false;
    out_.append(bytes);
    if (!frames_.empty()) frames_.back() = true;
  }

  InlineText::Spaces spaces_;
  std::string out_;
  bool pending_ = false;
  std::vector<bool> frames_;  // per open region: has it written a character yet
};

}  // namespace

InlineText::InlineText(Spaces spaces) : impl_(std::make_unique<Impl>(spaces)) {}
InlineText::~InlineText() = default;
InlineText::InlineText(InlineText&&) noexcept = default;
InlineText& InlineText::operator=(InlineText&&) noexcept = default;

void InlineText::clear() { impl_->reset(); }

void InlineText::open(std::string_view name, const Fence& fence) {
  Impl& m = *impl_;
  const Node& parent = m.nodes[m.open.back()];
  Kind kind = Kind::plain;
  if (parent.skip) {
    kind = Kind::skip;
  } else if (!parent.math) {
    if (name == "sup") kind = Kind::sup;
    else if (name == "sub") kind = Kind::sub;
    else if (name == "u") kind = Kind::underline;
  } else {
    static constexpr std::pair<std::string_view, Kind> kMath[] = {
        {"msub", Kind::msub},       {"msup", Kind::msup},
        {"msubsup", Kind::msubsup}, {"mmultiscripts", Kind::multiscripts},
        {"mprescripts", Kind::prescripts},
        {"mfrac", Kind::mfrac},     {"msqrt", Kind::msqrt},
        {"mroot", Kind::mroot},     {"munder", Kind::munder},
        {"mover", Kind::mover},     {"munderover", Kind::munderover},
        {"mfenced", Kind::mfenced}, {"mo", Kind::mo},
        {"annotation", Kind::skip}, {"annotation-xml", Kind::skip},
    };
    for (const auto& [n, k] : kMath)
      if (name == n) kind = k;
  }
  // A sup right after a digit: letters in it are a suffix ("18th").
  bool after_digit = false;
  if (kind == Kind::sup && parent.last != kNone && m.nodes[parent.last].kind == Kind::text) {
    const Node& t = m.nodes[parent.last];
    const char last = t.size ? m.texts[t.at + t.size - 1] : '\0';
    after_digit = last >= '0' && last <= '9';
  }
  const uint32_t index = m.add(kind);
  Node& n = m.nodes[index];
  n.after_digit = after_digit;
  if (name == "math" && kind == Kind::plain) n.math = true;
  if (kind == Kind::skip) n.skip = true;
  if (kind == Kind::mfenced) {
    FenceData f{fence.open.value_or("("), fence.close.value_or(")"), {}};
    const std::string separators = fence.separators.value_or(",");
    for (size_t pos = 0; pos < separators.size();) {
      const size_t start = pos;
      const char32_t c = base::decode_utf8(separators, pos);
      if (!is_space(c, Spaces::xml)) f.separators.emplace_back(separators.substr(start, pos - start));
    }
    n.at = static_cast<uint32_t>(m.fences.size());
    m.fences.push_back(std::move(f));
  }
  m.open.push_back(index);
}

void InlineText::close() {
  Impl& m = *impl_;
  if (m.open.size() < 2) return;  // the root stays open
  const uint32_t index = m.open.back();
  m.open.pop_back();
  m.finish(index);
}

void InlineText::text(std::string_view piece) {
  Impl& m = *impl_;
  const Node& parent = m.nodes[m.open.back()];
  if (parent.skip || piece.empty()) return;
  // In MathML the white space around tokens lays the markup out.
  const std::string collapsed = parent.math ? collapse_xml_space(piece) : std::string();
  const std::string_view kept = parent.math ? std::string_view(collapsed) : piece;
  if (kept.empty()) return;
  const uint32_t index = m.add(Kind::text);
  Node& n = m.nodes[index];
  n.at = static_cast<uint32_t>(m.texts.size());
  n.size = static_cast<uint32_t>(kept.size());
  m.texts.append(kept);
  n.own = n.out = of_text(kept, m.spaces);
  n.closed = true;
}

std::string InlineText::take() {
  Impl& m = *impl_;
  Writer w(m.spaces);
  struct Task {
    Part part;
    Region mode;
    bool region_done;
  };
  std::vector<Task> stack;
  std::vector<Part> parts;
  stack.push_back({{Part::Type::child, 0}, Region::none, true});
  while (!stack.empty()) {
    const Task task = stack.back();
    stack.pop_back();
    const Part& p = task.part;
    switch (p.type) {
      case Part::Type::literal: w.text(p.text, task.mode); break;
      case Part::Type::space: w.space(); break;
      case Part::Type::open: w.open(p.text); break;
      case Part::Type::close: w.close(p.text); break;
      case Part::Type::child: {
        const Node& n = m.nodes[p.node];
        if (!task.region_done && n.region != Region::none) {
          const Region r = n.region;
          const Region inner = n.region == Region::up || n.region == Region::down ? n.region : task.mode;
          stack.push_back({{Part::Type::close, kNone, region_suffix(r)}, task.mode, true});
          stack.push_back({{Part::Type::child, p.node}, inner, true});
          stack.push_back({{Part::Type::open, kNone, region_prefix(r)}, task.mode, true});
          break;
        }
        if (n.kind == Kind::text) {
          w.text(std::string_view(m.texts).substr(n.at, n.size), task.mode);
          break;
        }
        m.plan(p.node, parts);
        for (auto it = parts.rbegin(); it != parts.rend(); ++it) stack.push_back({*it, task.mode, false});
        break;
      }
    }
  }
  m.reset();
  return w.take();
}

}  // namespace tavlo::html
