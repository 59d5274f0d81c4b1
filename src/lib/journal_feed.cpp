/*
 * Looks up a journal's feed by name and writes it as JSON text, answering the JSON literal null
 * when no feed is found.
 */
#include <optional>
#include <string>

#include "lib/answers.h"
#include "lib/subscribe.h"
#include "research/suggestions.h"

namespace tavlo::app {

std::optional<research::JournalFeed> journal_feed(const std::string& name) { return research::journal_feed_of(name); }

std::string answer_json(const std::optional<research::JournalFeed>& feed) {
  if (!feed) return "null";
  std::string out;
  research::serialise_journal_feed(out, *feed);
  return out;
}

}  // namespace tavlo::app
