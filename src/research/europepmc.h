#pragma once
// Searching papers in arXiv and Europe PMC together: one list, each paper
// once, newest first. Nothing is stored; the results only travel to the
// window, marked with the pseudo-addresses below.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/endpoints.h"
#include "base/result.h"
#include "net/services.h"
#include "store/records.h"

namespace tavlo::research {

inline constexpr std::string_view kArxivSearchAddress = "search:arxiv";
inline constexpr std::string_view kEuropePmcSearchAddress = "search:europepmc";

// The Europe PMC query: the text as a phrase in title or abstract, limited
// to records with an abstract; empty for an empty text. Quotes in the text
// are passed on as they are.
std::string europepmc_query_text(std::string_view query);

// The search address: the base, "?query=", the encoded query text and the
// fixed format, result type, page size and sort.
std::string europepmc_search_address(std::string_view query, const base::ServiceEndpoints& endpoints);

// One element of "/resultList/result" (its JSON text) as a paper, or none
// when it has no usable title. The abstract is read as html::abstract_text
// reads it, every section kept with its heading. An empty "doi", "pmid" or "pmcid" counts as
// absent. `address` becomes the Item's sourceAddress; the link bases come
// from `endpoints`.
std::optional<store::Item> parse_europepmc_result(std::string_view result, std::string_view address,
                                                  const base::ServiceEndpoints& endpoints = base::default_endpoints());

// The papers of a whole Europe PMC answer, in its order; a body that is not
// JSON or has no array at "/resultList/result" fails, saying what it was.
base::Result<std::vector<store::Item>> read_europepmc_answer(std::string_view body, std::string_view address,
                                               const base::ServiceEndpoints& endpoints = base::default_endpoints());

// True, and the item's key recorded in `seen`, when no earlier item had the
// same key: the DOI with its ASCII letters lowered when there is one, else
// the lower-cased guid.
bool dedupe_search_result(std::vector<std::string>& seen, const store::Item& item);

// Stable: newest `published` first, ties keep their order.
void sort_items_newest_first(std::vector<store::Item>& items);

// arXiv and then Europe PMC, one after the other; a service that fails adds
// nothing, and the papers of the other are the answer (which of them failed
// does not show in it). Fails, with both services' texts, only when both
// fail; a search without hits is no failure.
base::Result<std::vector<store::Item>> search_papers(std::string_view query, const net::Services& services = net::default_services());

}  // namespace tavlo::research
