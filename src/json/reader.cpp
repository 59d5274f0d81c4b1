/*
 * A pull reader over a JSON text kept as a string_view. Callers peek at the kind of the next
 * value, then read a scalar, step through containers (begin_object and next_key, begin_array and
 * next_element), or skip a whole value and get back its text. The state shared by all of these is
 * the offset pos_, the nesting depth_, first_ (nothing read yet in the container just entered) and
 * pending_colon_ (a key was read, its colon not yet), which peek consumes before any value.
 * Numbers are split into unsigned integers, signed integers and doubles. On a kind mismatch, the
 * typed reads build "invalid type" or "invalid value" messages from the describe_ helpers.
 */
#include "json/reader.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/decimal.h"
#include "base/utf8.h"

namespace tavlo::json {

namespace {

// These messages are given at offset text_.size() and name what was being read when the input ran
// out.
constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofString = "EOF while parsing a string";

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Index of the first byte at or after `i` that ends a plain run of string
// text: a quotation mark, a reverse solidus or a control character. `high` is
// set when the run holds a byte above 0x7F.
inline size_t find_special(const char* s, size_t i, size_t n, bool& high) {
#if defined(__SSE2__)
  // A byte is a control character when max(byte, 0x1F) equals 0x1F, unsigned. So 0x0A matches, and
  // 0x20 gives 0x20 and does not.
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i slash = _mm_set1_epi8('\\');
  const __m128i ctl = _mm_set1_epi8(0x1F);
  while (i + 16 <= n) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    __m128i m = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, slash)),
                             _mm_cmpeq_epi8(_mm_max_epu8(v, ctl), ctl));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(m));
    // movemask of the raw bytes takes each byte's top bit, marking bytes at or above 0x80.
    unsigned hi = static_cast<unsigned>(_mm_movemask_epi8(v));
    if (mask != 0) {
      unsigned at = static_cast<unsigned>(__builtin_ctz(mask));
      // Only high bytes before the stop count. For at = 3 the mask (1 << 3) - 1 = 0b111 covers
      // lanes 0 to 2.
      if (hi & ((1u << at) - 1)) high = true;
      return i + at;
    }
    if (hi) high = true;
    i += 16;
  }
#endif
  // Handles the last fewer than 16 bytes, and every byte when SSE2 is absent.
  for (; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\' || c < 0x20) return i;
    if (c >= 0x80) high = true;
  }
  return n;
}

// The lexical extent of a number and what its text says.
struct NumberLex {
  bool negative = false;
  bool integral = true;  // no fraction, no exponent
  // Once set, later digits are no longer accumulated, so significand is meaningless.
  bool overflow = false;  // more digits than 64 bits hold
  // Only the integer digits. It stays 0 for a number written as "0" or "-0".
  uint64_t significand = 0;
};

}  // namespace

std::string Reader::format_error(std::string_view text, std::string_view message, size_t offset) {
  if (offset > text.size()) offset = text.size();
  size_t line = 1;
  size_t line_start = 0;
  const char* p = text.data();
  const char* end = p + offset;
  while (const void* nl = std::memchr(p, '\n', static_cast<size_t>(end - p))) {
    ++line;
    p = static_cast<const char*>(nl) + 1;
    line_start = static_cast<size_t>(p - text.data());
  }
  std::string out(message);
  out += " at line ";
  out += std::to_string(line);
  out += " column ";
  out += std::to_string(offset - line_start);
  return out;
}

Error Reader::fault_here(std::string_view message) const {
  // pos_ + 1 makes the column name the offending byte, counted from 1. At the end of the text, its
  // size is used.
  return error_at(message, pos_ < text_.size() ? pos_ + 1 : text_.size());
}

