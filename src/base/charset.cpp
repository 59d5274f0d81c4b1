/*
 * Decodes bytes in any Encoding into UTF-8. The single-byte encodings share one path: a 128-entry
 * table of UTF-8 forms for bytes 0x80 to 0xFF is built once per encoding, from an ICU converter
 * plus kPatches or from the ISO-8859-16 table, and decoding copies ASCII runs and looks up every
 * other byte. UTF-16, UTF-32 and x-user-defined are decoded by loops here, UTF-8 by lossy_utf8,
 * and the multi-byte East Asian encodings by the cjk decoders. Labels are trimmed and lowercased,
 * then searched for in the sorted table of charset_labels.
 */
#include "base/charset.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>

#include "base/charset_cjk.h"
#include "base/charset_labels.h"
#include "base/utf8.h"

namespace tavlo::base {
namespace {

// Relies on utf32le being the last enumerator; an encoding added after it would fall outside
// kAbout and the per-encoding tables.
constexpr size_t kEncodings = static_cast<size_t>(Encoding::utf32le) + 1;

struct About {
  // The name encoding_name returns.
  std::string_view name;
  // A single-byte encoding: the ICU converter its table starts from (none
  // for ISO-8859-16, which ICU lacks).
  const char* converter;
  // When true, decode reads through the built table and never reaches its switch.
  bool single_byte;
};

// Rows must stand in the enum's order, because about indexes by the enum's value:
// Encoding::iso_8859_16 has value 14, and row 14 is "ISO-8859-16".
constexpr std::array<About, kEncodings> kAbout = {{
    {"UTF-8", "", false},
    {"IBM866", "ibm-866_P100-1995", true},
    {"ISO-8859-2", "ibm-912_P100-1995", true},
    {"ISO-8859-3", "ibm-913_P100-2000", true},
    {"ISO-8859-4", "ibm-914_P100-1995", true},
    {"ISO-8859-5", "ibm-915_P100-1995", true},
    {"ISO-8859-6", "ibm-1089_P100-1995", true},
    {"ISO-8859-7", "ibm-9005_X110-2007", true},
    {"ISO-8859-8", "ibm-5012_P100-1999", true},
    {"ISO-8859-8-I", "ibm-5012_P100-1999", true},
    {"ISO-8859-10", "iso-8859_10-1998", true},
    {"ISO-8859-13", "ibm-921_P100-1995", true},
    {"ISO-8859-14", "iso-8859_14-1998", true},
    {"ISO-8859-15", "ibm-923_P100-1998", true},
    {"ISO-8859-16", "", true},
    {"KOI8-R", "ibm-878_P100-1996", true},
    {"KOI8-U", "ibm-1168_P100-2002", true},
    {"macintosh", "macos-0_2-10.2", true},
    {"windows-874", "windows-874-2000", true},
    {"windows-1250", "ibm-5346_P100-1998", true},
    {"windows-1251", "ibm-5347_P100-1998", true},
    {"windows-1252", "ibm-5348_P100-1997", true},
    {"windows-1253", "ibm-5349_P100-1998", true},
    {"windows-1254", "ibm-5350_P100-1998", true},
    {"windows-1255", "ibm-9447_P100-2002", true},
    {"windows-1256", "ibm-9448_X100-2005", true},
    {"windows-1257", "ibm-9449_P100-2002", true},
    {"windows-1258", "ibm-5354_P100-1998", true},
    {"x-mac-cyrillic", "macos-7_3-10.2", true},
    {"GBK", "", false},
    {"gb18030", "", false},
    {"Big5", "", false},
    {"EUC-JP", "", false},
    {"ISO-2022-JP", "", false},
    {"Shift_JIS", "", false},
    {"EUC-KR", "", false},
    {"replacement", "", false},
    {"UTF-16BE", "", false},
    {"UTF-16LE", "", false},
    {"x-user-defined", "", false},
    {"UTF-32BE", "", false},
    {"UTF-32LE", "", false},
}};

const About& about(Encoding e) { return kAbout[static_cast<size_t>(e)]; }

// --- single-byte encodings ---

// Where the standard's table differs from the ICU converter it starts from
// (byte, code point; U+FFFD where the standard maps nothing). These are all
// the differences: every byte of every single-byte encoding was read both ways.
struct Patch {
  Encoding encoding;
  // At least 0x80 in every entry, since build_table stores the code point at byte - 0x80.
  unsigned char byte;
  char32_t code_point;
};

// Applied after ICU's reading, so an entry here wins over what the converter gives.
constexpr Patch kPatches[] = {
    // KOI8-U as browsers read it holds the two Belarusian letters of KOI8-RU.
    {Encoding::koi8_u, 0xAE, 0x045E},
    {Encoding::koi8_u, 0xBE, 0x040E},
    {Encoding::windows_1253, 0xAA, 0xFFFD},
    {Encoding::windows_1255, 0xCA, 0x05BA},
    // ICU gives these unassigned bytes code points of the private use area.
    {Encoding::windows_874, 0xDB, 0xFFFD},
    {Encoding::windows_874, 0xDC, 0xFFFD},
    {Encoding::windows_874, 0xDD, 0xFFFD},
    {Encoding::windows_874, 0xDE, 0xFFFD},
    {Encoding::windows_874, 0xFC, 0xFFFD},
    {Encoding::windows_874, 0xFD, 0xFFFD},
    {Encoding::windows_874, 0xFE, 0xFFFD},
    {Encoding::windows_874, 0xFF, 0xFFFD},
};

// ISO-8859-16 (no ICU converter of it): bytes 0xA0 to 0xFF; below 0xA0 every
// byte is its own code point.
constexpr std::array<char16_t, 96> kIso8859_16 = {
    0x00A0, 0x0104, 0x0105, 0x0141, 0x20AC, 0x201E, 0x0160, 0x00A7, 0x0161, 0x00A9, 0x0218, 0x00AB, 0x0179, 0x00AD,
    0x017A, 0x017B, 0x00B0, 0x00B1, 0x010C, 0x0142, 0x017D, 0x201D, 0x00B6, 0x00B7, 0x017E, 0x010D, 0x0219, 0x00BB,
    0x0152, 0x0153, 0x0178, 0x017C, 0x00C0, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0106, 0x00C6, 0x00C7, 0x00C8, 0x00C9,
    0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF, 0x0110, 0x0143, 0x00D2, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x015A,
    0x0170, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x0118, 0x021A, 0x00DF, 0x00E0, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x0107,
    0x00E6, 0x00E7, 0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x0111, 0x0144, 0x00F2, 0x00F3,
    0x00F4, 0x0151, 0x00F6, 0x015B, 0x0171, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x0119, 0x021B, 0x00FF,
};

// The UTF-8 form of each byte from 0x80 up (ASCII bytes are themselves).
struct SingleByteTable {
  // Indexed by byte - 0x80; the bytes are not terminated, so length says how many of the four to
  // copy.
  std::array<std::array<char, 4>, 128> utf8{};
  std::array<unsigned char, 128> length{};
};

// Lets unique_ptr close an ICU converter when it goes out of scope.
struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// What ICU's converter makes of the byte `b` alone; U+FFFD when nothing.
char32_t icu_single(UConverter* cnv, unsigned char b) {
  // Resetting first keeps state left by the previous byte from affecting this one.
  UErrorCode err = U_ZERO_ERROR;
  ucnv_resetToUnicode(cnv);
  const char* src = reinterpret_cast<const char*>(&b);
  UChar out[4];
  UChar* target = out;
  // flush is true, so a byte the converter holds as the start of a sequence ends as an error
  // rather than as pending input.
  ucnv_toUnicode(cnv, &target, out + 4, &src, src + 1, nullptr, true, &err);
  // Anything but exactly one UTF-16 unit counts as nothing: an error, no output, or two units.
  if (U_FAILURE(err) || target - out != 1) return kReplacement;
  return out[0];
}

// Reads all 128 high bytes one at a time, then applies the patches, then encodes each code point
// once as UTF-8.
SingleByteTable build_table(Encoding e) {
  std::array<char32_t, 128> cps{};
  if (e == Encoding::iso_8859_16) {
    // The first 32 entries, bytes 0x80 to 0x9F, map to themselves; byte 0xA4 is i = 36, so
    // kIso8859_16[4] gives U+20AC.
    for (size_t i = 0; i < 128; ++i) cps[i] = i < 32 ? 0x80 + i : kIso8859_16[i - 32];
  } else {
    UErrorCode err = U_ZERO_ERROR;
    Converter cnv(ucnv_open(about(e).converter, &err));
    // Substitution off: an unmapped byte is an error, not ICU's U+001A.
    if (cnv) ucnv_setToUCallBack(cnv.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    // If the converter cannot be opened or its callback cannot be set, every high byte becomes the
    // replacement, and only the patches stand out.
    for (size_t i = 0; i < 128; ++i)
      cps[i] = cnv && U_SUCCESS(err) ? icu_single(cnv.get(), static_cast<unsigned char>(0x80 + i)) : kReplacement;
  }
  for (const Patch& p : kPatches)
    if (p.encoding == e) cps[p.byte - 0x80] = p.code_point;
  SingleByteTable t;
  for (size_t i = 0; i < 128; ++i) {
    std::string s;
    append_utf8(s, cps[i]);
    // A code point never takes more than four UTF-8 bytes, so the copy fits the array.
    std::copy(s.begin(), s.end(), t.utf8[i].begin());
    t.length[i] = static_cast<unsigned char>(s.size());
  }
  return t;
}

const SingleByteTable& single_byte_table(Encoding e) {
  // One flag per encoding: threads may build different tables at once, and each table is built at
  // most once.
  static std::array<std::once_flag, kEncodings> once;
  static std::array<SingleByteTable, kEncodings> tables;
  const auto i = static_cast<size_t>(e);
  std::call_once(once[i], [&] { tables[i] = build_table(e); });
  // The table is static, so the reference stays valid for the rest of the program.
  return tables[i];
}

std::string decode_single_byte(std::string_view bytes, Encoding e) {
  const SingleByteTable& t = single_byte_table(e);
  std::string out;
  // A guess of one extra byte in four; high bytes mostly grow to two or three bytes.
  out.reserve(bytes.size() + bytes.size() / 4);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    size_t run = i;
    while (run < n && p[run] < 0x80) ++run;
    out.append(bytes.data() + i, run - i);
    for (i = run; i < n && p[i] >= 0x80; ++i) out.append(t.utf8[p[i] - 0x80].data(), t.length[p[i] - 0x80]);
  }
  return out;
}

// --- the encodings the program reads itself ---

std::string decode_x_user_defined(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    // Byte 0x80 + k becomes U+F780 + k; 0xFF gives U+F7FF, which takes three UTF-8 bytes.
    if (b < 0x80)
      out.push_back(c);
    else
      append_utf8(out, 0xF780 + (b - 0x80));
  }
  return out;
}

std::string decode_utf16(std::string_view bytes, bool big_endian) {
  std::string out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  char32_t lead = 0;  // a lead surrogate waiting for its trail
  size_t i = 0;
  // Stops before a single last byte, which the check after the loop reports.
  for (; i + 1 < n; i += 2) {
    const char32_t unit = big_endian ? (p[i] << 8 | p[i + 1]) : (p[i + 1] << 8 | p[i]);
    // A lead followed by anything but a trail writes one replacement, and the unit is then read
    // again as a new start.
    if (lead) {
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
        append_utf8(out, 0x10000 + ((lead - 0xD800) << 10) + (unit - 0xDC00));
        lead = 0;
        continue;
      }
      append_utf8(out, kReplacement);
      lead = 0;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF)
      lead = unit;
    else if (unit >= 0xDC00 && unit <= 0xDFFF)
      append_utf8(out, kReplacement);
    else
      append_utf8(out, unit);
  }
  // A lone lead surrogate and an odd last byte make one error together.
  if (lead || i < n) append_utf8(out, kReplacement);
  return out;
}

