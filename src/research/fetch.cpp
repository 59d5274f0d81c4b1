#include "research/fetch.h"

#include <exception>
#include <optional>
#include <system_error>

#include "feed/http.h"
#include "feed/parser.h"
#include "pubmed/client.h"
#include "research/arxiv.h"
#include "research/catalogue.h"
#include "research/topic.h"
#include "store/items.h"
#include "url/url.h"

namespace tavlo::research {

base::Result<std::vector<store::Item>> fetch_topic(const Topic& topic, std::string_view address,
                                                   const Services& services) {
  // A journal of blanks still counts as a journal: arXiv cannot answer it.
  if (topic.repository == "arxiv" && topic.journal.empty()) return fetch_arxiv(topic.keywords, address, services);
  return pubmed::fetch_pubmed(topic, address, services);
}

base::Result<std::vector<store::Item>> fetch_source(const store::Source& source, const Services& services) {
  if (source.kind == "paper") {
    const std::optional<Topic> topic = parse_topic_address(source.address);
    if (!topic) return base::Error{"this feed could not be read"};
    return fetch_topic(*topic, source.address, services);
  }
  feed::FetchResult answer = services.http_get(source.address, std::nullopt);
  if (!answer.ok()) return base::Error{answer.error().message};
  auto parsed = feed::parse_feed(answer.value(), source.address);
  if (!parsed) return base::Error{parsed.error()};
  // A refresh never renames a source or moves its site: only the articles count.
  return std::move(parsed->items);
}

FetchedSource fetch_source_task(const store::Source& source, const Services& services) {
  store::Source copy = source;
  auto result = fetch_source(copy, services);
  return FetchedSource{std::move(copy), std::move(result)};
}

std::thread start_default_thread(std::function<void()> body) { return std::thread(std::move(body)); }

base::Result<std::vector<FetchedSource>> fetch_chunk(const std::vector<store::Source>& sources,
                                                     const Services& services, const ThreadStarter& start_thread) {
  // One slot per Source, written only by its own thread and read after the joins.
  std::vector<std::optional<FetchedSource>> slots(sources.size());
  std::vector<std::thread> threads;
  threads.reserve(sources.size());
  std::optional<std::string> refused;
  for (size_t i = 0; i < sources.size(); ++i) {
    std::optional<FetchedSource>* slot = &slots[i];
    const store::Source* source = &sources[i];
    try {
      threads.push_back(start_thread([slot, source, &services] {
        // A fault escaping the fetch ends only this Source's part of the run.
        try {
          *slot = fetch_source_task(*source, services);
        } catch (...) {
          slot->reset();
        }
      }));
    } catch (const std::exception& e) {
      refused = std::string("a fetch thread could not be started: ") + e.what();
    } catch (...) {
      refused = "a fetch thread could not be started";
    }
    if (refused) break;
  }
  for (std::thread& t : threads)
    if (t.joinable()) t.join();
  if (refused) return base::Error{*refused};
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
