#pragma once
// The commands that ask the research services without touching the Store:
// paper search and journal suggestions on the blocking pool, and the
// catalogue lookup of journal_feed, answered on the calling thread.

#include <optional>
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

// The journal's own feed as the window describes it, or none.
std::optional<pubmed::JournalFeed> journal_feed(const std::string& name);

}  // namespace tavlo::app
