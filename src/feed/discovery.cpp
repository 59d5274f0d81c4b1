#include "feed/discovery.h"

#include <algorithm>

#include "base/unicode.h"
#include "feed/text_set.h"
#include "url/url.h"

namespace tavlo::feed {

std::optional<std::string> normalise_address(std::string_view typed) {
  std::string_view trimmed = base::trim(typed);
  if (trimmed.empty()) return std::nullopt;
  std::string text;
  constexpr std::string_view kFeed = "feed://";
  if (trimmed.substr(0, kFeed.size()) == kFeed) {
    text = "https://";
    text += trimmed.substr(kFeed.size());
  } else {
    text = trimmed;
  }
  // Anywhere in the text, a query included: such a text is taken as written.
  if (text.find("://") == std::string::npos) text.insert(0, "https://");
  auto u = url::parse(text);
  if (!u) return std::nullopt;
  return u->href();
}

std::vector<std::string> discover_feeds(std::string_view page, std::string_view page_address) {
  std::vector<std::string> found;
  TextSet seen;  // a page may announce thousands
  auto base = url::parse(page_address);
  if (!base) return found;

  // Searches run on a copy with only A-Z lowered, so positions match the page.
  const std::string lower = base::ascii_lower(page);
  const std::string_view low(lower);
  constexpr std::string_view kTypes[] = {"application/rss+xml", "application/atom+xml", "application/feed+json"};

  size_t pos = 0;
  for (;;) {
    size_t start = low.find("<link", pos);
    if (start == std::string_view::npos) break;
    size_t end = low.find('>', start);
    if (end == std::string_view::npos) break;
    pos = end + 1;

    std::string_view tag = low.substr(start, end - start);
    if (tag.find("alternate") == std::string_view::npos) continue;
    if (std::none_of(std::begin(kTypes), std::end(kTypes),
                     [&](std::string_view t) { return tag.find(t) != std::string_view::npos; }))
      continue;
    size_t href = tag.find("href=");
    if (href == std::string_view::npos) continue;
    size_t quote_at = start + href + 5;
    if (quote_at >= end) continue;
    char quote = page[quote_at];
    if (quote != '"' && quote != '\'') continue;
    size_t close = tag.find(quote, href + 6);
    if (close == std::string_view::npos) continue;
    close += start;
    // As written: case kept, character references left alone.
    std::string_view value = page.substr(quote_at + 1, close - quote_at - 1);

    auto resolved = url::parse(value, &*base);
    if (!resolved) continue;
    // Only what the HTTP routine can fetch is offered.
    if (resolved->scheme() != "http" && resolved->scheme() != "https") continue;
    if (seen.insert(resolved->href())) found.push_back(resolved->href());
  }
  return found;
}

}  // namespace tavlo::feed
