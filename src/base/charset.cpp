#include "base/charset.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <climits>
#include <memory>

namespace tavlo::base {
namespace {

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};

// Every unmappable sequence becomes U+FFFD, as in the lossy UTF-8 reading
// (ICU's own substitute is U+001A for some encodings).
void to_replacement(const void*, UConverterToUnicodeArgs* args, const char*, int32_t, UConverterCallbackReason reason,
                    UErrorCode* err) {
  if (reason > UCNV_IRREGULAR) return;  // reset, close or clone: nothing to write
  static const UChar kReplacement = 0xFFFD;
  *err = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, &kReplacement, 1, 0, err);
}

// A name as an encoding label is written: letters, digits and a few marks.
// Anything else (ICU reads ",option" suffixes, and "" as the default
// encoding) is no name at all.
bool plausible_name(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
              c == '.' || c == ':' || c == '+';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> decode_charset(std::string_view bytes, std::string_view name) {
  if (!plausible_name(name) || bytes.size() > INT32_MAX / 4) return std::nullopt;
  UErrorCode err = U_ZERO_ERROR;
  const std::string cname(name);
  std::unique_ptr<UConverter, ConverterCloser> cnv(ucnv_open(cname.c_str(), &err));
  if (U_FAILURE(err) || !cnv) return std::nullopt;
  // Text labelled Latin-1 or ASCII is, on the web, windows-1252 (its quotes
  // and dashes in the bytes Latin-1 gives to control characters), and is
  // read so, as browsers read it.
  const std::string_view canonical = ucnv_getName(cnv.get(), &err);
  if (canonical == "ISO-8859-1" || canonical == "US-ASCII") cnv.reset(ucnv_open("windows-1252", &err));
  if (U_FAILURE(err) || !cnv) return std::nullopt;
  ucnv_setToUCallBack(cnv.get(), to_replacement, nullptr, nullptr, nullptr, &err);
  if (U_FAILURE(err)) return std::nullopt;

  // Most text grows by less than half as UTF-8; a second pass gets the exact
  // room when it does not.
  std::string out(bytes.size() + bytes.size() / 2 + 16, '\0');
  const auto in_len = static_cast<int32_t>(bytes.size());
  int32_t n = ucnv_toAlgorithmic(UCNV_UTF8, cnv.get(), out.data(), static_cast<int32_t>(out.size()), bytes.data(),
                                 in_len, &err);
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    err = U_ZERO_ERROR;
    ucnv_resetToUnicode(cnv.get());
    out.assign(static_cast<size_t>(n), '\0');
    n = ucnv_toAlgorithmic(UCNV_UTF8, cnv.get(), out.data(), n, bytes.data(), in_len, &err);
  }
  if (U_FAILURE(err)) return std::nullopt;
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace tavlo::base