std::string decode_utf32(std::string_view bytes, bool big_endian) {
  std::string out;
  // ASCII text takes one output byte for every four input bytes, so half the size leaves room for
  // more.
  out.reserve(bytes.size() / 2);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  size_t i = 0;
  for (; i + 3 < n; i += 4) {
    const uint32_t v = big_endian
                           ? (uint32_t{p[i]} << 24 | uint32_t{p[i + 1]} << 16 | uint32_t{p[i + 2]} << 8 | p[i + 3])
                           : (uint32_t{p[i + 3]} << 24 | uint32_t{p[i + 2]} << 16 | uint32_t{p[i + 1]} << 8 | p[i]);
    // Values beyond U+10FFFF and surrogate values become the replacement instead of being encoded.
    append_utf8(out, v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF) ? kReplacement : static_cast<char32_t>(v));
  }
  // A last group of one to three bytes gives a single replacement.
  if (i < n) append_utf8(out, kReplacement);
  return out;
}

// The white space that is trimmed from labels, form feed included.
constexpr bool is_ascii_white_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

}  // namespace

std::optional<Encoding> encoding_for_label(std::string_view label) {
  while (!label.empty() && is_ascii_white_space(label.front())) label.remove_prefix(1);
  while (!label.empty() && is_ascii_white_space(label.back())) label.remove_suffix(1);
  // The empty and overlong cases are rejected before the label is copied.
  if (label.empty() || label.size() > 32) return std::nullopt;
  std::string lower(label);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const auto& labels = charset_labels::kLabels;
  // lower_bound needs kLabels sorted by label in ascending byte order, and only an exact match
  // below counts.
  auto it = std::lower_bound(labels.begin(), labels.end(), std::string_view(lower),
                             [](const charset_labels::Label& l, std::string_view v) { return l.label < v; });
  if (it == labels.end() || it->label != lower) return std::nullopt;
  return it->encoding;
}

