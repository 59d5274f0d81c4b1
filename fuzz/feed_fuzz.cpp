// The feed parser on arbitrary bytes.
//
// Checks: the body read in its declared encoding (or in one the server
// names) is UTF-8; an answer has articles (a JSON Feed may have none left),
// each from the fallback address and with an identity (empty only when it is
// an empty link); a failure is one of the parser's own texts or the XML
// reader's; a UTF-8 body gives UTF-8 articles, which come back unchanged
// through the JSON writer and the record reader.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "feed/parser.h"
#include "html/text.h"
#include "json/reader.h"
#include "json/writer.h"
#include "net/encoding.h"
#include "store/record_reader.h"
#include "store/serialise.h"

using namespace tavlo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  constexpr std::string_view fallback = "https://example.org/feed.xml";
  constexpr std::string_view kContentTypes[] = {"", "text/xml; charset=windows-1252", "text/xml; charset=Shift_JIS",
                                                "text/xml; charset=UTF-16"};
  FUZZ_CHECK(fuzz::utf8(net::decode_body(body, kContentTypes[size % 4])));
  auto feed = feed::parse_feed(body, fallback);
  if (!feed) {
    const std::string& e = feed.error();
    FUZZ_CHECK(e == "not a feed" || e == "the feed contains no articles" || e.rfind("syntax error: ", 0) == 0 ||
               e.rfind("ill-formed document: ", 0) == 0);
    return 0;
  }
  // Only a JSON Feed whose entries were all skipped answers no articles.
  if (feed->items.empty()) {
    FUZZ_CHECK(html::trim_white_space(body).starts_with('{'));
  }
  for (const auto& item : feed->items) {
    FUZZ_CHECK(item.sourceAddress == fallback);
    // The identity is the link when there is no identifier, even an empty link.
    FUZZ_CHECK(!item.guid.empty() || (item.link && item.link->empty()));
  }
  if (!fuzz::utf8(body)) return 0;
  FUZZ_CHECK(fuzz::utf8(feed->title));
  FUZZ_CHECK(fuzz::utf8(feed->link));
  FUZZ_CHECK(fuzz::utf8(feed->items));

  std::string out;
  json::Writer w(out);
  w.begin_array();
  for (const auto& item : feed->items) store::serialise_item(w, item);
  w.end_array();
  json::Reader r(out);
  auto back = store::read_items(r);
  FUZZ_CHECK(back.ok());
  FUZZ_CHECK(*back == feed->items);
  return 0;
}
