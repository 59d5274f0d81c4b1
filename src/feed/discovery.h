#pragma once
// From what the reader types to a feed address: normalising the typed text,
// and finding the feeds a fetched HTML page announces in its link tags.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavlo::feed {

// The typed text as one absolute address (serialised), or none when it is
// blank or no valid absolute URL even after the missing "https://" is added.
// A leading "feed://" (lower case) becomes "https://".
std::optional<std::string> normalise_address(std::string_view typed);

// The feed addresses that the page's <link> tags announce (rel "alternate"
// and an RSS, Atom or JSON Feed type), resolved against the page's address,
// in page order and without repeats. Only http and https addresses are kept.
// Empty when the page's address does not parse.
std::vector<std::string> discover_feeds(std::string_view page, std::string_view page_address);

}  // namespace tavlo::feed
