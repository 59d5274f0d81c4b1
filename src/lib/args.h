#pragma once
// The arguments of one call, read the way every command reads them: by key,
// each value checked against the JSON type the command expects, with the
// exact error texts the page receives.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace tavlo::app {

class Args {
 public:
  // Arguments that are not a JSON object (or not JSON at all) count as an
  // object without keys. Of a key given twice the later value counts.
  explicit Args(std::string json_text);

  base::Result<std::string> text(std::string_view command, std::string_view key) const;
  base::Result<bool> flag(std::string_view command, std::string_view key) const;
  // A boolean, or false for null and for a key left out.
  base::Result<bool> optional_flag(std::string_view command, std::string_view key) const;
  // A string, or absent for null and for a key left out.
  base::Result<std::optional<std::string>> optional_text(std::string_view command, std::string_view key) const;
  // An array whose every element is a string; empty is fine.
  base::Result<std::vector<std::string>> text_list(std::string_view command, std::string_view key) const;

  // The error texts, shared with the readers above.
  static std::string missing_key_text(std::string_view command, std::string_view key);
  static std::string wrong_type_text(std::string_view command, std::string_view key, std::string_view found,
                                     std::string_view expected);

 private:
  // The raw JSON text of the key's value, or nothing when the key is absent.
  std::optional<std::string_view> raw(std::string_view key) const;

  std::string text_;
  std::vector<std::pair<std::string, std::pair<size_t, size_t>>> members_;  // key, value offset and length
};

}  // namespace tavlo::app
