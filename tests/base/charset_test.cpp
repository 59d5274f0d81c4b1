// Encodings named and read as browsers name and read them: every label of
// the Encoding Standard's table (tests/data/encoding/encodings.json), and a
// few characters of each encoding as its index maps them.

#include "base/charset.h"

#include <gtest/gtest.h>

#include <map>

#include "support/temp_dir.h"
#include "support/test_json.h"

namespace tavlo::base {
namespace {

std::string bytes(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// `bytes` read in the encoding `label` names; none for a label that names none.
std::optional<std::string> decode_labelled(std::string_view bytes, std::string_view label) {
  const std::optional<Encoding> e = encoding_for_label(label);
  if (!e) return std::nullopt;
  return decode(bytes, *e);
}

// The array under `key`, empty when there is none.
const std::vector<testing::JsonValue>& array_of(const testing::JsonValue& object, std::string_view key) {
  static const std::vector<testing::JsonValue> none;
  const testing::JsonValue* found = object.find(key);
  return found ? found->array : none;
}

// Every label of the table, with the name of the encoding it stands under.
std::vector<std::pair<std::string, std::string>> table_labels() {
  const testing::JsonValue table = testing::parse_test_json(testing::read_test_data("encoding/encodings.json"));
  std::vector<std::pair<std::string, std::string>> out;
  for (const testing::JsonValue& group : table.array) {
    for (const testing::JsonValue& encoding : array_of(group, "encodings")) {
      const testing::JsonValue* name = encoding.find("name");
      for (const testing::JsonValue& label : array_of(encoding, "labels"))
        out.emplace_back(label.string, name ? name->string : "");
    }
  }
  return out;
}

TEST(EncodingLabels, EveryLabelOfTheTableNamesItsEncoding) {
  const auto labels = table_labels();
  ASSERT_EQ(labels.size(), 228u);
  std::map<std::string, int> per_encoding;
  for (const auto& [label, name] : labels) {
    ++per_encoding[name];
    auto e = encoding_for_label(label);
    ASSERT_TRUE(e) << label;
    EXPECT_EQ(encoding_name(*e), name) << label;
    // ASCII white space around it and the case of its letters do not count.
    std::string upper = label;
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    EXPECT_EQ(encoding_for_label(" \t" + upper + "\r\n\f"), e) << label;
  }
  EXPECT_EQ(per_encoding.size(), 40u);
}

TEST(EncodingLabels, EveryEncodingReadsAsciiAsAscii) {
  const std::string ascii = "<?xml version=\"1.0\"?>\n<rss><title>Tom & Jerry ~ {x} \\ [1]</title></rss>\t";
  for (const auto& [label, name] : table_labels()) {
    const Encoding e = *encoding_for_label(label);
    if (e == Encoding::replacement) {
      EXPECT_EQ(decode(ascii, e), "\uFFFD") << label;
      EXPECT_EQ(decode("", e), "") << label;
    } else if (e == Encoding::utf16be || e == Encoding::utf16le) {
      std::string wide;
      for (char c : ascii) wide += e == Encoding::utf16be ? std::string{'\0', c} : std::string{c, '\0'};
      EXPECT_EQ(decode(wide, e), ascii) << label;
    } else {
      EXPECT_EQ(decode(ascii, e), ascii) << label;
    }
  }
}

TEST(EncodingLabels, NamesBrowsersDoNotKnowNameNothing) {
  for (const char* label : {"", "  ", "utf-32", "UTF-32LE", "ibm037", "ebcdic-cp-us", "latin-1", "iso-8859-1,swaplfnl",
                            "windows-1252x", "utf8 utf8", "mac-roman", "cp437", "hz"})
    EXPECT_FALSE(encoding_for_label(label)) << "[" << label << "]";
  EXPECT_EQ(decode_labelled("abc", "utf-32"), std::nullopt);
}

// A few characters of every encoding, as its index maps them (and as a
// browser's TextDecoder reads the same bytes).
TEST(EncodingDecode, FewCharactersOfEachEncoding) {
  struct Case {
    const char* label;
    const char* hex;
    const char* want;
  };
  const Case cases[] = {
      {"IBM866", "80a0e0f0fc", "\u0410\u0430\u0440\u0401\u2116"},
      {"ISO-8859-2", "a1b1c8e8ff", "\u0104\u0105\u010C\u010D\u02D9"},
      {"ISO-8859-3", "a1a6c5f8ff", "\u0126\u0124\u010A\u011D\u02D9"},
      {"ISO-8859-4", "a1a2bdf3fe", "\u0104\u0138\u014A\u0137\u016B"},
      {"ISO-8859-5", "a1b0d0f0ff", "\u0401\u0410\u0430\u2116\u045F"},
      {"ISO-8859-6", "acc1cae6f2", "\u060C\u0621\u062A\u0646\u0652"},
      {"ISO-8859-7", "a1b6c1e1fe", "\u2018\u0386\u0391\u03B1\u03CE"},
      {"ISO-8859-8", "aae0eafafe", "\u00D7\u05D0\u05DA\u05EA\u200F"},
      {"ISO-8859-8-I", "aae0eafafe", "\u00D7\u05D0\u05DA\u05EA\u200F"},
      {"ISO-8859-10", "a1a7bdf0ff", "\u0104\u00A7\u2015\u00F0\u0138"},
      {"ISO-8859-13", "a1a4b8e6ff", "\u201D\u00A4\u00F8\u0119\u2019"},
      {"ISO-8859-14", "a1a6b7d0fe", "\u1E02\u1E0A\u1E56\u0174\u0177"},
      {"ISO-8859-15", "a4a6bcbdbe", "\u20AC\u0160\u0152\u0153\u0178"},
      {"ISO-8859-16", "a4aaaedefe", "\u20AC\u0218\u017A\u021A\u021B"},
      {"KOI8-R", "80a3b3c1ff", "\u2500\u0451\u0401\u0430\u042A"},
      {"KOI8-U", "a4a6aebebd", "\u0454\u0456\u045E\u040E\u0490"},
      {"macintosh", "80a5c9d2f0", "\u00C4\u2022\u2026\u201C\uF8FF"},
      {"windows-874", "80a1ccdff9db", "\u20AC\u0E01\u0E2C\u0E3F\u0E59\uFFFD"},
      {"windows-1250", "8a8e9aa3b9", "\u0160\u017D\u0161\u0141\u0105"},
      {"windows-1251", "80a8c0e0ff", "\u0402\u0401\u0410\u0430\u044F"},
      {"windows-1252", "8093949681e9", "\u20AC\u201C\u201D\u2013\u0081\u00E9"},
      {"windows-1253", "80a2c1e1feaa", "\u20AC\u0386\u0391\u03B1\u03CE\uFFFD"},
      {"windows-1254", "9394d0ddfe", "\u201C\u201D\u011E\u0130\u015F"},
      {"windows-1255", "a4cae0eafa", "\u20AA\u05BA\u05D0\u05DA\u05EA"},
      {"windows-1256", "81a1c7e5ff", "\u067E\u060C\u0627\u0647\u06D2"},
      {"windows-1257", "a8b8c0e0ff", "\u00D8\u00F8\u0104\u0105\u02D9"},
      {"windows-1258", "80c3ccd2de", "\u20AC\u0102\u0300\u0309\u0303"},
      {"x-mac-cyrillic", "80a2dfff", "\u0410\u0490\u044F\u20AC"},
      {"GBK", "d6ece946bbf980a3a0", "\u6731\u9555\u57FA\u20AC\u3000"},
      {"gb18030", "d6ece94681308130813087399035f336", "\u6731\u9555\u0080\u00CB\U00011D16"},
      {"Big5", "a4a4a4e5fa5f88408862", "\u4E2D\u6587\u5029\u31C0\u00CA\u0304"},
      {"EUC-JP", "c6fccbdc8eb18fb0a1", "\u65E5\u672C\uFF71\u4E02"},
      {"ISO-2022-JP", "1b2442467c4b5c1b2842411b2849311b2842", "\u65E5\u672C\u0041\uFF71"},
      {"Shift_JIS", "93fa967b8260b15c80", "\u65E5\u672C\uFF21\uFF71\\\u0080"},
      {"EUC-KR", "c7d1b1db8c63", "\uD55C\uAE00\uB620"},
      {"UTF-16BE", "d83dde00004100", "\U0001F600A\uFFFD"},
      {"UTF-16LE", "3dd800de4100", "\U0001F600A"},
      {"x-user-defined", "4180ff", "A\uF780\uF7FF"},
      {"UTF-8", "e6bca2e5ad97", "\u6F22\u5B57"},
  };
  for (const Case& c : cases) {
    auto e = encoding_for_label(c.label);
    ASSERT_TRUE(e) << c.label;
    EXPECT_EQ(decode(bytes(c.hex), *e), c.want) << c.label;
  }
}

// Ill-formed input gives U+FFFD where the standard's decoders give it, and
// an ASCII byte after a broken lead is read again.
TEST(EncodingDecode, ErrorsAsBrowsersReadThem) {
  struct Case {
    const char* label;
    const char* hex;
    const char* want;
  };
  const Case cases[] = {
      {"GBK", "d6", "\uFFFD"},
      {"GBK", "d641", "\u8AE5"},  // a trail byte in the ASCII range belongs to the character
      {"GBK", "d60a", "\uFFFD\n"},
      {"GBK", "ff41", "\uFFFDA"},
      {"gb18030", "8130", "\uFFFD"},
      {"gb18030", "813041", "\uFFFD0A"},
      {"gb18030", "8431a439", "\uFFFF"},
      {"gb18030", "81308130", "\u0080"},
      {"gb18030", "8431a530", "\uFFFD"},  // past the last four-byte pointer of the first plane
      {"gb18030", "e3329a36", "\uFFFD"},  // past U+10FFFF
      {"Big5", "a441", "\u4E59"},
      {"Big5", "a480", "\uFFFD"},
      {"Big5", "8140", "\uFFFD@"},
      {"Big5", "a4", "\uFFFD"},
      {"EUC-KR", "8041", "\uFFFDA"},
      {"EUC-KR", "c9a1", "\uFFFD"},  // the user-defined area maps nothing
      {"Shift_JIS", "8120", "\uFFFD "},
      {"Shift_JIS", "f040", "\uE000"},  // the user-defined area maps to the private use area
      {"Shift_JIS", "a0fd", "\uFFFD\uFFFD"},
      {"EUC-JP", "8e41", "\uFFFDA"},
      {"EUC-JP", "8fa1", "\uFFFD"},
      {"EUC-JP", "8ff3a1", "\uFFFD"},
      {"ISO-2022-JP", "1b2442467c", "\u65E5"},
      {"ISO-2022-JP", "1b244246", "\uFFFD"},          // the input ends after a lead byte
      {"ISO-2022-JP", "1b2841", "\uFFFD(A"},          // an unknown escape is read as text
      {"ISO-2022-JP", "1b28421b2842", "\uFFFD"},      // two escapes with nothing between
      {"ISO-2022-JP", "1b284a5c7e", "\u00A5\u203E"},  // JIS-Roman
      {"ISO-2022-JP", "41e9", "A\uFFFD"},
      {"UTF-16LE", "00dc41", "\uFFFD\uFFFD"},
      {"UTF-16BE", "d800d800dc00", "\uFFFD\U00010000"},
      {"x-user-defined", "", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(decode(bytes(c.hex), *encoding_for_label(c.label)), c.want) << c.label << " " << c.hex;
}

TEST(EncodingDecode, Utf32FromItsMarksAlone) {
  EXPECT_EQ(encoding_name(Encoding::utf32be), "UTF-32BE");
  EXPECT_EQ(decode(bytes("0000feff0001f6000000003c"), Encoding::utf32be), "\uFEFF\U0001F600<");
  EXPECT_EQ(decode(bytes("fffe000000f60100"
                         "3c0000"),
                   Encoding::utf32le),
            "\uFEFF\U0001F600\uFFFD");
  EXPECT_EQ(decode(bytes("0011000000d80000"), Encoding::utf32be), "\uFFFD\uFFFD");
}

TEST(DecodeCharset, KnowsOnlyNamesOfEncodings) {
  EXPECT_EQ(decode_labelled("caf\xE9", "ISO_8859-1"), "caf\u00E9");
  EXPECT_EQ(decode_labelled("\x81", "windows-1252"), "\u0081");
  EXPECT_EQ(decode_labelled("a\x93", "Shift_JIS"), "a\uFFFD");  // cut in the middle of a character
  EXPECT_EQ(decode_labelled("\xA4", "iso-8859-15"), "\u20AC");
  EXPECT_EQ(decode_labelled("abc", "no-such-encoding"), std::nullopt);
  EXPECT_EQ(decode_labelled("abc", ""), std::nullopt);
  EXPECT_EQ(decode_labelled("abc", "UTF-8,swaplfnl"), std::nullopt);
  EXPECT_EQ(decode_labelled("", "UTF-16LE"), "");
  // A lone surrogate is not carried into UTF-8.
  EXPECT_EQ(decode_labelled(std::string("\x00\xD8\x41\x00", 4), "UTF-16LE"), "\uFFFDA");
}

}  // namespace
}  // namespace tavlo::base
