#include "lib/subscribe.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/decimal.h"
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
// A cancel that came before the Store was taken leaves nothing written.
Status write_source(store::Store& store, const store::Source& source, std::vector<store::Item> items,
                    const std::string* retire = nullptr, const std::atomic<bool>* cancelled = nullptr) {
  std::lock_guard lock(store.mutex);
  if (cancelled != nullptr && cancelled->load()) return Error{std::string(kAddCancelledText)};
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

namespace {

// An addition under way, as a blank input finds it to cancel it.
struct AddRun {
  std::atomic<bool> cancelled{false};
  // Ends the requests of the addition (net::RequestBound): set by a cancel
  // and once the winner is known.
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::condition_variable wake;
};

std::mutex runs_mutex;
std::vector<AddRun*> runs;

// The addition's place among those a cancel reaches, for as long as it runs.
class Registered {
 public:
  explicit Registered(AddRun& run) : run_(run) {
    std::lock_guard lock(runs_mutex);
    runs.push_back(&run_);
  }
  ~Registered() {
    std::lock_guard lock(runs_mutex);
    std::erase(runs, &run_);
  }
  Registered(const Registered&) = delete;
  Registered& operator=(const Registered&) = delete;

 private:
  AddRun& run_;
};

void cancel_adds() {
  std::lock_guard lock(runs_mutex);
  for (AddRun* run : runs) {
    run->cancelled = true;
    run->stop = true;
    { std::lock_guard wake(run->mutex); }
    run->wake.notify_all();
  }
}

std::string span_text(std::chrono::milliseconds span) {
  const auto ms = span.count();
  return ms % 1000 == 0 ? base::decimal(ms / 1000) + " s" : base::decimal(ms) + " ms";
}

// One candidate's request and reading.
struct Attempt {
  bool done = false;
  std::optional<feed::ParsedFeed> feed;
};

// The winner among the candidates, or the addition's failure text.
struct Found {
  std::string address;
  feed::ParsedFeed feed;
};

Result<Found> try_candidates(const std::vector<std::string>& candidates, const net::Services& services,
                             AddRun& run, std::chrono::steady_clock::time_point until, const AddLimits& limits,
                             const std::string& late) {
  using Clock = std::chrono::steady_clock;
  const size_t n = std::min(candidates.size(), kMaxCandidates);
  std::vector<Attempt> attempts(n);
  std::optional<std::string> last_failure;
  std::vector<std::jthread> threads;
  size_t started = 0;
  size_t running = 0;
  Clock::time_point last_start{};

  auto body = [&](size_t i) {
    std::optional<feed::ParsedFeed> parsed;
    std::optional<std::string> failure;
    try {
      net::RequestBound bound(until, &run.stop, late);
      auto answer = services.http_get(candidates[i], std::nullopt);
      if (!answer.ok()) {
        failure = answer.error().message;
      } else if (auto feed = feed::parse_feed(answer.value(), candidates[i])) {
        parsed = std::move(*feed);
      } else {
        failure = feed.error();
      }
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "the request failed";
    }
    std::lock_guard lock(run.mutex);
    attempts[i].done = true;
    attempts[i].feed = std::move(parsed);
    if (failure && *failure != late) last_failure = std::move(failure);
    --running;
    run.wake.notify_all();
  };

  std::unique_lock lock(run.mutex);
  std::optional<size_t> winner;
  bool over = false;
  while (!winner && !over) {
    // The first in order that gave a feed, once all before it failed.
    size_t i = 0;
    while (i < n && attempts[i].done && !attempts[i].feed) ++i;
    if (i < n && attempts[i].done) {
      winner = i;
      break;
    }
    if (run.cancelled) break;
    // Before the count of ended candidates: one the deadline cut has ended too.
    const Clock::time_point now = Clock::now();
    if (now >= until) {
      over = true;
      break;
    }
    if (i == n) break;
    if (started < n && (running == 0 || now - last_start >= limits.stagger)) {
      const size_t next = started++;
      last_start = now;
      if (!web_address(candidates[next])) {
        attempts[next].done = true;
        continue;
      }
      ++running;
      try {
        threads.emplace_back(body, next);
      } catch (const std::system_error& e) {
        --running;
        attempts[next].done = true;
        last_failure = e.what();
      }
      continue;
    }
    Clock::time_point wake_at = until;
    if (started < n) wake_at = std::min(wake_at, last_start + limits.stagger);
    run.wake.wait_until(lock, wake_at);
  }
  if (over) {
    // A candidate still on its way loses to a later one that gave a feed.
    for (size_t i = 0; i < n && !winner; ++i)
      if (attempts[i].done && attempts[i].feed) winner = i;
  }
  run.stop = true;
  lock.unlock();
  threads.clear();  // each request ends within a tenth of a second of the stop

  if (run.cancelled) return Error{std::string(kAddCancelledText)};
  if (winner) return Found{candidates[*winner], std::move(*attempts[*winner].feed)};
  if (!over) return Error{std::string(kNoFeedFoundText)};
  std::string text = std::string(kNoFeedFoundText) + " within " + span_text(limits.deadline);
  if (last_failure) text += " (the last failure: " + *last_failure + ")";
  return Error{std::move(text)};
}

}  // namespace

Result<std::string> add_source(const std::string& input, store::Store& store, const net::Services& services) {
  return add_source_within(input, store, services, AddLimits{});
}

Result<std::string> add_source_within(const std::string& input, store::Store& store, const net::Services& services,
                                      const AddLimits& limits) {
  if (base::trim(input).empty()) {
    cancel_adds();
    return Error{std::string(kNotAWebAddressText)};
  }
  const std::optional<std::string> typed = feed::normalise_address(input);
  if (!typed || !web_address(*typed)) return Error{std::string(kNotAWebAddressText)};
  const std::string& a = *typed;

  AddRun run;
  Registered registered(run);
  const auto until = std::chrono::steady_clock::now() + limits.deadline;
  const std::string late = "the add took longer than " + span_text(limits.deadline);

  // Some servers refuse the Accept header; the plain request decides.
  std::string body;
  {
    net::RequestBound bound(until, &run.stop, late);
    auto first = services.http_get(a, kFeedAccept);
    if (first.ok()) {
      body = std::move(first).value();
    } else {
      auto second = services.http_get(a, std::nullopt);
      if (run.cancelled) return Error{std::string(kAddCancelledText)};
      if (!second.ok()) return Error{second.error().message};
      body = std::move(second).value();
    }
  }
  if (run.cancelled) return Error{std::string(kAddCancelledText)};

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

  auto found = try_candidates(candidates, services, run, until, limits, late);
  if (!found) return Error{found.error()};

  store::Source source;
  source.address = found->address;
  source.title = found->feed.title;
  source.siteUrl = found->feed.link;
  source.kind = "web";
  source.updatedAt = base::now_ms();

  auto written = write_source(store, source, std::move(found->feed.items), nullptr, &run.cancelled);
  if (!written) return Error{written.error()};
  return std::move(found->feed.title);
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
                                        const net::Services& services, const std::string* retire,
                                        const std::atomic<bool>* cancelled = nullptr) {
  auto answer = services.http_get(source.address, std::nullopt);
  if (!answer.ok()) return Error{answer.error().message};
  auto feed = feed::parse_feed(answer.value(), source.address);
  if (!feed) return Error{feed.error()};

  auto written = write_source(store, source, std::move(feed->items), retire, cancelled);
  if (!written) return Error{written.error()};
  return source.address;
}

}  // namespace

Result<std::string> add_topic(const std::string& keywords, const std::string& journal, const std::string& repository,
                              store::Store& store, const net::Services& services) {
  if (base::trim(keywords).empty() && base::trim(journal).empty()) return Error{std::string(kNothingToFollowText)};

  // A cancel from the window ends this addition too.
  AddRun run;
  Registered registered(run);
  net::RequestBound bound(std::chrono::steady_clock::time_point::max(), &run.stop, std::string(kAddCancelledText));
  research::Topic topic{keywords, journal, repository};
  if (auto web = journal_feed_source(topic)) {
    // The journal's own feed runs days ahead of PubMed; the repository plays no part.
    auto followed = follow_journal_feed(*web, store, services, nullptr, &run.cancelled);
    if (!followed) return Error{run.cancelled ? std::string(kAddCancelledText) : followed.error()};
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
  if (run.cancelled) return Error{std::string(kAddCancelledText)};
  if (!papers) return Error{papers.error()};

  auto written = write_source(store, source, std::move(*papers), nullptr, &run.cancelled);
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