std::string_view encoding_name(Encoding encoding) { return about(encoding).name; }

std::string decode(std::string_view bytes, Encoding encoding) {
  const About& a = about(encoding);
  if (a.single_byte) return decode_single_byte(bytes, encoding);
  switch (encoding) {
    case Encoding::utf8: return lossy_utf8(bytes);
    // Every non-empty input becomes a single U+FFFD, whatever its length; empty input stays empty.
    case Encoding::replacement: return bytes.empty() ? std::string() : std::string("\uFFFD");
    case Encoding::utf16be: return decode_utf16(bytes, true);
    case Encoding::utf16le: return decode_utf16(bytes, false);
    case Encoding::utf32be: return decode_utf32(bytes, true);
    case Encoding::utf32le: return decode_utf32(bytes, false);
    case Encoding::x_user_defined: return decode_x_user_defined(bytes);
    // GBK has no decoder of its own and is read as gb18030.
    case Encoding::gbk:
    case Encoding::gb18030: return cjk::decode_gb18030(bytes);
    case Encoding::big5: return cjk::decode_big5(bytes);
    case Encoding::euc_jp: return cjk::decode_euc_jp(bytes);
    case Encoding::iso_2022_jp: return cjk::decode_iso_2022_jp(bytes);
    case Encoding::shift_jis: return cjk::decode_shift_jis(bytes);
    case Encoding::euc_kr: return cjk::decode_euc_kr(bytes);
    default: return lossy_utf8(bytes);  // the single-byte encodings are read above
  }
}

}  // namespace tavlo::base
