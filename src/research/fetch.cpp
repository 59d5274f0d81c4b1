#include "research/fetch.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "feed/parser.h"
#include "net/http.h"
#include "pubmed/client.h"
#include "research/arxiv.h"
#include "research/catalogue.h"
#include "research/topic.h"
#include "store/items.h"
#include "url/url.h"

namespace tavlo::research {

base::Result<std::vector<store::Item>> fetch_topic(const Topic& topic, std::string_view address,
                                                   const net::Services& services) {
  // A journal of blanks still counts as a journal: arXiv cannot answer it.
  if (topic.repository == "arxiv" && topic.journal.empty()) return fetch_arxiv(topic.keywords, address, services);
  return pubmed::fetch_pubmed(topic.keywords, topic.journal, address, services);
}

base::Result<std::vector<store::Item>> fetch_source(const store::Source& source, const net::Services& services) {
  if (source.kind == "paper") {
    const std::optional<Topic> topic = parse_topic_address(source.address);
    if (!topic) return base::Error{"this feed could not be read"};
    return fetch_topic(*topic, source.address, services);
  }
  net::FetchResult answer = services.http_get(source.address, std::nullopt);
  if (!answer.ok()) return base::Error{answer.error().message};
  auto parsed = feed::parse_feed(answer.value(), source.address);
  if (!parsed) return base::Error{parsed.error()};
  // A refresh never renames a source or moves its site: only the articles count.
  return std::move(parsed->items);
}

FetchedSource fetch_source_task(const store::Source& source, const net::Services& services) {
  store::Source copy = source;
  auto result = fetch_source(copy, services);
  return FetchedSource{std::move(copy), std::move(result)};
}

std::thread start_default_thread(std::function<void()> body) { return std::thread(std::move(body)); }

base::Status fetch_rolling(const std::vector<store::Source>& sources, size_t width, const DeliverFetched& deliver,
                           const net::Services& services, const ThreadStarter& start_thread) {
  if (width == 0) width = 1;
  // What the threads hand back, in the order they end: a Source's place and
  // its result (none when its fetch ended abnormally).
  struct Finished {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::pair<size_t, std::optional<FetchedSource>>> results;
  } finished;
  std::vector<std::thread> threads(sources.size());
  size_t next = 0, running = 0;
  std::optional<std::string> failure;
  std::exception_ptr thrown;  // from `deliver`, passed on once every thread has ended
  // Starts fetches in run order while there is room and nothing has failed.
  auto fill = [&] {
    while (!failure && running < width && next < sources.size()) {
      const size_t i = next;
      try {
        threads[i] = start_thread([&finished, &sources, &services, i] {
          std::optional<FetchedSource> result;
          // A fault escaping the fetch costs only this Source its result.
          try {
            result = fetch_source_task(sources[i], services);
          } catch (...) {
            result.reset();
          }
          std::lock_guard lock(finished.mutex);
          finished.results.emplace_back(i, std::move(result));
          finished.ready.notify_one();
        });
      } catch (const std::exception& e) {
        failure = std::string("a fetch thread could not be started: ") + e.what();
        return;
      } catch (...) {
        failure = "a fetch thread could not be started";
        return;
      }
      ++next;
      ++running;
    }
  };
  fill();
  while (running > 0) {
    std::pair<size_t, std::optional<FetchedSource>> done;
    {
      std::unique_lock lock(finished.mutex);
      finished.ready.wait(lock, [&] { return !finished.results.empty(); });
      done = std::move(finished.results.front());
      finished.results.pop_front();
    }
    if (threads[done.first].joinable()) threads[done.first].join();
    --running;
    // The freed place is taken before the result is handed over, so the
    // network is not idle while it is stored.
    fill();
    if (failure || !done.second) continue;
    try {
      if (auto st = deliver(done.first, std::move(*done.second)); !st) failure = st.error();
    } catch (...) {
      thrown = std::current_exception();
      failure = "";
    }
  }
  if (thrown) std::rethrow_exception(thrown);
  if (failure) return base::Error{*failure};
  return {};
}

base::Result<std::vector<FetchedSource>> fetch_chunk(const std::vector<store::Source>& sources,
                                                     const net::Services& services, const ThreadStarter& start_thread) {
  // The whole run at once; each result kept in its Source's slot.
  std::vector<std::optional<FetchedSource>> slots(sources.size());
  auto run = fetch_rolling(
      sources, sources.size(),
      [&slots](size_t i, FetchedSource fetched) {
        slots[i] = std::move(fetched);
        return base::Status{};
      },
      services, start_thread);
  if (!run) return base::Error{run.error()};
  std::vector<FetchedSource> out;
  out.reserve(sources.size());
  for (auto& slot : slots)
    if (slot) out.push_back(std::move(*slot));
  return out;
}

namespace {

// The PLOS journals' site serves its icon from a path of its own.
constexpr std::string_view kPlosHost = "journals.plos.org";
constexpr std::string_view kPlosFavicon = "https://journals.plos.org/resource/img/favicon.ico";

}  // namespace

std::optional<std::string> source_icon_url(const store::Source& source) {
  const std::string& base = source.siteUrl ? *source.siteUrl : source.address;
  const std::optional<url::Url> u = url::parse(base);
  if (!u || !u->has_host() || u->host().empty()) return std::nullopt;
  // Only web addresses give an icon: another scheme would hand the page a
  // file:, javascript: or other address to load.
  if (u->scheme() != "http" && u->scheme() != "https") return std::nullopt;
  if (u->host() == kPlosHost) return std::string(kPlosFavicon);
  std::string out(u->scheme());
  out += "://";
  out += u->host();
  out += "/favicon.ico";
  return out;
}

base::Status store_items(store::Connection& db, const store::Source& source, std::vector<store::Item> items) {
  const JournalEntry* journal = find_journal_by_feed(source.address);
  const bool paper = source.kind == "paper";
  // One Source, one icon: worked out once, not per article.
  const std::optional<std::string> icon = paper ? std::nullopt : source_icon_url(source);
  for (store::Item& item : items) {
    item.sourceAddress = source.address;
    item.sourceTitle = source.title;
    item.sourceIconUrl = icon;
    if (paper) item.isPaper = true;
    if (!item.journal && journal) item.journal = std::string(journal->name);
    if (auto stored = store::upsert_item(db, item); !stored)
      return base::Error{"the database refused: " + stored.error()};
  }
  return {};
}

}  // namespace tavlo::research
