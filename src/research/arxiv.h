#pragma once
// Answering a keyword phrase from the arXiv API (an Atom answer). Not an NCBI
// service: these requests are not paced.

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "net/services.h"
#include "store/records.h"

namespace tavlo::research {

// The feed parser's text for an answer without entries: a search without hits.
inline constexpr std::string_view kNoArticles = "the feed contains no articles";

// The query address for the phrase "all:\"{keywords}\"", newest 30 first;
// a double quote in the keywords becomes a space, and the ends are trimmed.
std::string arxiv_query_address(std::string_view keywords, const base::ServiceEndpoints& endpoints);

// The 30 most recently submitted entries holding the phrase, as papers. The
// keywords go into the phrase as arxiv_query_address puts them; `address` is
// the feed's fallback address and so every Item's sourceAddress. No entries is an error (kNoArticles); so is
// arXiv's error entry ("arXiv refused the search: " and arXiv's own text), and
// an answer that is no feed says what it was ("the arXiv answer is cut short").
base::Result<std::vector<store::Item>> fetch_arxiv(std::string_view keywords, std::string_view address,
                                                   const net::Services& services = net::default_services());

// Turns parsed arXiv entries into papers, in place: the abstract read as the
// plain text it is (every character kept, white space collapsed, paragraphs
// where a blank line parts them) with its excerpt, the title on one line, no
// image, journal "arXiv", open access, and an https PDF address for an
// abstract page link.
std::vector<store::Item>& finish_arxiv_items(std::vector<store::Item>& items);

}  // namespace tavlo::research
