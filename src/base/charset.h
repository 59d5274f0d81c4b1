#pragma once
// Text in a character encoding to UTF-8. Encodings are named and read as web
// browsers name and read them: every label of the Encoding Standard's table
// (and no other) names one of its encodings, and each is decoded as that
// standard defines it; UTF-32, which XML also knows, is read from its marks.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavlo::base {

enum class Encoding : std::uint8_t {
  utf8,
  ibm866,
  iso_8859_2,
  iso_8859_3,
  iso_8859_4,
  iso_8859_5,
  iso_8859_6,
  iso_8859_7,
  iso_8859_8,
  iso_8859_8_i,
  iso_8859_10,
  iso_8859_13,
  iso_8859_14,
  iso_8859_15,
  iso_8859_16,
  koi8_r,
  koi8_u,
  macintosh,
  windows_874,
  windows_1250,
  windows_1251,
  windows_1252,
  windows_1253,
  windows_1254,
  windows_1255,
  windows_1256,
  windows_1257,
  windows_1258,
  x_mac_cyrillic,
  gbk,
  gb18030,
  big5,
  euc_jp,
  iso_2022_jp,
  shift_jis,
  euc_kr,
  replacement,
  utf16be,
  utf16le,
  x_user_defined,
  // Not named by any label: found only from the bytes themselves.
  utf32be,
  utf32le,
};

// The encoding `label` names: ASCII white space at either end is ignored, and
// so is the letter case of ASCII letters. None for a label browsers do not know.
std::optional<Encoding> encoding_for_label(std::string_view label);

// The encoding's name ("windows-1252", "GBK", "UTF-32LE").
std::string_view encoding_name(Encoding encoding);

// `bytes` read in `encoding`, as UTF-8. Whatever the encoding cannot map
// becomes U+FFFD; a byte-order mark the encoding reads as a character stays
// as U+FEFF. The replacement encoding reads any bytes as one U+FFFD.
std::string decode(std::string_view bytes, Encoding encoding);

}  // namespace tavlo::base
