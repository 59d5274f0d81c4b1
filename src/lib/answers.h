#pragma once
// The JSON text of each kind of answer a command body gives.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "research/suggestions.h"
#include "store/records.h"

namespace tavlo::app {

// An answer that its body wrote as JSON already.
struct Json {
  std::string text;
};

std::string answer_json(base::Unit);
inline std::string answer_json(Json&& json) { return std::move(json.text); }
std::string answer_json(const std::string& text);  // a JSON string
std::string answer_json(uint64_t count);           // a JSON number
std::string answer_json(const std::optional<store::Item>& item);  // null when absent
std::string answer_json(const std::vector<store::Item>& items);
std::string answer_json(const store::SyncReport& report);
std::string answer_json(const std::vector<research::JournalSuggestion>& suggestions);
std::string answer_json(const std::optional<research::JournalFeed>& feed);  // null when absent

}  // namespace tavlo::app
