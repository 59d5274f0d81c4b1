#include <optional>
#include <string>

#include "lib/answers.h"
#include "lib/subscribe.h"
#include "pubmed/suggestions.h"

namespace tavlo::app {

std::optional<pubmed::JournalFeed> journal_feed(const std::string& name) { return pubmed::journal_feed_of(name); }

std::string answer_json(const std::optional<pubmed::JournalFeed>& feed) {
  if (!feed) return "null";
  std::string out;
  pubmed::serialise_journal_feed(out, *feed);
  return out;
}

}  // namespace tavlo::app
