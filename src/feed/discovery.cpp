#include "feed/discovery.h"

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

namespace {

// Whether "link" stands at `at`, in any letter case.
bool link_at(std::string_view page, size_t at) {
  std::string_view word = page.substr(at, 4);
  // (An ASCII letter with the 0x20 bit set is its lower case.)
  return word.size() == 4 && (word[0] | 0x20) == 'l' && (word[1] | 0x20) == 'i' && (word[2] | 0x20) == 'n' &&
         (word[3] | 0x20) == 'k';
}

// Whether the (lowered) tag holds an RSS, Atom or JSON Feed type anywhere.
bool names_feed_type(std::string_view tag) {
  constexpr std::string_view kHead = "application/";
  for (size_t at = tag.find(kHead); at != std::string_view::npos; at = tag.find(kHead, at + 1)) {
    std::string_view rest = tag.substr(at + kHead.size());
    if (rest.starts_with("rss+xml") || rest.starts_with("atom+xml") || rest.starts_with("feed+json")) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> discover_feeds(std::string_view page, std::string_view page_address) {
  std::vector<std::string> found;
  TextSet seen;
  auto base = url::parse(page_address);
  if (!base) return found;

  // Tags are looked at with only A-Z lowered, in a copy of each in turn.
  std::string tag_lowered;

  size_t pos = 0;
  for (;;) {
    size_t start = page.find('<', pos);
    if (start == std::string_view::npos) break;
    pos = start + 1;
    if (!link_at(page, start + 1)) continue;
    size_t end = page.find('>', start);
    if (end == std::string_view::npos) break;
    pos = end + 1;

    // (Without a branch, so that the loop runs many bytes at a time.)
    tag_lowered.resize(end - start);
    const char* in = page.data() + start;
    char* out = tag_lowered.data();
    for (size_t i = 0; i < end - start; ++i)
      out[i] = static_cast<char>(in[i] + (static_cast<unsigned char>(in[i] - 'A') < 26) * ('a' - 'A'));
    std::string_view tag = tag_lowered;
    if (tag.find("alternate") == std::string_view::npos || !names_feed_type(tag)) continue;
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

    // A page may announce thousands: the plain addresses are read quickly.
    auto resolved = url::parse_plain(value, *base);
    if (!resolved) resolved = url::parse(value, &*base);
    if (!resolved) continue;
    // Only what the HTTP routine can fetch is offered.
    if (resolved->scheme() != "http" && resolved->scheme() != "https") continue;
    if (seen.insert(resolved->href())) found.push_back(std::move(*resolved).href());
  }
  return found;
}

}  // namespace tavlo::feed
