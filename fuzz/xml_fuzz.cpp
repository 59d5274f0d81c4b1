// The XML pull reader on arbitrary bytes, plain and trimming.
//
// Checks: the reader ends (eof or error, and then repeats it); the depth it
// reports follows the tags, and end tags name the element they close;
// offsets only move forward; a trimmed text piece is neither empty nor edged
// with whitespace as written; references resolve to UTF-8.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "xml/reader.h"

using namespace tavlo;

namespace {

bool xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void run(std::string_view doc, bool trim) {
  xml::Reader r(doc, xml::Options{trim});
  std::vector<std::string> open;
  size_t last_offset = 0;
  bool valid = fuzz::utf8(doc);
  bool has_reference = doc.find("&#") != std::string_view::npos;
  // Every event takes at least one byte, so the document bounds their number.
  for (size_t step = 0; step <= doc.size() + 1; ++step) {
    xml::Event e = r.next();
    FUZZ_CHECK(r.event() == e);
    if (e == xml::Event::eof || e == xml::Event::error) {
      if (e == xml::Event::error) {
        FUZZ_CHECK(r.error().rfind("syntax error: ", 0) == 0 || r.error().rfind("ill-formed document: ", 0) == 0);
      }
      FUZZ_CHECK(r.next() == e);
      FUZZ_CHECK(r.next() == e);
      return;
    }
    FUZZ_CHECK(r.offset() >= last_offset);
    FUZZ_CHECK(r.offset() < doc.size());
    last_offset = r.offset();
    switch (e) {
      case xml::Event::start:  // a lenient reader: "<>" is a start tag with an empty name
        open.emplace_back(r.name());
        break;
      case xml::Event::end:
        FUZZ_CHECK(!open.empty());
        FUZZ_CHECK(r.name() == open.back());
        open.pop_back();
        break;
      case xml::Event::text:
        // The piece is trimmed as written, so a reference to a blank ("&#9;")
        // may still stand at an end.
        if (trim && !has_reference) {
          FUZZ_CHECK(!r.text().empty());
          FUZZ_CHECK(!xml_space(r.text().front()));
          FUZZ_CHECK(!xml_space(r.text().back()));
        }
        if (valid) FUZZ_CHECK(fuzz::utf8(r.text()));
        break;
      default:
        break;
    }
    FUZZ_CHECK(r.depth() == open.size());
    if (e == xml::Event::start || e == xml::Event::empty) {
      std::string_view local = r.local_name();
      FUZZ_CHECK(r.name().size() >= local.size());
      for (const auto& a : r.attributes()) {
        FUZZ_CHECK(!a.name.empty());
        std::string out;
        if (xml::unescape(a.raw, out) && valid) FUZZ_CHECK(fuzz::utf8(out));
      }
    }
  }
  FUZZ_CHECK(!"the reader did not end");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view doc(reinterpret_cast<const char*>(data), size);
  run(doc, false);
  run(doc, true);
  std::string out;
  if (xml::unescape(doc, out) && fuzz::utf8(doc)) FUZZ_CHECK(fuzz::utf8(out));
  return 0;
}
