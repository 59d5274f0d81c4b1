/*
 * Turns stored items, sync reports and journal suggestions into answer JSON, leaving each body to
 * the store and research serialisers.
 */
#include "json/writer.h"
#include "lib/answers.h"
#include "store/serialise.h"

namespace tavlo::app {

std::string answer_json(const std::optional<store::Item>& item) {
  if (!item) return "null";
  std::string out;
  store::serialise_item(out, *item);
  return out;
}

std::string answer_json(const std::vector<store::Item>& items) {
  std::string out;
  json::Writer w(out);
  w.begin_array();
  // Written through the shared writer, so the writer places the commas between items.
  for (const auto& item : items) store::serialise_item(w, item);
  w.end_array();
  return out;
}

std::string answer_json(const store::SyncReport& report) { return store::serialise_sync_report(report); }

std::string answer_json(const std::vector<research::JournalSuggestion>& suggestions) {
  return research::serialise_journal_suggestions(suggestions);
}

}  // namespace tavlo::app
