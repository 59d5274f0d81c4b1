#pragma once
// The commands that ask the research services without touching the Store:
// paper search and journal suggestions, both on the blocking pool.

#include <string>
#include <vector>

#include "base/result.h"
#include "net/services.h"
#include "research/suggestions.h"
#include "store/records.h"

namespace tavlo::app {

// The query trimmed; under 3 bytes the answer is empty and nothing is asked.
// Fails when both services fail (research::search_papers).
base::Result<std::vector<store::Item>> search_papers_blocking(const std::string& query, const net::Services& services);

// The prefix trimmed, then the suggestions for it; with `catalogue_only`
// only the built-in catalogue's, which need no request and so come at once
// (the window shows them while the reader is still typing).
std::vector<research::JournalSuggestion> journal_suggestions_blocking(const std::string& prefix, bool catalogue_only,
                                                                      const net::Services& services);

}  // namespace tavlo::app
