#pragma once
// Answering a topic from PubMed through the NCBI E-utilities: esearch for the
// ids (JSON), efetch for the records (XML). Every NCBI request goes through
// ncbi_get, which paces it at the process-wide gate.

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "net/http.h"
#include "net/services.h"
#include "store/records.h"

namespace tavlo::pubmed {

inline constexpr std::string_view kToolValue = "tavlo";
inline constexpr int kResultLimit = 30;

// One E-utilities request: waits for a slot at the gate, then GETs. Only an
// answer 429 is tried again, after one and then two back-off units, at most
// three tries in all, each try taking a fresh slot.
net::FetchResult ncbi_get(std::string_view address, std::string_view accept,
                         const net::Services& services = net::default_services());

// The PubMed search term of a topic; empty when both the keywords and the
// journal are blank (then nothing is asked).
std::string pubmed_search_term(std::string_view keywords, std::string_view journal);

// An E-utilities address: the base, `head` (the script and the leading keys),
// the form-encoded `value`, `tail` (the other keys), then the tool name last.
std::string eutils_address(const base::ServiceEndpoints& endpoints, std::string_view head, std::string_view value,
                           std::string_view tail);
// Ids joined by commas, the way the id parameter takes them.
std::string join_ids(const std::vector<std::string>& ids);

// The request addresses, in their fixed key order.
std::string esearch_address(std::string_view term, const base::ServiceEndpoints& endpoints);
std::string efetch_address(const std::vector<std::string>& ids, const base::ServiceEndpoints& endpoints);

// At most 30 papers on a topic's keywords and journal (either may be empty),
// newest first. `address` becomes each Item's sourceAddress. A
// search the service refuses, or answers without an id list, fails, and so
// does an efetch answer that is not a PubmedArticleSet; an empty id list is
// an empty list.
base::Result<std::vector<store::Item>> fetch_pubmed(std::string_view keywords, std::string_view journal,
                                                    std::string_view address,
                                                    const net::Services& services = net::default_services());

}  // namespace tavlo::pubmed
