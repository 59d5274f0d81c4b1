#include "feed/author_line.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "base/unicode.h"
#include "feed/text_set.h"
#include "html/text.h"

namespace tavlo::feed {
namespace {

// One element may name a crowd of people, so every step of a name is cheap:
// texts are cut and trimmed without decoding, names of ASCII and Latin-1
// letters (nearly all of them) are lower-cased a whole text at a time, and
// only the others go through the Unicode rules.

bool is_separator(char c) { return c == ',' || c == ';'; }

// Whether collapsing the white space of `s` would leave it as it is: ASCII,
// its words one space apart and no space at either end. (Written so that
// the loop runs many bytes at a time.)
bool is_collapsed_ascii(std::string_view s) {
  if (s.empty()) return true;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  auto odd = [](unsigned char b) {
    return static_cast<unsigned char>((b >> 7) | (static_cast<unsigned char>(b - '\t') < 5));
  };
  unsigned char bad = (p[0] == ' ') | (p[n - 1] == ' ') | odd(p[n - 1]);
  for (size_t i = 0; i + 1 < n; ++i) bad |= static_cast<unsigned char>(odd(p[i]) | ((p[i] == ' ') & (p[i + 1] == ' ')));
  return !bad;
}

// Takes every " ", "*", ".", "†" (U+2020) and "‡" (U+2021) off both ends.
// None of them begins or ends another, so taking them off one end and then
// the other leaves what any order would.
std::string_view trim_marks(std::string_view s) {
  // Most names begin and end with a letter or a digit: nothing to take off.
  auto alnum = [](char c) { return static_cast<unsigned>((c | 0x20) - 'a') < 26 || static_cast<unsigned>(c - '0') < 10; };
  if (!s.empty() && alnum(s.front()) && alnum(s.back())) return s;
  auto ascii_mark = [](char c) { return c == ' ' || c == '*' || c == '.'; };
  auto dagger = [](std::string_view three) { return three == "\u2020" || three == "\u2021"; };
  for (;;) {
    if (!s.empty() && ascii_mark(s.front())) s.remove_prefix(1);
    else if (s.size() >= 3 && dagger(s.substr(0, 3))) s.remove_prefix(3);
    else break;
  }
  for (;;) {
    if (!s.empty() && ascii_mark(s.back())) s.remove_suffix(1);
    else if (s.size() >= 3 && dagger(s.substr(s.size() - 3))) s.remove_suffix(3);
    else break;
  }
  return s;
}

// Appends the lower case of `s` to `out` when `s` holds only ASCII and the
// characters from U+0080 to U+00FF, whose lower case has the same bytes but
// for the capitals from U+00C0 to U+00DE (less U+00D7): those gain 0x20 in
// their second byte. False, with `out` partly written, for any other text.
bool lower_latin1_into(std::string_view s, std::string& out) {
  for (size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out += static_cast<char>(b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b);
      continue;
    }
    if ((b != 0xC2 && b != 0xC3) || i + 1 == s.size()) return false;
    const auto next = static_cast<unsigned char>(s[++i]);
    if ((next & 0xC0) != 0x80) return false;
    const bool capital = b == 0xC3 && next <= 0x9E && next != 0x97;
    out += static_cast<char>(b);
    out += static_cast<char>(capital ? next + 0x20 : next);
  }
  return true;
}

class LineBuilder {
 public:
  explicit LineBuilder(size_t size) { line_.reserve(size); }

  // The text whose pieces come next, collapsed. A text of ASCII and Latin-1
  // letters (nearly every list of names) lowers byte for byte, keeping its
  // length: it is lowered whole into the set's store, and its pieces are
  // looked up from there. Other texts are lowered piece by piece.
  void start_text(std::string_view text) {
    text_ = text;
    std::string& store = seen_.store();
    lowered_at_ = store.size();
    store.reserve(lowered_at_ + text.size());
    unsigned char high = 0;
    for (char c : text) high |= static_cast<unsigned char>(c);
    if (high < 0x80) {
      // A block at a time on the stack, many bytes at a time, so that the
      // store is written once.
      char block[4096];
      for (size_t at = 0; at < text.size(); at += sizeof block) {
        const size_t n = std::min(sizeof block, text.size() - at);
        const char* in = text.data() + at;
        for (size_t i = 0; i < n; ++i)
          block[i] = static_cast<char>(in[i] + (static_cast<unsigned char>(in[i] - 'A') < 26) * ('a' - 'A'));
        store.append(block, n);
      }
      lowered_whole_ = true;
    } else {
      lowered_whole_ = lower_latin1_into(text, store);
      if (!lowered_whole_) store.resize(lowered_at_);
    }
  }

