#pragma once
// The feed parser: RSS 2.0, RSS 1.0 (RDF), Atom and JSON Feed documents to
// articles. XML dialects are not told apart: elements are recognised by their
// lower-cased local name, whatever prefix they are written with, so mixed and
// extended feeds (Dublin Core, PRISM, media and content modules) read without
// special cases. The DOI is the one exception: it is read only from
// "prism:doi", "dc:identifier" and "arxiv:doi", names compared as written
// (lower-cased, prefix included). What each element sets on an article is
// one row of the table kItemElements in parser.cpp.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "store/records.h"

namespace tavlo::xml {
class Reader;
}
namespace tavlo::json {
class Reader;
}

namespace tavlo::feed {

struct ParsedFeed {
  std::string title;                // the fallback address when the document gives none
  std::optional<std::string> link;  // the site link as written
  std::vector<store::Item> items;   // in document order

  friend bool operator==(const ParsedFeed&, const ParsedFeed&) = default;
};

// The one entry point. `fallback` (the address the body came from) becomes
// every article's sourceAddress, the title of a feed without one, and part of
// the identity of an article with neither identifier nor link. Errors: "not a
// feed", "the feed contains no articles", or the XML reader's message.
base::Result<ParsedFeed> parse_feed(std::string_view body, std::string_view fallback);

// The XML branch of parse_feed.
base::Result<ParsedFeed> parse_xml_feed(std::string_view body, std::string_view fallback);

// One element of a JSON Feed's "items" array, read from `reader` standing
// before it (the element is taken whole). nullopt when the entry is skipped;
// an error only when the JSON itself is broken.
base::Result<std::optional<store::Item>> read_json_feed_item(json::Reader& reader, std::string_view fallback);

// A qualified name lower-cased, without everything up to its first ":".
std::string local_name(std::string_view qname);

// The value of the first attribute of the current start or empty tag whose key
// has the local name `local`, references resolved; nullopt when there is none
// or its value cannot be resolved.
std::optional<std::string> attribute_value(const xml::Reader& element, std::string_view local);

}  // namespace tavlo::feed
