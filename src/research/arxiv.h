#pragma once
// Answering a keyword phrase from the arXiv API (an Atom answer). Not an NCBI
// service: these requests are not paced.

#include <string_view>
#include <vector>

#include "base/result.h"
#include "net/services.h"
#include "store/records.h"

namespace tavlo::research {

// The query address for the phrase "all:\"{keywords}\"", newest 30 first.
std::string arxiv_query_address(std::string_view keywords, const base::ServiceEndpoints& endpoints);

// The 30 most recently submitted entries holding the phrase, as papers. The
// keywords are used unchanged; `address` is the feed's fallback address and
// so every Item's sourceAddress. No entries is an error
// ("the feed contains no articles").
base::Result<std::vector<store::Item>> fetch_arxiv(std::string_view keywords, std::string_view address,
                                                   const net::Services& services = net::default_services());

// Turns parsed arXiv entries into papers, in place: the abstract read as the
// plain text it is (every character kept, white space collapsed, paragraphs
// where a blank line parts them) with its excerpt, the title on one line, no
// image, journal "arXiv", open access, and an https PDF address for an
// abstract page link.
std::vector<store::Item>& finish_arxiv_items(std::vector<store::Item>& items);

}  // namespace tavlo::research
