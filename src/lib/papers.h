#pragma once
// The commands that ask the research services without touching the Store:
// paper search and journal suggestions, both on the blocking pool.

#include <string>
#include <vector>

#include "pubmed/suggestions.h"
#include "research/services.h"
#include "store/records.h"

namespace tavlo::app {

// The query trimmed; under 3 bytes the answer is empty and nothing is asked.
std::vector<store::Item> search_papers_blocking(const std::string& query, const research::Services& services);

// The prefix trimmed, then the suggestions for it.
std::vector<pubmed::JournalSuggestion> journal_suggestions_blocking(const std::string& prefix,
                                                                    const research::Services& services);

}  // namespace tavlo::app