// True leaves pos_ on a non-white byte. False means the text ended. Only space, line feed, tab and
// carriage return count.
bool Reader::skip_ws() {
  const size_t n = text_.size();
  while (pos_ < n) {
    char c = text_[pos_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return true;
    ++pos_;
  }
  return false;
}

// Does not move past the value's first byte, so peek may be called again before a read. A pending
// colon is checked and consumed first, which is why every member value is reached through peek.
Result<Kind> Reader::peek() {
  if (pending_colon_) {
    if (!skip_ws()) return error_at(kEofObject, text_.size());
    if (text_[pos_] != ':') return fault_here("expected `:`");
    ++pos_;
    pending_colon_ = false;
  }
  if (!skip_ws()) return error_at(kEofValue, text_.size());
  switch (text_[pos_]) {
    case '"': return Kind::string;
    case '{': return Kind::object;
    case '[': return Kind::array;
    case 't':
    case 'f': return Kind::boolean;
    case 'n': return Kind::null;
    case '-':
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': return Kind::number;
    // Classification uses the first byte only. A bad word such as "tru" is caught later by
    // expect_ident.
    default: return fault_here("expected value");
  }
}

// `rest` is the word without its first letter, which peek already checked. A short text gives the
// EOF message, and a wrong letter gives "expected ident".
Status Reader::expect_ident(const char* rest) {
  ++pos_;  // the first letter, already seen
  for (const char* r = rest; *r; ++r) {
    if (pos_ >= text_.size()) return error_at(kEofValue, text_.size());
    if (text_[pos_] != *r) return fault_here("expected ident");
    ++pos_;
  }
  return {};
}

// pos_ must be just past the opening quote. With out null, the string is only checked, not built.
Status Reader::scan_string(std::string* out) {
  const char* s = text_.data();
  const size_t n = text_.size();
  bool high = false;
  const size_t out_start = out ? out->size() : 0;
  for (;;) {
    size_t stop = find_special(s, pos_, n, high);
    if (out) out->append(s + pos_, stop - pos_);
    pos_ = stop;
    if (pos_ >= n) return error_at(kEofString, n);
    char c = s[pos_];
    if (c == '"') {
      ++pos_;
      break;
    }
    // find_special stops only at a quote, a reverse solidus or a byte below 0x20, so the only case
    // left here is a control byte.
    if (c != '\\') return fault_here("control character (\\u0000-\\u001F) found while parsing a string");
    ++pos_;
    if (pos_ >= n) return error_at(kEofString, n);
    char e = s[pos_++];
    char plain;
    switch (e) {
      case '"': plain = '"'; break;
      case '\\': plain = '\\'; break;
      case '/': plain = '/'; break;
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      case 'u': {
        auto hex4 = [&](uint32_t& v) -> Status {
          v = 0;
          for (int k = 0; k < 4; ++k) {
            if (pos_ >= n) return error_at(kEofString, n);
            int h = hex_value(s[pos_++]);
            if (h < 0) return error_at("invalid escape", pos_);
            v = (v << 4) | static_cast<uint32_t>(h);
          }
          return {};
        };
        uint32_t cp;
        if (auto st = hex4(cp); !st) return st;
        // A trailing surrogate may not come first.
        if (cp >= 0xDC00 && cp <= 0xDFFF) return error_at("lone leading surrogate in hex escape", pos_);
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (pos_ >= n) return error_at(kEofString, n);
          if (s[pos_] != '\\') return fault_here("unexpected end of hex escape");
          ++pos_;
          if (pos_ >= n) return error_at(kEofString, n);
          if (s[pos_] != 'u') return fault_here("unexpected end of hex escape");
          ++pos_;
          uint32_t low;
          if (auto st = hex4(low); !st) return st;
          if (low < 0xDC00 || low > 0xDFFF) return error_at("lone leading surrogate in hex escape", pos_);
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        if (out) base::append_utf8(*out, cp);
        // Skips the push_back of `plain` below, since the code point is already appended.
        continue;
      }
      default: return error_at("invalid escape", pos_);
    }
    if (out) out->push_back(plain);
  }
  // The UTF-8 check runs only when the raw text held a byte above 0x7F, and only on the part this
  // call appended. Invalid text is replaced by base::lossy_utf8 of it.
  if (out && high) {
    std::string_view got(out->data() + out_start, out->size() - out_start);
    if (!base::is_valid_utf8(got)) {
      std::string fixed = base::lossy_utf8(got);
      out->resize(out_start);
      out->append(fixed);
    }
  }
  return {};
}

// A key with no escape and no high byte is answered as a view straight into the text. Any other
// key is decoded into scratch_, so its view lasts only until the next key is scanned.
Status Reader::scan_key(std::string_view& key) {
  ++pos_;  // the opening quote
  const char* s = text_.data();
  bool high = false;
  size_t start = pos_;
  size_t stop = find_special(s, pos_, text_.size(), high);
  if (stop < text_.size() && s[stop] == '"' && !high) {
    key = std::string_view(s + start, stop - start);
    pos_ = stop + 1;
    return {};
  }
  scratch_.clear();
  if (auto st = scan_string(&scratch_); !st) return st;
  key = scratch_;
  return {};
}

namespace {

// Lexes a number at `pos` (a '-' or a digit), moving `pos` past it.
// Answers the empty string on success, else the fault's message with `pos`
// at the point the fault names.
std::string_view lex_number(std::string_view t, size_t& pos, NumberLex& lex) {
  // Follows JSON's grammar: a leading zero must stand alone ("01" is refused), and a "." or an
  // exponent needs at least one digit after it. `pos` is left at the first byte not taken.
  const size_t n = t.size();
  if (t[pos] == '-') {
    lex.negative = true;
    ++pos;
  }
  if (pos >= n || !is_digit(t[pos])) return "invalid number";
  if (t[pos] == '0') {
    ++pos;
    if (pos < n && is_digit(t[pos])) return "invalid number";
  } else {
    uint64_t v = 0;
    while (pos < n && is_digit(t[pos])) {
      unsigned d = static_cast<unsigned>(t[pos] - '0');
      if (!lex.overflow) {
        // Same overflow test as for indices: v * 10 + d must stay at or below UINT64_MAX.
        if (v > (std::numeric_limits<uint64_t>::max() - d) / 10)
          lex.overflow = true;
        else
          v = v * 10 + d;
      }
      ++pos;
    }
    lex.significand = v;
  }
  if (pos < n && t[pos] == '.') {
    lex.integral = false;
    ++pos;
    if (pos >= n || !is_digit(t[pos])) return "invalid number";
    while (pos < n && is_digit(t[pos])) ++pos;
  }
  if (pos < n && (t[pos] == 'e' || t[pos] == 'E')) {
    lex.integral = false;
    ++pos;
    if (pos < n && (t[pos] == '+' || t[pos] == '-')) ++pos;
    if (pos >= n || !is_digit(t[pos])) return "invalid number";
    while (pos < n && is_digit(t[pos])) ++pos;
  }
  return {};
}

// True when a decimal text that overflowed or underflowed a double is large
// (overflow) rather than tiny.
bool is_large(std::string_view num) {
  // Works out the decimal exponent of the first significant digit. "1e400" gives 1 - 1 + 400 =
  // 400, which is large. "0.001e-400" gives -2 - 1 - 400 = -403, which is tiny.
  size_t i = 0;
  if (i < num.size() && num[i] == '-') ++i;
  int64_t int_digits = 0;  // integer digits from the first non-zero one
  int64_t lead_zeros = 0;  // zeros after the point before the first non-zero digit
  bool seen_nonzero = false;
  while (i < num.size() && is_digit(num[i])) {
    if (num[i] != '0') seen_nonzero = true;
    if (seen_nonzero) ++int_digits;
    ++i;
  }
  if (i < num.size() && num[i] == '.') {
    ++i;
    while (i < num.size() && is_digit(num[i])) {
      if (!seen_nonzero) {
        if (num[i] != '0')
          seen_nonzero = true;
        else
          ++lead_zeros;
      }
      ++i;
    }
  }
  int64_t exp = 0;
  if (i < num.size() && (num[i] == 'e' || num[i] == 'E')) {
    ++i;
    bool neg = false;
    if (num[i] == '+' || num[i] == '-') neg = num[i++] == '-';
    while (i < num.size() && is_digit(num[i])) {
      // The exponent is capped so that a very long run of exponent digits cannot overflow int64_t.
      // The sign is all that matters.
      if (exp < 1'000'000'000) exp = exp * 10 + (num[i] - '0');
      ++i;
    }
    if (neg) exp = -exp;
  }
  int64_t e10 = int_digits > 0 ? int_digits - 1 + exp : -lead_zeros - 1 + exp;
  return e10 > 0;
}

}  // namespace

Result<Number> Reader::scan_number() {
  const size_t start = pos_;
  NumberLex lex;
  std::string_view fault = lex_number(text_, pos_, lex);
  if (!fault.empty()) return fault_here(fault);
  Number num{Number::Type::floating};
  // A non-negative integer that fits 64 bits is answered as unsigned.
  if (lex.integral && !lex.overflow) {
    if (!lex.negative) {
      num.type = Number::Type::unsigned_integer;
      num.u = lex.significand;
      return num;
    }
    // -0 and magnitudes past the signed range are doubles.
    if (lex.significand != 0 && lex.significand <= uint64_t{1} << 63) {
      num.type = Number::Type::signed_integer;
      num.i = static_cast<int64_t>(0 - lex.significand);
      return num;
    }
  }
  std::string_view lexeme = text_.substr(start, pos_ - start);
  double d = 0;
  auto r = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), d);
  // An out-of-range result covers both too large and too small. is_large tells them apart: a
  // too-large value is a fault, and a too-small one becomes zero with the number's sign.
  if (r.ec == std::errc::result_out_of_range || (r.ec == std::errc() && std::isinf(d))) {
    if (is_large(lexeme)) return error_at("number out of range", pos_);
    d = lex.negative ? -0.0 : 0.0;
  } else if (r.ec != std::errc()) {
    return error_at("invalid number", pos_);
  }
  num.f = d;
  return num;
}

