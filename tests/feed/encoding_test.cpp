// Reading a body in the encoding it declares: the byte-order mark, the
// server's charset, the XML declaration, in that order.

#include "feed/encoding.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/charset.h"
#include "feed/http.h"
#include "feed/parser.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

namespace tavlo::feed {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The source address handed to parse_feed. first_title only ever compares parsed fields, so this
// value shows up only where the parser falls back to the address.
constexpr const char* kFrom = "https://noticias.example/feed";

// Joins the feed title with the first item's title, summary and author, separated by " | ", so one
// comparison checks that decoding reached every field. A parse failure comes back in parentheses,
// so a mismatch shows the parser's error text instead.
std::string first_title(std::string_view text) {
  auto feed = parse_feed(text, kFrom);
  if (!feed) return "(" + feed.error() + ")";
  return feed->title + " | " + feed->items.at(0).title + " | " + feed->items[0].summary + " | " + feed->items[0].author;
}

// The joined line the Latin-1 fixtures should yield. Its accents, curly quotes and dash only come
// out right if the bytes were read in the right encoding.
const std::string kNews =
    "Not\u00EDcias da Regi\u00E3o | Revolu\u00E7\u00E3o nas ruas de S\u00E3o Paulo | "
    "Ele disse \u201Csim\u201D \u2014 e a multid\u00E3o aplaudiu. | Jo\u00E3o Gon\u00E7alves";

TEST(DecodeBody, FeedFixtures) {
  // read_test_data gives the raw bytes of each fixture. Every decoding step under test happens in
  // decode_body.
  const std::string latin1 = testing::read_test_data("feed/latin1.xml");
  const std::string undeclared = testing::read_test_data("feed/latin1_undeclared.xml");
  const std::string utf16 = testing::read_test_data("feed/utf16.xml");
  // A Latin-1 label is read as windows-1252, whose quotes and dashes such
  // feeds carry, as browsers read it.
  EXPECT_EQ(first_title(decode_body(latin1, "")), kNews);
  // A type with no charset parameter leaves the choice to the body, so this must match the result
  // for the empty type.
  EXPECT_EQ(first_title(decode_body(latin1, "application/rss+xml")), kNews);
  // The body declares nothing, so only the server's label can give the Latin-1 reading here.
  EXPECT_EQ(first_title(decode_body(undeclared, "application/rss+xml; charset=ISO-8859-1")), kNews);
  // Found by its byte-order mark with no type at all. The fixture's feed title differs, so
  // kNews.substr(kNews.find(" | ")) keeps only the expected item fields, which stay the same.
  EXPECT_EQ(first_title(decode_body(utf16, "")),
            "Not\u00EDcias da Regi\u00E3o \u65E5\u672C" + kNews.substr(kNews.find(" | ")));
  // Undeclared, it is read as UTF-8 with replacements, as before.
  EXPECT_THAT(first_title(decode_body(undeclared, "")), StartsWith("Not\uFFFDcias da Regi\uFFFDo | Revolu\uFFFD\uFFFDo"));
}

// Each case is a body, a Content-Type and the expected UTF-8 text. Precedence runs mark, then a
// known server charset, then the XML declaration, and last a lossy UTF-8 reading.
TEST(DecodeBody, WhichDeclarationCounts) {
  const std::string decl = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>";
  struct Case {
    const char* what;
    std::string body;
    const char* content_type;
    std::string want;
  };
  // Notable cases: a mark is kept in the output as U+FEFF. An unknown server name such as
  // "klingon" falls through to the declaration. A UTF-8 label on ill-formed bytes still replaces
  // them rather than trying Latin-1. A UTF-16 label or declaration is ignored when the body begins
  // as readable ASCII. A name carrying an option suffix, and an empty name, both end in the lossy
  // reading.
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
  // The single-line loop names the failing case through c.what.
  for (const auto& c : cases) EXPECT_EQ(decode_body(c.body, c.content_type), c.want) << c.what;
}

// content_type_charset finds the charset parameter anywhere in the list, with any case, spaces
// around '=' and optional quotes. A missing or empty value gives "".
TEST(DecodeBody, DeclarationsAsWritten) {
  const std::pair<const char*, const char*> types[] = {
      {"text/xml; charset=ISO-8859-1", "ISO-8859-1"},
      {"text/xml;charset=\"koi8-r\"", "koi8-r"},
      {"text/xml; format=flowed; CHARSET = utf-8 ", "utf-8"},
      {"text/xml; charset=", ""},
      {"text/xml", ""},
      {"", ""},
  };
  for (const auto& [type, want] : types) EXPECT_EQ(content_type_charset(type), want) << type;

  // declared_xml_encoding reads only a quoted encoding in a closed <?xml declaration at the start,
  // with leading whitespace allowed. Attributes on elements, other processing instructions, a late
  // declaration, an unclosed one or an unquoted value all give "".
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

// decode_charset gives nullopt for a name it cannot use, rather than guessing. For known names,
// bytes that do not finish a character become U+FFFD.
TEST(DecodeCharset, KnowsOnlyNamesOfEncodings) {
  EXPECT_EQ(base::decode_charset("caf\xE9", "ISO_8859-1"), "caf\u00E9");
  // This byte has no character in windows-1252, yet it is carried through as U+0081 rather than
  // replaced.
  EXPECT_EQ(base::decode_charset("\x81", "windows-1252"), "\u0081");
  EXPECT_EQ(base::decode_charset("a\x93", "Shift_JIS"), "a\uFFFD");  // cut in the middle of a character
  EXPECT_EQ(base::decode_charset("\xA4", "iso-8859-15"), "\u20AC");
  EXPECT_EQ(base::decode_charset("abc", "no-such-encoding"), std::nullopt);
  EXPECT_EQ(base::decode_charset("abc", ""), std::nullopt);
  EXPECT_EQ(base::decode_charset("abc", "UTF-8,swaplfnl"), std::nullopt);
  // An empty body under a known name gives an empty string, not nullopt, so "nothing to decode"
  // stays distinct from "unknown encoding".
  EXPECT_EQ(base::decode_charset("", "UTF-16LE"), "");
  // A lone surrogate is not carried into UTF-8.
  EXPECT_EQ(base::decode_charset(std::string("\x00\xD8\x41\x00", 4), "UTF-16LE"), "\uFFFDA");
}

// The same Latin-1 feed, declared only by the server, fetched and parsed.
TEST(DecodeBody, TheServersCharsetReachesTheParser) {
  testing::HttpServer server;
  const std::string feed = testing::read_test_data("feed/latin1_undeclared.xml");
  // Both routes serve the same undeclared bytes, one of them gzip-compressed, so the charset from
  // the header must survive decompression as well.
  server.on("/feed", testing::respond(200, feed, {{"Content-Type", "application/rss+xml; charset=ISO-8859-1"}}));
  server.on("/gz", testing::respond_gzip(200, feed, {{"Content-Type", "text/xml; charset=iso-8859-1"}}));
  for (const char* path : {"/feed", "/gz"}) {
    const std::string address = server.url(path);
    // Stops the loop early if the local server did not give a loopback address.
    ASSERT_THAT(address, StartsWith("http://127.0.0.1:"));
    FetchResult r = http_get_text(address);
    // *r is the already decoded text, so matching kNews shows that the response header's charset
    // reached decode_body.
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(first_title(*r), kNews) << path;
  }
}

}  // namespace
}  // namespace tavlo::feed