  // A piece of the text; it has no white space to trim, since the text is
  // collapsed.
  void keep(std::string_view piece) {
    if (piece.starts_with("and ")) piece.remove_prefix(4);
    if (piece.starts_with("& ")) piece.remove_prefix(2);
    piece = trim_marks(piece);
    if (piece.empty() || piece == "and") return;
    // Repeats are found in a set, not by comparing with every name kept. A
    // name is looked up only once the lookups of the next ones are under way.
    if (waiting_ == kAhead) settle();
    Waiting& w = waiting_names_[(first_ + waiting_) % kAhead];
    w.name = piece;
    if (lowered_whole_) {
      w.lowered_at = lowered_at_ + static_cast<size_t>(piece.data() - text_.data());
      w.hash = TextSet::hash(std::string_view(seen_.store()).substr(w.lowered_at, piece.size()));
    } else {
      w.lowered = base::to_lower(piece);
      w.hash = TextSet::hash(w.lowered);
    }
    seen_.prefetch(w.hash);
    ++waiting_;
  }

  // Settles every name kept so far; the text they lie in may then change.
  void settle_all() {
    while (waiting_ > 0) settle();
  }

  std::string take() {
    settle_all();
    return std::move(line_);
  }

 private:
  static constexpr size_t kAhead = 8;
  struct Waiting {
    std::string_view name;
    size_t lowered_at = 0;  // in the set's store, for a name of a text lowered whole
    std::string lowered;    // for the others
    std::uint32_t hash = 0;
  };

  void settle() {
    Waiting& w = waiting_names_[first_];
    first_ = (first_ + 1) % kAhead;
    --waiting_;
    if (!(lowered_whole_ ? seen_.insert_stored(w.lowered_at, w.name.size(), w.hash) : seen_.insert(w.lowered, w.hash))) return;
    if (!line_.empty()) line_ += ", ";
    line_ += w.name;
  }

  TextSet seen_;
  std::string line_;
  std::string_view text_;
  bool lowered_whole_ = false;
  size_t lowered_at_ = 0;  // where the lowered text begins in the set's store
  std::array<Waiting, kAhead> waiting_names_;
  size_t first_ = 0, waiting_ = 0;
};

// Calls `f` with the place of every ",", ";" and " " of `t`, in order,
// finding them eight bytes at a time.
template <typename F>
void for_each_cut_byte(std::string_view t, F f) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u, kHigh = kOnes * 0x80, kLow = kOnes * 0x7F;
  // The top bit of each byte of `x` that is 0 (exactly: no carry crosses bytes).
  auto zero_bytes = [&](std::uint64_t x) { return ~(((x & kLow) + kLow) | x) & kHigh; };
  for (size_t at = 0; at < t.size(); at += 8) {
    std::uint64_t w = 0;
    if (at + 8 <= t.size())
      std::memcpy(&w, t.data() + at, 8);
    else
      std::memcpy(&w, t.data() + at, t.size() - at);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    std::uint64_t cuts = zero_bytes(w ^ (kOnes * ',')) | zero_bytes(w ^ (kOnes * ';')) | zero_bytes(w ^ (kOnes * ' '));
    for (; cuts != 0; cuts &= cuts - 1) f(at + static_cast<size_t>(__builtin_ctzll(cuts)) / 8);
  }
}

// Hands `line` the pieces of a collapsed text: cut at every "," and ";",
// each part without a space at either end, cut again at " and " and at
// " & ", whichever comes first.
void cut_pieces(std::string_view t, LineBuilder& line) {
  const size_t n = t.size();
  size_t part = 0;                             // where the current part begins
  size_t from = n > 0 && t[0] == ' ' ? 1 : 0;  // and the current piece
  auto end_part = [&](size_t i) {
    const bool space_before = i > from && t[i - 1] == ' ';
    line.keep(t.substr(from, i - from - space_before));
    part = i + 1;
    from = part < n && t[part] == ' ' ? part + 1 : part;
  };
  for_each_cut_byte(t, [&](size_t i) {
    if (is_separator(t[i])) return end_part(i);
    // A space; those inside a separator just cut at are passed over.
    if (i < from || i == part) return;
    // A separator counts only with something of the part after it.
    auto followed = [&](size_t end) { return end < n && !is_separator(t[end]); };
    const size_t width = t.substr(i, 5) == " and " && followed(i + 5) ? 5 : t.substr(i, 3) == " & " && followed(i + 3) ? 3 : 0;
    if (width == 0) return;
    line.keep(t.substr(from, i - from));
    from = i + width;
  });
  end_part(n);
}

}  // namespace

std::string author_line(const std::vector<std::string>& authors) {
  size_t total = 0;
  for (const std::string& author : authors) total += author.size();
  LineBuilder line(total);
  std::string decoded, collapsed;
  for (const std::string& author : authors) {
    std::string_view text = author;
    if (author.find('&') != std::string::npos) text = decoded = html::decode_entities(author);
    // Collapsed whole, the text leaves each part at most one space at either
    // end: what collapsing that part alone would take off.
    if (!is_collapsed_ascii(text)) text = collapsed = html::collapse_line_whitespace(text).value_or(std::string());
    line.start_text(text);
    cut_pieces(text, line);
    line.settle_all();
  }
  return line.take();
}

}  // namespace tavlo::feed
