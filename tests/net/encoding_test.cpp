// Reading a body in the encoding it declares: the byte-order mark, the
// server's charset, the XML declaration, in that order.

#include "net/encoding.h"

#include <gtest/gtest.h>

namespace tavlo::net {
namespace {

// Checks decode_body, which reads a fetched body as UTF-8 from its bytes and Content-Type, along
// with content_type_charset and declared_xml_encoding. content_type_charset takes the charset
// parameter, and declared_xml_encoding takes the encoding of a leading XML declaration. The cases
// fix an order of precedence. A byte-order mark or XML's UTF-16 and UTF-32 first bytes decide
// first, then a server charset the decoder knows, then the declaration. Last comes a UTF-8 reading
// that turns ill-formed bytes into U+FFFD. Labels are read as browsers read them, and a server's
// UTF-8 gives way to a declaration when the body is not mostly UTF-8.
TEST(DecodeBody, WhichDeclarationCounts) {
  // The declaration is plain ASCII, so it reads the same under any single-byte label, and only the
  // byte after it tells which encoding won.
  const std::string decl = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>";
  struct Case {
    const char* what;
    std::string body;
    const char* content_type;
    std::string want;
  };
  // A mark is kept as U+FEFF at the front of the result. A UTF-8 label, an empty name or a name
  // with an ICU option suffix leaves the lossy UTF-8 reading, and us-ascii is widened to
  // windows-1252.
  const Case cases[] = {
      {"plain UTF-8", "caf\xC3\xA9", "text/xml", "caf\xC3\xA9"},
      {"ill-formed UTF-8", "caf\xE9", "", "caf\uFFFD"},
      {"a UTF-8 label takes the lossy reading", "caf\xE9", "text/xml; charset=UTF-8", "caf\uFFFD"},
      {"the server's charset", "caf\xE9", "text/plain; charset=latin1", "caf\u00E9"},
      {"the server over the declaration", decl + "\xE9", "text/xml; charset=windows-1251", decl + "\u0439"},
      {"an unknown server charset gives way to the declaration", decl + "\xE9", "text/xml; charset=klingon",
       decl + "\u00E9"},
      {"the mark over the server", "\xEF\xBB\xBF\xC3\xA9", "text/xml; charset=ISO-8859-1", "\uFEFF\u00E9"},
      {"UTF-16 big-endian by its mark", std::string("\xFE\xFF\0<\0a\0/\0>", 10), "", "\uFEFF<a/>"},
      {"UTF-16 little-endian by its mark", std::string("\xFF\xFE\xE9\0", 4), "", "\uFEFF\u00E9"},
      {"a double-byte encoding", "\x93\xFA\x96\x7B", "text/plain; charset=Shift_JIS", "\u65E5\u672C"},
      {"ASCII is read as windows-1252 too", "\x93q\x94", "text/plain; charset=us-ascii", "\u201Cq\u201D"},
      // A declaration readable as ASCII shows the body is not UTF-16, whoever says so.
      {"a UTF-16 declaration on an ASCII body", "<?xml version='1.0' encoding='UTF-16'?><a>\xE9</a>", "",
       "<?xml version='1.0' encoding='UTF-16'?><a>\uFFFD</a>"},
      {"a UTF-16 charset on an ASCII declaration", decl + "\xE9", "text/xml; charset=utf-16", decl + "\u00E9"},
      {"a UTF-16 charset on a body without a declaration", std::string("<\0a\0/\0>\0", 8),
       "text/xml; charset=UTF-16LE", "<a/>"},
      {"ICU options are no part of a name", "caf\xE9", "text/plain; charset=\"iso-8859-1,swaplfnl\"", "caf\uFFFD"},
      {"an empty name", "caf\xE9", "text/plain; charset=\"\"", "caf\uFFFD"},
  };
  // c.what names the case that failed.
  for (const auto& c : cases) EXPECT_EQ(decode_body(c.body, c.content_type), c.want) << c.what;
}

TEST(DecodeBody, DeclarationsAsWritten) {
  // The parameter name ignores case, blanks around it and its value are dropped, quotes are
  // stripped and other parameters are skipped. An empty value and a missing one both give "".
  const std::pair<const char*, const char*> types[] = {
      {"text/xml; charset=ISO-8859-1", "ISO-8859-1"},
      {"text/xml;charset=\"koi8-r\"", "koi8-r"},
      {"text/xml; format=flowed; CHARSET = utf-8 ", "utf-8"},
      {"text/xml; charset=", ""},
      {"text/xml", ""},
      {"", ""},
  };
  for (const auto& [type, want] : types) EXPECT_EQ(content_type_charset(type), want) << type;

  // Only a declaration at the start, after optional white space, is read; it must be closed by
  // "?>" and have a quoted value. An encoding on an element or on another processing instruction
  // gives "", as does one after content, an unclosed one or an unquoted one.
  const std::pair<const char*, const char*> decls[] = {
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><rss/>", "ISO-8859-1"},
      {"\n  <?xml version='1.0' encoding = 'windows-1252' standalone='yes'?>", "windows-1252"},
      {"<?xml version=\"1.0\"?><rss encoding=\"latin1\"/>", ""},
      {"<?xml-stylesheet encoding=\"latin1\"?>", ""},
      {"<rss/><?xml version=\"1.0\" encoding=\"latin1\"?>", ""},
      {"<?xml version=\"1.0\" encoding=\"latin1\"", ""},
      {"<?xml version=\"1.0\" encoding=latin1?>", ""},
  };
  for (const auto& [body, want] : decls) EXPECT_EQ(declared_xml_encoding(body), want) << body;
}

// Widens each ASCII byte to a code unit of width bytes, with the byte last for big-endian and
// first for little-endian. For example, wide("<a", 2, true) is "\0<\0a" and wide("<", 4, false) is
// "<\0\0\0".
std::string wide(std::string_view ascii, int width, bool big_endian) {
  std::string out;
  for (char c : ascii) {
    std::string unit(static_cast<size_t>(width), '\0');
    unit[big_endian ? unit.size() - 1 : 0] = c;
    out += unit;
  }
  return out;
}

// The first bytes decide before any name: a mark, or an XML document's "<"
// or "<?" in UTF-16 or UTF-32 (XML 1.0, appendix F), whatever the server says.
TEST(DecodeBody, FirstBytesOfUtf16AndUtf32) {
  // The text declares UTF-16 even where it is written in UTF-32, so the first bytes overrule the
  // declaration as well as the server.
  const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-16\"?><rss/>";
  struct Case {
    const char* what;
    std::string body;
    const char* content_type;
    std::string want;
  };
  // Every case decodes to xml whatever the label says. "\xFF\xFE\0\0" is taken as the UTF-32LE
  // mark, not as a UTF-16LE mark followed by a NUL.
  const Case cases[] = {
      {"UTF-16BE without a mark", wide(xml, 2, true), "", xml},
      {"UTF-16LE without a mark", wide(xml, 2, false), "", xml},
      {"UTF-16BE without a mark, a label naming little-endian", wide(xml, 2, true), "text/xml; charset=utf-16", xml},
      {"UTF-16LE without a mark, a server naming windows-1252", wide(xml, 2, false), "text/xml; charset=windows-1252",
       xml},
      {"UTF-32BE without a mark", wide(xml, 4, true), "", xml},
      {"UTF-32LE without a mark", wide(xml, 4, false), "text/xml; charset=utf-8", xml},
      {"UTF-32BE with its mark", std::string("\0\0\xFE\xFF", 4) + wide(xml, 4, true), "", "\uFEFF" + xml},
      {"UTF-32LE with its mark (not UTF-16LE)", std::string("\xFF\xFE\0\0", 4) + wide(xml, 4, false), "",
       "\uFEFF" + xml},
      {"UTF-16LE with its mark", "\xFF\xFE" + wide(xml, 2, false), "text/xml; charset=utf-8", "\uFEFF" + xml},
      {"UTF-16BE with its mark", "\xFE\xFF" + wide(xml, 2, true), "", "\uFEFF" + xml},
      {"UTF-8 with its mark", "\xEF\xBB\xBF" + xml, "text/xml; charset=utf-16", "\uFEFF" + xml},
      // Appendix F's "<?" without a declaration after it is still UTF-16.
      {"UTF-16LE processing instruction", wide("<?a?><rss/>", 2, false), "", "<?a?><rss/>"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_body(c.body, c.content_type), c.want) << c.what;
}

// Labels as browsers read them: supersets where the label names a smaller
// set, quotes, and names that do not read the body's ASCII.
TEST(DecodeBody, LabelsAsBrowsersReadThem) {
  // The declaration names GB2312 while the bytes after it need the wider GBK table, as with the
  // server label in the first case.
  const std::string gbk_decl = "<?xml version=\"1.0\" encoding=\"GB2312\"?>";
  struct Case {
    const char* what;
    std::string body;
    const char* content_type;
    std::string want;
  };
  // An EBCDIC label is ignored and the body read as UTF-8. The replacement encoding turns the
  // whole body into one U+FFFD, and x-user-defined maps the byte 0x80 to U+F780.
  const Case cases[] = {
      {"GB2312 holding GBK characters", "\xD6\xEC\xE9\x46\xBB\xF9", "text/html; charset=gb2312", "\u6731\u9555\u57FA"},
      {"a GB2312 declaration", gbk_decl + "\xD6\xEC\xE9\x46\xBB\xF9", "", gbk_decl + "\u6731\u9555\u57FA"},
      {"GB_2312-80 reads ASCII", "<rss>\xD6\xEC</rss>", "text/xml; charset=GB_2312-80", "<rss>\u6731</rss>"},
      {"chinese reads ASCII", "<rss>\xD6\xEC</rss>", "text/xml; charset=chinese", "<rss>\u6731</rss>"},
      {"EUC-KR holding a UHC syllable", "\xC7\xD1\x8C\x63", "text/xml; charset=euc-kr", "\uD55C\uB620"},
      {"ks_c_5601-1987 is EUC-KR", "\x8C\x63", "text/xml; charset=ks_c_5601-1987", "\uB620"},
      {"Big5 holding HKSCS", "\xA4\xA4\x88\x40\xFA\x5F", "text/xml; charset=big5", "\u4E2D\u31C0\u5029"},
      {"ISO-8859-9 holding windows-1254 quotes", "\x93\xD0\x94", "text/xml; charset=iso-8859-9",
       "\u201C\u011E\u201D"},
      {"ISO-8859-16", "\xAA\xA4", "text/xml; charset=ISO-8859-16", "\u0218\u20AC"},
      {"ISO-8859-11 is windows-874", "\xA1", "text/xml; charset=iso-8859-11", "\u0E01"},
      {"a single-quoted charset", "\x93q\x94", "text/xml; charset='windows-1252'", "\u201Cq\u201D"},
      {"a double-quoted charset", "\x93q\x94", "text/xml; charset=\"windows-1252\"", "\u201Cq\u201D"},
      {"blanks inside the quotes", "\xE9", "text/xml; charset=\" latin1 \"", "\u00E9"},
      {"UTF-16 named for an ASCII body without a declaration", "<rss>caf\xC3\xA9</rss>", "text/xml; charset=utf-16",
       "<rss>caf\u00E9</rss>"},
      {"ISO-2022-JP reads its ASCII as written", "<rss>\x1B$BF|\x1B(B</rss>", "text/xml; charset=iso-2022-jp",
       "<rss>\u65E5</rss>"},
      {"an EBCDIC name is no browser's", "<rss>\xC3\xA9</rss>", "text/xml; charset=ibm037", "<rss>\u00E9</rss>"},
      {"the replacement encoding refuses the body", "<rss>~{x~}</rss>", "text/xml; charset=iso-2022-kr", "\uFFFD"},
      {"x-user-defined", "<?xml version='1.0' encoding='x-user-defined'?>\x80", "",
       "<?xml version='1.0' encoding='x-user-defined'?>\uF780"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_body(c.body, c.content_type), c.want) << c.what;
}

// A server that says UTF-8 of a body that is not, and that declares its own
// encoding: the declaration wins. Valid UTF-8 is read as UTF-8 whatever it
// declares.
TEST(DecodeBody, AServersUtf8GivesWayToTheDeclaration) {
  const std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>";
  const std::string gbk = "<?xml version=\"1.0\" encoding=\"gbk\"?>";
  const std::string utf8 = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
  // Every case here comes with the same UTF-8 label, so only the body and its declaration differ.
  const char* type = "application/rss+xml; charset=utf-8";
  struct Case {
    const char* what;
    std::string body;
    std::string want;
  };
  // The declaration is used only when well-formed non-ASCII characters do not outnumber ill-formed
  // sequences. "One damaged byte" has three good characters against one bad one, so it stays
  // UTF-8. "as much UTF-8 as damage" is one against one, so ISO-8859-1 wins. A declaration of
  // UTF-8, one that cannot read its own text, or none at all leaves the lossy UTF-8 reading.
  const Case cases[] = {
      {"Latin-1", latin1 + "Revolu\xE7\xE3o", latin1 + "Revolu\u00E7\u00E3o"},
      {"windows-1252 quotes", latin1 + "\x93sim\x94", latin1 + "\u201Csim\u201D"},
      {"GBK", gbk + "\xD6\xEC\xE9\x46", gbk + "\u6731\u9555"},
      {"valid UTF-8 with a stale declaration", latin1 + "Revolu\xC3\xA7\xC3\xA3o", latin1 + "Revolu\u00E7\u00E3o"},
      {"UTF-8 with one damaged byte", latin1 + "S\xC3\xA3o Jo\xC3\xA3o e \xC3\xA9 \xE9",
       latin1 + "S\u00E3o Jo\u00E3o e \u00E9 \uFFFD"},
      // As many well-formed characters beyond ASCII as ill-formed sequences
      // is no majority: the declaration still wins.
      {"as much UTF-8 as damage", latin1 + "\xC3\xA9 \xE9", latin1 + "\u00C3\u00A9 \u00E9"},
      // A U+FFFD the body itself holds is a well-formed character.
      {"UTF-8 with its own replacement characters", latin1 + "\xEF\xBF\xBD\xEF\xBF\xBD \xE9",
       latin1 + "\uFFFD\uFFFD \uFFFD"},
      {"a declaration of UTF-8", utf8 + "caf\xE9", utf8 + "caf\uFFFD"},
      {"a declaration that does not read itself", "<?xml version='1.0' encoding='utf-16'?>caf\xE9",
       "<?xml version='1.0' encoding='utf-16'?>caf\uFFFD"},
      {"no declaration", "<rss>caf\xE9</rss>", "<rss>caf\uFFFD</rss>"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_body(c.body, type), c.want) << c.what;
}

}  // namespace
}  // namespace tavlo::net
