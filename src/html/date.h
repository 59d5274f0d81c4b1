#pragma once
// The dates that feeds and research services write, read into the instants
// stored with an article. Pure; a text in no known form gives none.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tavlo::html {

// RFC 2822, RFC 3339, "YYYY-MM-DD HH:MM:SS" (UTC) or "YYYY-MM-DD" (UTC
// midnight) to milliseconds since the epoch.
std::optional<int64_t> parse_date(std::string_view text);

}  // namespace tavlo::html
