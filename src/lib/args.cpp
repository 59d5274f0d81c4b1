#include "lib/args.h"

namespace tavlo::app {

Args::Args(std::string json_text) : text_(std::move(json_text)) {}

std::optional<std::string_view> Args::raw(std::string_view key) const {
  std::optional<std::string_view> found;
  for (const auto& [k, span] : members_) {
    if (k == key) found = std::string_view(text_).substr(span.first, span.second);
  }
  return found;
}

std::string Args::missing_key_text(std::string_view command, std::string_view key) {
  std::string out = "invalid args `";
  out += key;
  out += "` for command `";
  out += command;
  out += "`: command ";
  out += command;
  out += " missing required key ";
  out += key;
  return out;
}

std::string Args::wrong_type_text(std::string_view command, std::string_view key, std::string_view found,
                                  std::string_view expected) {
  std::string out = "invalid args `";
  out += key;
  out += "` for command `";
  out += command;
  out += "`: invalid type: ";
  out += found;
  out += ", expected ";
  out += expected;
  return out;
}

base::Result<std::string> Args::text(std::string_view command, std::string_view key) const {
  if (!raw(key)) return base::Error{missing_key_text(command, key)};
  return base::Error{"not yet"};
}
base::Result<bool> Args::flag(std::string_view command, std::string_view key) const {
  if (!raw(key)) return base::Error{missing_key_text(command, key)};
  return base::Error{"not yet"};
}
base::Result<std::optional<std::string>> Args::optional_text(std::string_view, std::string_view key) const {
  if (!raw(key)) return std::optional<std::string>();
  return base::Error{"not yet"};
}
base::Result<std::vector<std::string>> Args::text_list(std::string_view command, std::string_view key) const {
  if (!raw(key)) return base::Error{missing_key_text(command, key)};
  return base::Error{"not yet"};
}

}  // namespace tavlo::app
