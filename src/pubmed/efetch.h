#pragma once
// Reading PubMed's efetch answer (PubmedArticle records in XML) into papers.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/endpoints.h"
#include "store/records.h"
#include "xml/reader.h"

namespace tavlo::pubmed {

// A name made fit to stand between double quotes in a search term: its double
// quotes become spaces, then White_Space is trimmed from both ends.
std::string clean_pubmed_term(std::string_view text);

// True exactly for the attribute value "entrez".
bool is_entrez_status(std::string_view value);

// The value of the first attribute named `name` (bytes compared), references
// resolved; none when there is no such attribute or its value cannot be resolved.
std::optional<std::string> xml_attribute_value(const xml::AttributeRange& tag, std::string_view name);

// One Item per PubmedArticle of `body`, in document order. A malformed or
// cut-off answer gives the records finished before the fault; never fails.
// `address` becomes each Item's sourceAddress; the link bases come from `endpoints`.
std::vector<store::Item> read_pubmed_articles(std::string_view body, std::string_view address,
                                              const base::ServiceEndpoints& endpoints);

}  // namespace tavlo::pubmed