// Scalars are consumed as they are described. Arrays and objects are only peeked at and left
// unread.
Result<std::string> Reader::describe_next() {
  auto kind = peek();
  if (!kind) return Error{kind.error()};
  switch (*kind) {
    case Kind::null:
      if (auto st = expect_ident("ull"); !st) return Error{st.error()};
      return std::string("null");
    case Kind::boolean: {
      bool v = text_[pos_] == 't';
      if (auto st = expect_ident(v ? "rue" : "alse"); !st) return Error{st.error()};
      return std::string(v ? "boolean `true`" : "boolean `false`");
    }
    case Kind::number: {
      auto n = scan_number();
      if (!n) return Error{n.error()};
      return describe_number(*n);
    }
    case Kind::string: {
      ++pos_;
      std::string s;
      if (auto st = scan_string(&s); !st) return Error{st.error()};
      return describe_string(s);
    }
    case Kind::array: return std::string("sequence");
    case Kind::object: break;
  }
  return std::string("map");
}

// For example, a number 5 where a string was wanted gives "invalid type: integer `5`, expected "
// followed by `expected`. A syntax fault in the found value is answered instead.
Error Reader::type_error(std::string_view expected) {
  auto found = describe_next();
  if (!found) return Error{found.error()};
  return error(type_message(*found, expected));
}

