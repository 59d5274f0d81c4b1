// The efetch reader on arbitrary bytes: it never fails, every paper comes
// from the given address, an answer cut short gives the papers finished
// before the cut, and a UTF-8 answer gives UTF-8 papers that come back
// unchanged through the JSON writer and the record reader.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/endpoints.h"
#include "check.h"
#include "json/reader.h"
#include "json/writer.h"
#include "pubmed/efetch.h"
#include "store/record_reader.h"
#include "store/serialise.h"

using namespace tavlo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  constexpr std::string_view address = "https://eutils.ncbi.nlm.nih.gov/entrez/eutils/efetch.fcgi";
  auto papers = pubmed::read_pubmed_articles(body, address, base::default_endpoints());
  for (const auto& p : papers) FUZZ_CHECK(p.sourceAddress == address);

  if (size > 0) {
    size_t cut = (static_cast<size_t>(data[0]) << 8 | data[size - 1]) % size;
    auto head = pubmed::read_pubmed_articles(body.substr(0, cut), address, base::default_endpoints());
    FUZZ_CHECK(head.size() <= papers.size());
    for (size_t k = 0; k < head.size(); ++k) {
      // The clock stands in for a missing date and for the time of reading.
      store::Item a = head[k], b = papers[k];
      const int64_t read_at = b.updatedAt;
      a.updatedAt = b.updatedAt = 0;
      if (a.published >= read_at - 60000 && b.published >= read_at - 60000) a.published = b.published;
      FUZZ_CHECK(a == b);
    }
  }
  if (!fuzz::utf8(body)) return 0;
  FUZZ_CHECK(fuzz::utf8(papers));

  std::string out;
  json::Writer w(out);
  w.begin_array();
  for (const auto& p : papers) store::serialise_item(w, p);
  w.end_array();
  json::Reader r(out);
  auto back = store::read_items(r);
  FUZZ_CHECK(back.ok());
  FUZZ_CHECK(*back == papers);
  return 0;
}
