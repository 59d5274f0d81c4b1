/*
 * Trims the reader's text and hands it to the research services, answering an empty list for paper
 * queries under three bytes without asking any service.
 */
#include "lib/papers.h"

#include "base/unicode.h"
#include "research/europepmc.h"

namespace tavlo::app {

base::Result<std::vector<store::Item>> search_papers_blocking(const std::string& query, const net::Services& services) {
  std::string_view q = base::trim(query);
  // Counted after trimming: "  ab  " has two bytes left and answers empty.
  if (q.size() < 3) return std::vector<store::Item>{};
  return research::search_papers(q, services);
}

std::vector<research::JournalSuggestion> journal_suggestions_blocking(const std::string& prefix, bool catalogue_only,
                                                                      const net::Services& services) {
  if (catalogue_only) return research::catalogue_suggestions(base::trim(prefix));
  return research::journal_suggestions(base::trim(prefix), services);
}

}  // namespace tavlo::app