Result<std::string> Reader::read_string(std::string_view expected) {
  auto kind = peek();
  if (!kind) return Error{kind.error()};
  if (*kind != Kind::string) return type_error(expected);
  ++pos_;
  std::string out;
  if (auto st = scan_string(&out); !st) return Error{st.error()};
  return out;
}

Result<Number> Reader::read_number(std::string_view expected) {
  auto kind = peek();
  if (!kind) return Error{kind.error()};
  if (*kind != Kind::number) return type_error(expected);
  return scan_number();
}

Result<int64_t> Reader::read_i64(std::string_view expected) {
  auto n = read_number(expected);
  if (!n) return Error{n.error()};
  switch (n->type) {
    case Number::Type::unsigned_integer:
      // An integer above INT64_MAX is the right type but out of range, so it is an "invalid
      // value". A float is an "invalid type".
      if (n->u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return error(value_message(describe_integer(n->u), expected));
      return static_cast<int64_t>(n->u);
    case Number::Type::signed_integer: return n->i;
    case Number::Type::floating: break;
  }
  return error(type_message(describe_float(n->f), expected));
}

Result<uint64_t> Reader::read_u64(std::string_view expected) {
  auto n = read_number(expected);
  if (!n) return Error{n.error()};
  switch (n->type) {
    case Number::Type::unsigned_integer: return n->u;
    // signed_integer holds only non-zero negatives, so any of them is out of range for u64.
    case Number::Type::signed_integer: return error(value_message(describe_integer(n->i), expected));
    case Number::Type::floating: break;
  }
  return error(type_message(describe_float(n->f), expected));
}

Result<uint32_t> Reader::read_u32(std::string_view expected) {
  auto n = read_u64(expected);
  if (!n) return Error{n.error()};
  if (*n > std::numeric_limits<uint32_t>::max()) return error(value_message(describe_integer(*n), expected));
  return static_cast<uint32_t>(*n);
}

Result<double> Reader::read_f64(std::string_view expected) {
  auto n = read_number(expected);
  if (!n) return Error{n.error()};
  switch (n->type) {
    // Integers are converted, and one above 2^53 may round to the nearest double.
    case Number::Type::unsigned_integer: return static_cast<double>(n->u);
    case Number::Type::signed_integer: return static_cast<double>(n->i);
    case Number::Type::floating: break;
  }
  return n->f;
}

Result<bool> Reader::read_bool(std::string_view expected) {
  auto kind = peek();
  if (!kind) return Error{kind.error()};
  if (*kind != Kind::boolean) return type_error(expected);
  bool v = text_[pos_] == 't';
  if (auto st = expect_ident(v ? "rue" : "alse"); !st) return Error{st.error()};
  return v;
}

Result<bool> Reader::take_null() {
  auto kind = peek();
  if (!kind) return Error{kind.error()};
  // On anything but null, nothing is consumed, so the caller can read the value next.
  if (*kind != Kind::null) return false;
  if (auto st = expect_ident("ull"); !st) return Error{st.error()};
  return true;
}

Result<std::optional<std::string>> Reader::read_optional_string(std::string_view expected) {
  auto null = take_null();
  if (!null) return Error{null.error()};
  if (*null) return std::optional<std::string>{};
  auto s = read_string(expected);
  if (!s) return Error{s.error()};
  return std::optional<std::string>(std::move(*s));
}

Result<std::optional<int64_t>> Reader::read_optional_i64(std::string_view expected) {
  auto null = take_null();
  if (!null) return Error{null.error()};
  if (*null) return std::optional<int64_t>{};
  auto v = read_i64(expected);
  if (!v) return Error{v.error()};
  return std::optional<int64_t>(*v);
}

Status Reader::enter() {
  // Checked before the bracket is consumed, so the fault points at it.
  if (depth_ >= kMaxDepth) return fault_here("recursion limit exceeded");
  ++pos_;
  ++depth_;
  // first_ is one flag, not one per level. It is right for the container just entered and is reset
  // on each close.
  first_ = true;
  return {};
}

Status Reader::begin_object(std::string_view expected) {
  auto kind = peek();
  if (!kind) return Error{kind.error()};
  if (*kind != Kind::object) return type_error(expected);
  return enter();
}

Status Reader::begin_array(std::string_view expected) {
  auto kind = peek();
  if (!kind) return Error{kind.error()};
  if (*kind != Kind::array) return type_error(expected);
  return enter();
}

Result<bool> Reader::next_key(std::string_view& key) {
  // The value after the previous key was never read. skip goes through peek, which consumes the
  // pending colon.
  if (pending_colon_) {
    // The caller left the previous member's value unread: pass over it.
    if (auto v = skip(); !v) return Error{v.error()};
  }
  if (!skip_ws()) return error_at(kEofObject, text_.size());
  char c = text_[pos_];
  if (c == '}') {
    // close_pos_ records where the closing bracket stood.
    close_pos_ = pos_++;
    --depth_;
    // After a close, the enclosing container has just had an element, so the next one needs a
    // comma.
    first_ = false;
    return false;
  }
  if (!first_) {
    if (c != ',') return fault_here("expected `,` or `}`");
    ++pos_;
    if (!skip_ws()) return error_at(kEofValue, text_.size());
    c = text_[pos_];
    if (c == '}') return fault_here("trailing comma");
  }
  first_ = false;
  if (c != '"') return fault_here("key must be a string");
  if (auto st = scan_key(key); !st) return Error{st.error()};
  // Tells peek to expect the colon before the member's value.
  pending_colon_ = true;
  return true;
}

// Unlike next_key, this does not pass over an unread element. The caller must read or skip each
// element first, or the next call meets a value where it expects "," or "]".
Result<bool> Reader::next_element() {
  if (!skip_ws()) return error_at(kEofList, text_.size());
  char c = text_[pos_];
  if (c == ']') {
    close_pos_ = pos_++;
    --depth_;
    first_ = false;
    return false;
  }
  if (first_) {
    first_ = false;
    return true;
  }
  if (c != ',') return fault_here("expected `,` or `]`");
  ++pos_;
  if (!skip_ws()) return error_at(kEofValue, text_.size());
  if (text_[pos_] == ']') return fault_here("trailing comma");
  return true;
}

// Closes an array the caller expects to end here. A comma gives "trailing comma" when "]" follows
// it, and "trailing characters" otherwise.
Status Reader::close_array() {
  if (!skip_ws()) return error_at(kEofList, text_.size());
  char c = text_[pos_];
  if (c == ']') {
    close_pos_ = pos_++;
    --depth_;
    first_ = false;
    return {};
  }
  if (c == ',') {
    ++pos_;
    if (skip_ws() && text_[pos_] == ']') return fault_here("trailing comma");
  }
  return fault_here("trailing characters");
}

Status Reader::finish() {
  if (skip_ws()) return fault_here("trailing characters");
  return {};
}

// Nesting is tracked in the string `open` rather than by recursion, so depth_ and kMaxDepth play
// no part here. The answer runs from the value's first byte to just past its last.
Result<std::string_view> Reader::skip() {
  auto kind = peek();
  if (!kind) return Error{kind.error()};
  const size_t start = pos_;
  const size_t n = text_.size();
  std::string open;  // the brackets of the containers being passed over
  for (;;) {
    // pos_ stands at the first byte of a value.
    bool closed_value = true;
    switch (text_[pos_]) {
      case '"':
        ++pos_;
        if (auto st = scan_string(nullptr); !st) return Error{st.error()};
        break;
      case 't':
        if (auto st = expect_ident("rue"); !st) return Error{st.error()};
        break;
      case 'f':
        if (auto st = expect_ident("alse"); !st) return Error{st.error()};
        break;
      case 'n':
        if (auto st = expect_ident("ull"); !st) return Error{st.error()};
        break;
      // An empty container is closed at once. A non-empty one is pushed, and the loop goes on to
      // its first value.
      case '[':
        ++pos_;
        if (!skip_ws()) return error_at(kEofList, n);
        if (text_[pos_] == ']') {
          ++pos_;
        } else {
          open.push_back('[');
          closed_value = false;
        }
        break;
      case '{':
        ++pos_;
        if (!skip_ws()) return error_at(kEofObject, n);
        if (text_[pos_] == '}') {
          ++pos_;
        } else {
          // The first key and its colon are read on entry, so the loop always lands on a value.
          if (text_[pos_] != '"') return fault_here("key must be a string");
          ++pos_;
          if (auto st = scan_string(nullptr); !st) return Error{st.error()};
          if (!skip_ws()) return error_at(kEofObject, n);
          if (text_[pos_] != ':') return fault_here("expected `:`");
          ++pos_;
          open.push_back('{');
          closed_value = false;
        }
        break;
      default:
        if (text_[pos_] == '-' || is_digit(text_[pos_])) {
          NumberLex lex;
          std::string_view fault = lex_number(text_, pos_, lex);
          if (!fault.empty()) return fault_here(fault);
        } else {
          return fault_here("expected value");
        }
    }
    // After a complete value: close what ends here, then find the next value.
    while (closed_value) {
      if (open.empty()) return text_.substr(start, pos_ - start);
      char top = open.back();
      char close = top == '[' ? ']' : '}';
      if (!skip_ws()) return error_at(top == '[' ? kEofList : kEofObject, n);
      char c = text_[pos_];
      if (c == close) {
        ++pos_;
        open.pop_back();
        continue;
      }
      if (c != ',') return fault_here(top == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
      ++pos_;
      if (!skip_ws()) return error_at(kEofValue, n);
      if (text_[pos_] == close) return fault_here("trailing comma");
      // In an object, the next key and its colon are read here, so the next turn starts at a
      // value.
      if (top == '{') {
        if (text_[pos_] != '"') return fault_here("key must be a string");
        ++pos_;
        if (auto st = scan_string(nullptr); !st) return Error{st.error()};
        if (!skip_ws()) return error_at(kEofObject, n);
        if (text_[pos_] != ':') return fault_here("expected `:`");
        ++pos_;
      }
      closed_value = false;
    }
    // Reached after a comma or after entering a container: move to the next value's first byte.
    if (!skip_ws()) return error_at(kEofValue, n);
  }
}

std::string describe_integer(uint64_t v) { return "integer `" + base::decimal(v) + "`"; }

std::string describe_integer(int64_t v) { return "integer `" + base::decimal(v) + "`"; }

std::string describe_float(double v) {
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, r.ptr);
  // Keep a float recognisable as one: "1.0", not "1".
  if (std::isfinite(v) && s.find_first_of(".e") == std::string::npos) s += ".0";
  return "floating point `" + s + "`";
}

std::string describe_number(const Number& n) {
  switch (n.type) {
    case Number::Type::unsigned_integer: return describe_integer(n.u);
    case Number::Type::signed_integer: return describe_integer(n.i);
    case Number::Type::floating: break;
  }
  return describe_float(n.f);
}

void append_quoted(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u{";
          if (c >> 4) out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 15]);
          out += "}";
        } else {
          out.push_back(ch);
        }
    }
  }
  out += '"';
}

std::string describe_string(std::string_view s) {
  std::string out = "string ";
  append_quoted(out, s);
  return out;
}

// Used when the value is of the wrong kind.
std::string type_message(std::string_view found, std::string_view expected) {
  std::string out = "invalid type: ";
  out += found;
  out += ", expected ";
  out += expected;
  return out;
}

// Used when the value is of the right kind but outside the range asked for.
std::string value_message(std::string_view found, std::string_view expected) {
  std::string out = "invalid value: ";
  out += found;
  out += ", expected ";
  out += expected;
  return out;
}

}  // namespace tavlo::json
