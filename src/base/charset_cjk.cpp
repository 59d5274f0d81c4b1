#include "base/charset_cjk.h"

#include <unicode/ucnv.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/utf8.h"

namespace tavlo::base::cjk {
namespace {

// Code points by pointer, as the decoders below compute pointers; 0 where
// the table has none.
using Index = std::vector<char32_t>;

// Bytes (written as one number: 0x8FF3A1 for 8F F3 A1) whose code point
// differs from what ICU's converter reads from them; 0 where browsers map
// nothing. Each list is sorted.
struct Patch {
  std::uint32_t bytes;
  char32_t code_point;
};

constexpr bool is_private_use(char32_t c) { return (c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000; }

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};

// What ICU reads from exactly these bytes: one code point, or 0 for an error,
// several code points or bytes left over.
char32_t icu_one(UConverter* cnv, const unsigned char* bytes, size_t n) {
  UErrorCode err = U_ZERO_ERROR;
  ucnv_resetToUnicode(cnv);
  const char* src = reinterpret_cast<const char*>(bytes);
  const char* end = src + n;
  UChar out[4];
  UChar* target = out;
  ucnv_toUnicode(cnv, &target, out + 4, &src, end, nullptr, true, &err);
  if (U_FAILURE(err) || src != end) return 0;
  if (target - out == 1 && !U16_IS_SURROGATE(out[0])) return out[0];
  if (target - out == 2 && U16_IS_LEAD(out[0]) && U16_IS_TRAIL(out[1])) return U16_GET_SUPPLEMENTARY(out[0], out[1]);
  return 0;
}

struct IndexSource {
  const char* converter;
  std::span<const Patch> patches;
  // Browsers' table has no private-use code points where ICU's has some.
  bool drop_private_use = false;
};

// The table of `size` pointers, each read by ICU from the bytes `bytes_of`
// writes for it (none when it writes none), then mended.
template <typename BytesOf>
Index build_index(const IndexSource& source, size_t size, BytesOf bytes_of) {
  Index index(size, 0);
  UErrorCode err = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterCloser> cnv(ucnv_open(source.converter, &err));
  if (cnv) ucnv_setToUCallBack(cnv.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
  if (!cnv || U_FAILURE(err)) return index;
  unsigned char b[4];
  for (size_t p = 0; p < size; ++p) {
    const size_t n = bytes_of(p, b);
    if (!n) continue;
    char32_t cp = icu_one(cnv.get(), b, n);
    if (source.drop_private_use && is_private_use(cp)) cp = 0;
    std::uint32_t key = 0;
    for (size_t k = 0; k < n; ++k) key = key << 8 | b[k];
    auto hit = std::lower_bound(source.patches.begin(), source.patches.end(), key,
                                [](const Patch& patch, std::uint32_t v) { return patch.bytes < v; });
    if (hit != source.patches.end() && hit->bytes == key) cp = hit->code_point;
    index[p] = cp;
  }
  return index;
}

// Where browsers' tables differ from the ICU converters they are taken from,
// found by reading every sequence both ways (bench/charset_compare). The
// four-byte part of gb18030, EUC-KR (but for its private-use area),
// JIS X 0208 and Shift_JIS need no mending.

// gb18030 as revised in 2022: characters that had lived in the private use area.
constexpr Patch kGb18030Patches[] = {
    {0xA3A0, 0x3000}, {0xA6D9, 0xFE10}, {0xA6DA, 0xFE12}, {0xA6DB, 0xFE11}, {0xA6DC, 0xFE13},
    {0xA6DD, 0xFE14}, {0xA6DE, 0xFE15}, {0xA6DF, 0xFE16}, {0xA6EC, 0xFE17}, {0xA6ED, 0xFE18},
    {0xA6F3, 0xFE19}, {0xFE59, 0x9FB4}, {0xFE61, 0x9FB5}, {0xFE66, 0x9FB6}, {0xFE67, 0x9FB7},
    {0xFE6D, 0x9FB8}, {0xFE7E, 0x9FB9}, {0xFE90, 0x9FBA}, {0xFEA0, 0x9FBB},
};

// Big5: the HKSCS characters that ICU's table lacks or keeps in the private
// use area, the control pictures and a few others of the Big5-ETEN rows.
constexpr Patch kBig5Patches[] = {
    {0x87A4, 0x9F97}, {0x87AC, 0x9F96}, {0x8840, 0x31C0}, {0x8841, 0x31C1}, {0x8842, 0x31C2}, {0x8843, 0x31C3},
    {0x8844, 0x31C4}, {0x8846, 0x31C5}, {0x8849, 0x31C6}, {0x884A, 0x31C7}, {0x884D, 0x31C8}, {0x884F, 0x31C9},
    {0x8850, 0x31CA}, {0x8851, 0x31CB}, {0x8852, 0x31CC}, {0x8854, 0x31CD}, {0x8855, 0x31CE}, {0x88A9, 0x23DA},
    {0x88AA, 0x23DB}, {0x8C43, 0x9FA6}, {0x8C6D, 0x9FA7}, {0x8C74, 0x9FA8}, {0x8CB7, 0x9FA9}, {0x8CB9, 0x9FAA},
    {0x8CBB, 0x9FAB}, {0x8CC0, 0x9FAC}, {0x8CD7, 0x9FAD}, {0x8CD8, 0x9FAE}, {0x8CDA, 0x9FAF}, {0x8CED, 0x9FB2},
    {0x8D48, 0x9FB3}, {0x8E69, 0x7BB8}, {0x8E6F, 0x7C06}, {0x8E7E, 0x7CCE}, {0x8EAB, 0x7DD2}, {0x8EB4, 0x7E1D},
    {0x8ECD, 0x8005}, {0x8ED0, 0x8028}, {0x8F57, 0x83C1}, {0x8F69, 0x84A8}, {0x8F6E, 0x840F}, {0x8FCB, 0x89A6},
    {0x8FCC, 0x89A9}, {0x8FFE, 0x8D77}, {0x906D, 0x90FD}, {0x907A, 0x92B9}, {0x90DC, 0x975C}, {0x90F1, 0x97FF},
    {0x91BF, 0x9F16}, {0x9244, 0x8503}, {0x92AF, 0x5159}, {0x92B0, 0x515B}, {0x92B1, 0x515D}, {0x92B2, 0x515E},
    {0x92C8, 0x936E}, {0x92D1, 0x7479}, {0x9447, 0x6D67}, {0x94CA, 0x799B}, {0x95D9, 0x9097}, {0x9644, 0x975D},
    {0x96ED, 0x701E}, {0x96FC, 0x5B28}, {0x9B76, 0x7201}, {0x9B78, 0x77D7}, {0x9B7B, 0x7E87}, {0x9BC6, 0x99D6},
    {0x9BDE, 0x91D4}, {0x9BEC, 0x60DE}, {0x9BF6, 0x6FB6}, {0x9C42, 0x8F36}, {0x9C53, 0x4FBB}, {0x9C62, 0x71DF},
    {0x9C68, 0x9104}, {0x9C6B, 0x9DF0}, {0x9C77, 0x83CF}, {0x9CBC, 0x5C10}, {0x9CBD, 0x79E3}, {0x9CD0, 0x5A67},
    {0x9D57, 0x8F0B}, {0x9D5A, 0x7B51}, {0x9DC4, 0x62D0}, {0x9EA9, 0x6062}, {0x9EEF, 0x75F9}, {0x9EFD, 0x6C4A},
    {0x9F60, 0x9B2E}, {0x9F66, 0x9F17}, {0x9FCB, 0x50ED}, {0x9FD8, 0x5F0C}, {0xA063, 0x880F}, {0xA077, 0x62CE},
    {0xA0D5, 0x7468}, {0xA0DF, 0x7162}, {0xA0E4, 0x7250}, {0xA3C0, 0x2400}, {0xA3C1, 0x2401}, {0xA3C2, 0x2402},
    {0xA3C3, 0x2403}, {0xA3C4, 0x2404}, {0xA3C5, 0x2405}, {0xA3C6, 0x2406}, {0xA3C7, 0x2407}, {0xA3C8, 0x2408},
    {0xA3C9, 0x2409}, {0xA3CA, 0x240A}, {0xA3CB, 0x240B}, {0xA3CC, 0x240C}, {0xA3CD, 0x240D}, {0xA3CE, 0x240E},
    {0xA3CF, 0x240F}, {0xA3D0, 0x2410}, {0xA3D1, 0x2411}, {0xA3D2, 0x2412}, {0xA3D3, 0x2413}, {0xA3D4, 0x2414},
    {0xA3D5, 0x2415}, {0xA3D6, 0x2416}, {0xA3D7, 0x2417}, {0xA3D8, 0x2418}, {0xA3D9, 0x2419}, {0xA3DA, 0x241A},
    {0xA3DB, 0x241B}, {0xA3DC, 0x241C}, {0xA3DD, 0x241D}, {0xA3DE, 0x241E}, {0xA3DF, 0x241F}, {0xA3E0, 0x2421},
    {0xC6CF, 0x5EF4}, {0xC6D3, 0x65E0}, {0xC6D5, 0x7676}, {0xC6D7, 0x96B6}, {0xC6DE, 0x3003}, {0xC6DF, 0x4EDD},
    {0xC879, 0x31CF}, {0xC8A1, 0x9FB0}, {0xC8A3, 0x9FB1}, {0xFA5F, 0x5029}, {0xFA66, 0x507D}, {0xFABD, 0x5305},
    {0xFAC5, 0x5344}, {0xFAD5, 0x537F}, {0xFB48, 0x5605}, {0xFBB8, 0x5A77}, {0xFBF3, 0x5E75}, {0xFBF9, 0x5ED0},
    {0xFC4F, 0x5F58}, {0xFC6C, 0x60A4}, {0xFCB9, 0x6490}, {0xFCE2, 0x6674}, {0xFCF1, 0x675E}, {0xFDB7, 0x6C9C},
    {0xFDB8, 0x6E1D}, {0xFDBB, 0x6E2F}, {0xFDF1, 0x716E}, {0xFE52, 0x732A}, {0xFE6F, 0x745C}, {0xFEAA, 0x74E9},
    {0xFEDD, 0x7809},
};

// JIS X 0212: the IBM extension row that ICU adds.
constexpr Patch kJis0212Patches[] = {
    {0x8FF3A1, 0}, {0x8FF3A2, 0}, {0x8FF3A3, 0}, {0x8FF3A4, 0}, {0x8FF3A5, 0}, {0x8FF3A6, 0}, {0x8FF3A7, 0},
    {0x8FF3A8, 0}, {0x8FF3A9, 0}, {0x8FF3AA, 0}, {0x8FF3AB, 0}, {0x8FF3AC, 0}, {0x8FF3AD, 0}, {0x8FF3AE, 0},
    {0x8FF3AF, 0}, {0x8FF3B0, 0}, {0x8FF3B1, 0}, {0x8FF3B2, 0}, {0x8FF3B3, 0}, {0x8FF3B4, 0}, {0x8FF3B7, 0},
};

constexpr unsigned char byte(size_t v) { return static_cast<unsigned char>(v); }

// Two-byte GBK and gb18030: lead 0x81 to 0xFE, trail 0x40 to 0x7E and 0x80 to 0xFE.
const Index& gb18030_index() {
  static const Index index =
      build_index(IndexSource{"gb18030", kGb18030Patches}, 126 * 190, [](size_t p, unsigned char* b) {
        const size_t t = p % 190;
        b[0] = byte(0x81 + p / 190);
        b[1] = byte(t < 0x3F ? 0x40 + t : 0x41 + t);
        return size_t{2};
      });
  return index;
}

// Four-byte gb18030 below U+10000 (pointers 0 to 39419).
const Index& gb18030_four_byte_index() {
  static const Index index = build_index(IndexSource{"gb18030", {}}, 39420, [](size_t p, unsigned char* b) {
    b[0] = byte(0x81 + p / 12600);
    b[1] = byte(0x30 + p / 1260 % 10);
    b[2] = byte(0x81 + p / 10 % 126);
    b[3] = byte(0x30 + p % 10);
    return size_t{4};
  });
  return index;
}

// Big5: lead 0x81 to 0xFE, trail 0x40 to 0x7E and 0xA1 to 0xFE.
const Index& big5_index() {
  static const Index index =
      build_index(IndexSource{"ibm-1375_P100-2008", kBig5Patches, true}, 126 * 157, [](size_t p, unsigned char* b) {
        const size_t t = p % 157;
        b[0] = byte(0x81 + p / 157);
        b[1] = byte(t < 0x3F ? 0x40 + t : 0x62 + t);
        return size_t{2};
      });
  return index;
}

// EUC-KR (windows-949): lead 0x81 to 0xFE, trail 0x41 to 0xFE.
const Index& euc_kr_index() {
  static const Index index =
      build_index(IndexSource{"windows-949-2000", {}, true}, 126 * 190, [](size_t p, unsigned char* b) {
        b[0] = byte(0x81 + p / 190);
        b[1] = byte(0x41 + p % 190);
        return size_t{2};
      });
  return index;
}

// JIS X 0208 with the NEC and IBM extensions, by Shift_JIS pointer (94
// cells to a row, two rows to a Shift_JIS lead byte). Pointers 8836 to
// 10715 are the user-defined area, computed, not looked up.
constexpr size_t kEudcFirst = 8836, kEudcLast = 10715;
const Index& jis0208_index() {
  static const Index index =
      build_index(IndexSource{"ibm-943_P15A-2003", {}}, 60 * 188, [](size_t p, unsigned char* b) {
        if (p >= kEudcFirst && p <= kEudcLast) return size_t{0};
        const size_t lead = p / 188, t = p % 188;
        b[0] = byte(lead < 0x1F ? 0x81 + lead : 0xC1 + lead);
        b[1] = byte(t < 0x3F ? 0x40 + t : 0x41 + t);
        return size_t{2};
      });
  return index;
}

// JIS X 0212, read in EUC-JP after 0x8F.
const Index& jis0212_index() {
  static const Index index =
      build_index(IndexSource{"euc-jp-2007", kJis0212Patches}, 94 * 94, [](size_t p, unsigned char* b) {
        b[0] = 0x8F;
        b[1] = byte(0xA1 + p / 94);
        b[2] = byte(0xA1 + p % 94);
        return size_t{3};
      });
  return index;
}

constexpr char32_t kFFFD = 0xFFFD;

// append_utf8, kept in line: these decoders write one call per character.
inline void append_utf8(std::string& out, char32_t c) {
  if (c < 0x800 || c > 0xFFFF) return base::append_utf8(out, c);
  const char b[3] = {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                     static_cast<char>(0x80 | (c & 0x3F))};
  out.append(b, 3);
}

// The run of ASCII bytes from `i`, copied; `i` moves past it.
void copy_ascii(const unsigned char* p, size_t n, size_t& i, std::string& out) {
  const size_t from = i;
  while (i < n && p[i] < 0x80) ++i;
  out.append(reinterpret_cast<const char*>(p) + from, i - from);
}

std::string start(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  return out;
}

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Four-byte gb18030 pointers to code points.
char32_t gb18030_ranges(std::uint32_t pointer) {
  if ((pointer > 39419 && pointer < 189000) || pointer > 1237575) return 0;
  if (pointer >= 189000) return 0x10000 + (pointer - 189000);
  return gb18030_four_byte_index()[pointer];
}

}  // namespace

std::string decode_gb18030(std::string_view s) {
  const Index& two = gb18030_index();
  std::string out = start(s);
  const unsigned char* p = bytes_of(s);
  const size_t n = s.size();
  for (size_t i = 0; i < n;) {
    const unsigned char b = p[i];
    if (b < 0x80) {
      copy_ascii(p, n, i, out);
      continue;
    }
    if (b == 0x80 || b == 0xFF) {
      append_utf8(out, b == 0x80 ? 0x20AC : kFFFD);
      ++i;
      continue;
    }
    if (i + 1 >= n) {  // the input ends after a lead byte: one error
      append_utf8(out, kFFFD);
      break;
    }
    const unsigned char b2 = p[i + 1];
    if (b2 >= 0x30 && b2 <= 0x39) {
      // A four-byte sequence; a wrong third or fourth byte gives an error
      // and the bytes after the first are read again.
      if (i + 2 >= n || i + 3 >= n) {
        const bool third_ok = i + 2 >= n || (p[i + 2] >= 0x81 && p[i + 2] <= 0xFE);
        append_utf8(out, kFFFD);
        if (third_ok) break;
        ++i;
        continue;
      }
      const unsigned char b3 = p[i + 2], b4 = p[i + 3];
      if (b3 < 0x81 || b3 > 0xFE || b4 < 0x30 || b4 > 0x39) {
        append_utf8(out, kFFFD);
        ++i;
        continue;
      }
      const std::uint32_t pointer = ((((b - 0x81u) * 10 + (b2 - 0x30u)) * 126 + (b3 - 0x81u)) * 10) + (b4 - 0x30u);
      const char32_t cp = gb18030_ranges(pointer);
      append_utf8(out, cp ? cp : kFFFD);
      i += 4;
      continue;
    }
    char32_t cp = 0;
    if ((b2 >= 0x40 && b2 <= 0x7E) || (b2 >= 0x80 && b2 <= 0xFE))
      cp = two[(b - 0x81u) * 190 + (b2 - (b2 < 0x7F ? 0x40u : 0x41u))];
    append_utf8(out, cp ? cp : kFFFD);
    // After an error an ASCII byte is read again.
    i += cp || b2 >= 0x80 ? 2 : 1;
  }
  return out;
}

std::string decode_big5(std::string_view s) {
  const Index& index = big5_index();
  std::string out = start(s);
  const unsigned char* p = bytes_of(s);
  const size_t n = s.size();
  for (size_t i = 0; i < n;) {
    const unsigned char b = p[i];
    if (b < 0x80) {
      copy_ascii(p, n, i, out);
      continue;
    }
    if (b == 0x80 || b == 0xFF || i + 1 >= n) {
      append_utf8(out, kFFFD);
      ++i;
      continue;
    }
    const unsigned char b2 = p[i + 1];
    char32_t cp = 0;
    if ((b2 >= 0x40 && b2 <= 0x7E) || (b2 >= 0xA1 && b2 <= 0xFE)) {
      const std::uint32_t pointer = (b - 0x81u) * 157 + (b2 - (b2 < 0x7F ? 0x40u : 0x62u));
      // Four pointers stand for a letter with a combining mark.
      if (pointer == 1133 || pointer == 1135 || pointer == 1164 || pointer == 1166) {
        append_utf8(out, pointer < 1164 ? 0x00CA : 0x00EA);
        append_utf8(out, pointer == 1133 || pointer == 1164 ? 0x0304 : 0x030C);
        i += 2;
        continue;
      }
      cp = index[pointer];
    }
    append_utf8(out, cp ? cp : kFFFD);
    i += cp || b2 >= 0x80 ? 2 : 1;
  }
  return out;
}

std::string decode_euc_kr(std::string_view s) {
  const Index& index = euc_kr_index();
  std::string out = start(s);
  const unsigned char* p = bytes_of(s);
  const size_t n = s.size();
  for (size_t i = 0; i < n;) {
    const unsigned char b = p[i];
    if (b < 0x80) {
      copy_ascii(p, n, i, out);
      continue;
    }
    if (b == 0x80 || b == 0xFF || i + 1 >= n) {
      append_utf8(out, kFFFD);
      ++i;
      continue;
    }
    const unsigned char b2 = p[i + 1];
    const char32_t cp = b2 >= 0x41 && b2 <= 0xFE ? index[(b - 0x81u) * 190 + (b2 - 0x41u)] : 0;
    append_utf8(out, cp ? cp : kFFFD);
    i += cp || b2 >= 0x80 ? 2 : 1;
  }
  return out;
}

std::string decode_shift_jis(std::string_view s) {
  const Index& index = jis0208_index();
  std::string out = start(s);
  const unsigned char* p = bytes_of(s);
  const size_t n = s.size();
  for (size_t i = 0; i < n;) {
    const unsigned char b = p[i];
    if (b < 0x80) {
      copy_ascii(p, n, i, out);
      continue;
    }
    if (b == 0x80 || (b >= 0xA1 && b <= 0xDF)) {
      append_utf8(out, b == 0x80 ? 0x80 : 0xFF61 - 0xA1 + b);  // half-width katakana
      ++i;
      continue;
    }
    if (b == 0xA0 || b >= 0xFD || i + 1 >= n) {
      append_utf8(out, kFFFD);
      ++i;
      continue;
    }
    const unsigned char b2 = p[i + 1];
    char32_t cp = 0;
    if ((b2 >= 0x40 && b2 <= 0x7E) || (b2 >= 0x80 && b2 <= 0xFC)) {
      const std::uint32_t pointer = (b - (b < 0xA0 ? 0x81u : 0xC1u)) * 188 + (b2 - (b2 < 0x7F ? 0x40u : 0x41u));
      cp = pointer >= kEudcFirst && pointer <= kEudcLast ? 0xE000 - kEudcFirst + pointer : index[pointer];
    }
    append_utf8(out, cp ? cp : kFFFD);
    i += cp || b2 >= 0x80 ? 2 : 1;
  }
  return out;
}

std::string decode_euc_jp(std::string_view s) {
  const Index& jis0208 = jis0208_index();
  std::string out = start(s);
  const unsigned char* p = bytes_of(s);
  const size_t n = s.size();
  auto in_a1_fe = [](unsigned char c) { return c >= 0xA1 && c <= 0xFE; };
  for (size_t i = 0; i < n;) {
    const unsigned char b = p[i];
    if (b < 0x80) {
      copy_ascii(p, n, i, out);
      continue;
    }
    if (!(b == 0x8E || b == 0x8F || in_a1_fe(b)) || i + 1 >= n) {
      append_utf8(out, kFFFD);
      ++i;
      continue;
    }
    const unsigned char b2 = p[i + 1];
    if (b == 0x8E && b2 >= 0xA1 && b2 <= 0xDF) {  // half-width katakana
      append_utf8(out, 0xFF61 - 0xA1 + b2);
      i += 2;
      continue;
    }
    if (b == 0x8F && in_a1_fe(b2)) {  // JIS X 0212, three bytes
      if (i + 2 >= n) {
        append_utf8(out, kFFFD);
        break;
      }
      const unsigned char b3 = p[i + 2];
      const char32_t cp = in_a1_fe(b3) ? jis0212_index()[(b2 - 0xA1u) * 94 + (b3 - 0xA1u)] : 0;
      append_utf8(out, cp ? cp : kFFFD);
      i += cp || b3 >= 0x80 ? 3 : 2;
      continue;
    }
    const char32_t cp = in_a1_fe(b) && in_a1_fe(b2) ? jis0208[(b - 0xA1u) * 94 + (b2 - 0xA1u)] : 0;
    append_utf8(out, cp ? cp : kFFFD);
    i += cp || b2 >= 0x80 ? 2 : 1;
  }
  return out;
}

std::string decode_iso_2022_jp(std::string_view s) {
  enum class State { ascii, roman, katakana, lead, trail, escape_start, escape };
  const Index& jis0208 = jis0208_index();
  std::string out = start(s);
  const unsigned char* p = bytes_of(s);
  const size_t n = s.size();
  State state = State::ascii, output_state = State::ascii;
  unsigned char lead = 0;
  bool output_flag = false;
  auto emit = [&](char32_t cp) {
    output_flag = false;
    append_utf8(out, cp);
  };
  // i == n stands for the end of the input, which some states still read.
  for (size_t i = 0; i <= n;) {
    const bool end = i == n;
    const unsigned char b = end ? 0 : p[i];
    switch (state) {
      case State::ascii:
      case State::roman:
      case State::katakana:
      case State::lead:
        if (end) return out;
        ++i;
        if (b == 0x1B) {
          state = State::escape_start;
        } else if (state == State::ascii) {
          emit(b < 0x80 && b != 0x0E && b != 0x0F ? b : kFFFD);
        } else if (state == State::roman) {
          emit(b == 0x5C ? 0xA5 : b == 0x7E ? 0x203E : b < 0x80 && b != 0x0E && b != 0x0F ? b : kFFFD);
        } else if (state == State::katakana) {
          emit(b >= 0x21 && b <= 0x5F ? 0xFF61 - 0x21 + b : kFFFD);
        } else if (b >= 0x21 && b <= 0x7E) {
          output_flag = false;
          lead = b;
          state = State::trail;
        } else {
          emit(kFFFD);
        }
        break;
      case State::trail:
        state = State::lead;
        if (end) {
          emit(kFFFD);
          return out;
        }
        ++i;
        if (b == 0x1B) {
          state = State::escape_start;
          append_utf8(out, kFFFD);
        } else if (b >= 0x21 && b <= 0x7E) {
          const char32_t cp = jis0208[(lead - 0x21u) * 94 + (b - 0x21u)];
          append_utf8(out, cp ? cp : kFFFD);
        } else {
          append_utf8(out, kFFFD);
        }
        break;
      case State::escape_start:
        if (!end && (b == 0x24 || b == 0x28)) {
          lead = b;
          state = State::escape;
          ++i;
        } else {
          // The byte is read again in the state before the escape.
          emit(kFFFD);
          state = output_state;
        }
        break;
      case State::escape: {
        std::optional<State> next;
        if (!end && lead == 0x28 && b == 0x42)
          next = State::ascii;
        else if (!end && lead == 0x28 && b == 0x4A)
          next = State::roman;
        else if (!end && lead == 0x28 && b == 0x49)
          next = State::katakana;
        else if (!end && lead == 0x24 && (b == 0x40 || b == 0x42))
          next = State::lead;
        if (next) {
          ++i;
          state = output_state = *next;
          // Two escapes with nothing between them are an error.
          if (output_flag) append_utf8(out, kFFFD);
          output_flag = true;
        } else {
          // The lead and this byte are read again.
          --i;
          emit(kFFFD);
          state = output_state;
        }
        break;
      }
    }
  }
  return out;
}

}  // namespace tavlo::base::cjk
