#pragma once
// The DOI a feed's identifier or text carries. Pure; a text without one
// gives none.

#include <optional>
#include <string>
#include <string_view>

namespace tavlo::html {

// The first DOI ("10." + 4 to 9 digits + "/" + suffix) in `text`.
std::optional<std::string> extract_doi(std::string_view text);

}  // namespace tavlo::html
