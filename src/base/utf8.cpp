/*
 * Decodes UTF-8 one scalar at a time with WHATWG error handling, and builds checking, lossy repair
 * and counting on that decoder. Each ill-formed sequence comes back as U+FFFD, which callers tell
 * apart from a real U+FFFD by its bytes.
 */
#include "base/utf8.h"

namespace tavlo::base {

char32_t decode_utf8(std::string_view s, size_t& pos) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  unsigned char b0 = p[pos];
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  int need;
  char32_t cp;
  // Only the first continuation byte has narrowed bounds: E0 needs A0..BF (no overlong forms), ED
  // needs 80..9F (no surrogates), F0 needs 90..BF, and F4 needs 80..8F (nothing beyond U+10FFFF).
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // C0, C1, F5..FF and stray continuation bytes never start a sequence, so each is one error of
    // one byte.
    ++pos;
    return kReplacement;
  }
  size_t i = pos + 1;
  for (int k = 0; k < need; ++k, ++i) {
    // For E0 80 the second byte is below A0, so only E0 is consumed, and 80 is decoded next as its
    // own U+FFFD.
    if (i >= n || p[i] < lo || p[i] > hi) {
      pos = i;  // the maximal subpart ends before the offending byte
      return kReplacement;
    }
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  pos = i;
  return cp;
}

bool is_valid_utf8(std::string_view s) {
  size_t pos = 0;
  const size_t n = s.size();
  while (pos < n) {
    // Fast path over ASCII.
    if (static_cast<unsigned char>(s[pos]) < 0x80) {
      ++pos;
      continue;
    }
    size_t start = pos;
    char32_t c = decode_utf8(s, pos);
    // A decoded U+FFFD is an error unless it took exactly the three bytes EF BF BD of a real
    // replacement character.
    if (c == kReplacement && !(pos - start == 3 && s.compare(start, 3, "\xEF\xBF\xBD") == 0)) return false;
  }
  return true;
}

std::string lossy_utf8(std::string_view s) {
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  size_t pos = 0;
  while (pos < s.size()) {
    size_t start = pos;
    char32_t c = decode_utf8(s, pos);
    if (c == kReplacement)
      append_utf8(out, c);
    else
      out.append(s.data() + start, pos - start);
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

size_t count_scalars(std::string_view s) {
  size_t count = 0, pos = 0;
  while (pos < s.size()) {
    if (static_cast<unsigned char>(s[pos]) < 0x80)
      ++pos;
    else
      decode_utf8(s, pos);
    // Each ill-formed subpart counts as one, matching the single U+FFFD that lossy_utf8 writes for
    // it.
    ++count;
  }
  return count;
}

}  // namespace tavlo::base
