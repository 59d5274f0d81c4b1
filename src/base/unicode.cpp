#include "base/unicode.h"

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>

#include <memory>

#include "base/utf8.h"

namespace tavlo::base {
namespace {

struct CaseMapCloser {
  void operator()(UCaseMap* m) const { ucasemap_close(m); }
};

UCaseMap* root_case_map() {
  // A UCaseMap is not safe for concurrent use: one per thread.
  thread_local std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
    UErrorCode err = U_ZERO_ERROR;
    return std::unique_ptr<UCaseMap, CaseMapCloser>(ucasemap_open("", 0, &err));
  }();
  return map.get();
}

using Mapper = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

std::string map_case(std::string_view s, Mapper mapper) {
  if (s.empty()) return {};
  std::string in = lossy_utf8(s);  // ICU stops at ill-formed input
  std::string out(in.size() + in.size() / 2 + 8, '\0');
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = mapper(root_case_map(), out.data(), static_cast<int32_t>(out.size()), in.data(),
                     static_cast<int32_t>(in.size()), &err);
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<size_t>(n), '\0');
    err = U_ZERO_ERROR;
    n = mapper(root_case_map(), out.data(), n, in.data(), static_cast<int32_t>(in.size()), &err);
  }
  if (U_FAILURE(err)) return in;
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace

std::string to_lower(std::string_view s) {
  bool ascii = true;
  for (char c : s) ascii &= static_cast<unsigned char>(c) < 0x80;
  if (ascii) return ascii_lower(s);
  return map_case(s, ucasemap_utf8ToLower);
}

std::string to_upper(std::string_view s) { return map_case(s, ucasemap_utf8ToUpper); }

std::string upper_first(std::string_view s) {
  if (s.empty()) return {};
  size_t pos = 0;
  decode_utf8(s, pos);
  return to_upper(s.substr(0, pos)) + std::string(s.substr(pos));
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_white_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

bool is_alphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }

bool is_number(char32_t c) {
  int8_t t = u_charType(static_cast<UChar32>(c));
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

std::string_view trim(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    size_t next = begin;
    if (!is_white_space(decode_utf8(s, next))) break;
    begin = next;
  }
  // The end is found stepping back, so a long text costs only its tail. A
  // byte that is not a continuation byte starts a character in any reading,
  // so the step back finds the same characters the forward decoding does.
  size_t end = s.size();
  while (end > begin) {
    size_t start = end - 1;
    while (start > begin && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    size_t pos = start;
    if (!is_white_space(decode_utf8(s, pos)) || pos != end) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

}  // namespace tavlo::base
