// A feed's bytes, read in the encoding they declare, reach the feed parser
// as the text they hold: the fixtures, a UTF-16 feed without a mark, and
// feeds fetched from a loopback server with and without a charset. (Here,
// where the HTTP routine and the parser meet, as they do when a source is
// fetched.)

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/utf8.h"
#include "feed/parser.h"
#include "net/encoding.h"
#include "net/http.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

namespace tavlo::research {
namespace {

using feed::parse_feed;
using net::decode_body;
using net::FetchResult;
using net::http_get_text;
using ::testing::StartsWith;

constexpr const char* kFrom = "https://noticias.example/feed";

std::string first_title(std::string_view text) {
  auto feed = parse_feed(text, kFrom);
  if (!feed) return "(" + feed.error() + ")";
  return feed->title + " | " + feed->items.at(0).title + " | " + feed->items[0].summary + " | " + feed->items[0].author;
}

const std::string kNews =
    "Not\u00EDcias da Regi\u00E3o | Revolu\u00E7\u00E3o nas ruas de S\u00E3o Paulo | "
    "Ele disse \u201Csim\u201D \u2014 e a multid\u00E3o aplaudiu. | Jo\u00E3o Gon\u00E7alves";

TEST(DecodeBody, FeedFixtures) {
  const std::string latin1 = testing::read_test_data("feed/latin1.xml");
  const std::string undeclared = testing::read_test_data("feed/latin1_undeclared.xml");
  const std::string utf16 = testing::read_test_data("feed/utf16.xml");
  // A Latin-1 label is read as windows-1252, whose quotes and dashes such
  // feeds carry, as browsers read it.
  EXPECT_EQ(first_title(decode_body(latin1, "")), kNews);
  EXPECT_EQ(first_title(decode_body(latin1, "application/rss+xml")), kNews);
  EXPECT_EQ(first_title(decode_body(undeclared, "application/rss+xml; charset=ISO-8859-1")), kNews);
  EXPECT_EQ(first_title(decode_body(utf16, "")),
            "Not\u00EDcias da Regi\u00E3o \u65E5\u672C" + kNews.substr(kNews.find(" | ")));
  // Undeclared, it is read as UTF-8 with replacements, as before.
  EXPECT_THAT(first_title(decode_body(undeclared, "")), StartsWith("Not\uFFFDcias da Regi\uFFFDo | Revolu\uFFFD\uFFFDo"));
}

// Parsed, a UTF-16 body without a mark is a feed.
TEST(DecodeBody, AUtf16FeedWithoutAMarkIsParsed) {
  const std::string feed = "<?xml version=\"1.0\" encoding=\"UTF-16\"?><rss><channel><item><title>Caf\u00E9</title>"
                           "<link>https://a.example/1</link></item></channel></rss>";
  std::string be;
  for (size_t pos = 0; pos < feed.size();) {
    const char32_t c = base::decode_utf8(feed, pos);
    be += static_cast<char>(c >> 8);
    be += static_cast<char>(c & 0xFF);
  }
  auto parsed = parse_feed(decode_body(be, ""), kFrom);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->items.at(0).title, "Caf\u00E9");
}

// The Latin-1 feed that declares itself, served with a default "utf-8".
TEST(DecodeBody, TheDeclarationOverAServersDefaultUtf8) {
  testing::HttpServer server;
  server.on("/feed", testing::respond(200, testing::read_test_data("feed/latin1.xml"),
                                      {{"Content-Type", "text/xml; charset=UTF-8"}}));
  const std::string address = server.url("/feed");
  ASSERT_THAT(address, StartsWith("http://127.0.0.1:"));
  FetchResult r = http_get_text(address);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(first_title(*r), kNews);
}

// The same Latin-1 feed, declared only by the server, fetched and parsed.
TEST(DecodeBody, TheServersCharsetReachesTheParser) {
  testing::HttpServer server;
  const std::string feed = testing::read_test_data("feed/latin1_undeclared.xml");
  server.on("/feed", testing::respond(200, feed, {{"Content-Type", "application/rss+xml; charset=ISO-8859-1"}}));
  server.on("/gz", testing::respond_gzip(200, feed, {{"Content-Type", "text/xml; charset=iso-8859-1"}}));
  for (const char* path : {"/feed", "/gz"}) {
    const std::string address = server.url(path);
    ASSERT_THAT(address, StartsWith("http://127.0.0.1:"));
    FetchResult r = http_get_text(address);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(first_title(*r), kNews) << path;
  }
}

}  // namespace
}  // namespace tavlo::research
