#include "lib/subscribe.h"

#include <array>
#include <mutex>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/unicode.h"
#include "feed/discovery.h"
#include "feed/parser.h"
#include "lib/library.h"
#include "research/catalogue.h"
#include "research/fetch.h"
#include "store/sources.h"
#include "url/url.h"

namespace tavlo::app {

using base::Error;
using base::Result;
using base::Status;

namespace {

// Where sites usually keep their feed, tried in this order when a page
// announces none.
constexpr std::array<std::string_view, 6> kFallbackPaths = {"feed", "rss", "rss.xml", "feed.xml", "atom.xml",
                                                            "index.xml"};
// Candidates after these are never fetched: one addition makes at most
// eight requests.
constexpr size_t kMaxCandidates = 6;

// Only http and https addresses are ever requested.
bool web_address(std::string_view address) {
  auto u = url::parse(address);
  return u && (u->scheme() == "http" || u->scheme() == "https");
}

std::vector<std::string> fallback_candidates(const std::string& typed) {
  std::vector<std::string> out;
  auto base = url::parse(typed);
  if (!base) return out;
  for (std::string_view path : kFallbackPaths) {
    // A relative reference: it replaces the last path segment and drops the
    // query and fragment.
    if (auto u = url::parse(path, &*base)) out.push_back(u->href());
  }
  return out;
}

// The source row and its articles, and the retiring of the source it
// replaces if any, written under one hold of the Store.
Status write_source(store::Store& store, const store::Source& source, std::vector<store::Item> items,
                    const std::string* retire = nullptr) {
  std::lock_guard lock(store.mutex);
  auto upserted = store::upsert_source(store.db, source);
  if (!upserted) return Error{database_error_text(upserted.error())};
  auto stored = research::store_items(store.db, source, std::move(items));
  if (!stored) return stored;
  if (retire != nullptr) {
    auto deleted = store::soft_delete_source(store.db, *retire);
    if (!deleted) return Error{database_error_text(deleted.error())};
  }
  return Status();
}

}  // namespace

Result<std::string> add_source(const std::string& input, store::Store& store, const net::Services& services) {
  const std::optional<std::string> typed = feed::normalise_address(input);
  if (!typed || !web_address(*typed)) return Error{std::string(kNotAWebAddressText)};
  const std::string& a = *typed;

  // Some servers refuse the Accept header; the plain request decides.
  std::string body;
  {
    auto first = services.http_get(a, kFeedAccept);
    if (first.ok()) {
      body = std::move(first).value();
    } else {
      auto second = services.http_get(a, std::nullopt);
      if (!second.ok()) return Error{second.error().message};
      body = std::move(second).value();
    }
  }

  std::vector<std::string> candidates;
  if (feed::parse_feed(body, a).ok()) {
    // Not kept: the typed address is read again below like any candidate.
    candidates.push_back(a);
  } else {
    candidates = feed::discover_feeds(body, a);
    if (candidates.empty()) candidates = fallback_candidates(a);
  }
  body.clear();
  body.shrink_to_fit();

  std::optional<std::string> winner;
  std::optional<feed::ParsedFeed> parsed;
  size_t tried = 0;
  for (const std::string& candidate : candidates) {
    if (tried == kMaxCandidates) break;
    ++tried;
    if (!web_address(candidate)) continue;
    auto answer = services.http_get(candidate, std::nullopt);
    if (!answer.ok()) continue;
    auto feed = feed::parse_feed(answer.value(), candidate);
    if (!feed) continue;
    winner = candidate;
    parsed = std::move(*feed);
    break;
  }
  if (!winner) return Error{std::string(kNoFeedFoundText)};

  store::Source source;
  source.address = *winner;
  source.title = parsed->title;
  source.siteUrl = parsed->link;
  source.kind = "web";
  source.updatedAt = base::now_ms();

  auto written = write_source(store, source, std::move(parsed->items));
  if (!written) return Error{written.error()};
  return std::move(parsed->title);
}

std::optional<store::Source> journal_feed_source(const research::Topic& topic) {
  if (!base::trim(topic.keywords).empty()) return std::nullopt;
  if (base::trim(topic.journal).empty()) return std::nullopt;
  const research::JournalEntry* entry = research::find_journal(topic.journal);
  if (entry == nullptr) return std::nullopt;
  store::Source source;
  source.address = std::string(entry->feed_url);
  source.title = std::string(entry->name);
  source.siteUrl = std::string(entry->site_url);
  source.kind = "web";
  source.updatedAt = base::now_ms();
  return source;
}

namespace {

// A repository becomes the host of the topic address: anything but ASCII
// letters and digits would give an address that cannot be read back, and
// every later refresh of it would fail.
bool known_repository(std::string_view repository) {
  if (repository.empty()) return false;
  for (char c : repository) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) return false;
  }
  return true;
}

// A catalogued journal's own feed, read and stored as a web source.
Result<std::string> follow_journal_feed(const store::Source& source, store::Store& store,
                                        const net::Services& services, const std::string* retire) {
  auto answer = services.http_get(source.address, std::nullopt);
  if (!answer.ok()) return Error{answer.error().message};
  auto feed = feed::parse_feed(answer.value(), source.address);
  if (!feed) return Error{feed.error()};

  auto written = write_source(store, source, std::move(feed->items), retire);
  if (!written) return Error{written.error()};
  return source.address;
}

}  // namespace

Result<std::string> add_topic(const std::string& keywords, const std::string& journal, const std::string& repository,
                              store::Store& store, const net::Services& services) {
  if (base::trim(keywords).empty() && base::trim(journal).empty()) return Error{std::string(kNothingToFollowText)};

  research::Topic topic{keywords, journal, repository};
  if (auto web = journal_feed_source(topic)) {
    // The journal's own feed runs days ahead of PubMed; the repository plays no part.
    auto followed = follow_journal_feed(*web, store, services, nullptr);
    if (!followed) return Error{followed.error()};
    return std::move(web->title);
  }

  if (!known_repository(repository)) return Error{std::string(kUnknownRepositoryText)};

  store::Source source;
  source.address = research::topic_address(topic);
  source.title = research::topic_title(topic);
  source.kind = "paper";
  source.repository = repository;
  source.updatedAt = base::now_ms();

  // The same choice a refresh makes when it reads the address back.
  auto papers = research::fetch_topic(topic, source.address, services);
  if (!papers) return Error{papers.error()};

  auto written = write_source(store, source, std::move(*papers));
  if (!written) return Error{written.error()};
  return std::move(source.title);
}

Result<std::string> switch_to_journal_feed(const std::string& address, store::Store& store,
                                           const net::Services& services) {
  const std::optional<research::Topic> topic = research::parse_topic_address(address);
  if (!topic) return Error{std::string(kNoJournalFeedText)};
  const std::optional<store::Source> web = journal_feed_source(*topic);
  if (!web) return Error{std::string(kNoJournalFeedText)};
  return follow_journal_feed(*web, store, services, &address);
}

}  // namespace tavlo::app
