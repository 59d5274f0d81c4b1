#include "lib/refresh.h"

#include <charconv>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "lib/library.h"
#include "research/fetch.h"
#include "store/revisions.h"
#include "store/snapshot.h"
#include "store/sources.h"

namespace tavlo::app {

using base::Error;
using base::Result;

namespace {

// The addresses of the sources that are live now. A source deleted, or moved
// to its journal's feed, while it was being fetched must not get its
// articles back as orphans.
Result<std::unordered_set<std::string>> live_addresses(store::Connection& db) {
  auto sources = store::load_active_sources(db);
  if (!sources) return Error{sources.error()};
  std::unordered_set<std::string> live;
  for (auto& s : *sources) live.insert(std::move(s.address));
  return live;
}

}  // namespace

// However the refresh ends, the window learns that it has ended. A failure
// of that note is not the refresh's: the window stops asking when the
// command answers.
class RefreshLog {
 public:
  explicit RefreshLog(store::Store& store) : store_(store) {}
  ~RefreshLog() {
    std::lock_guard lock(store_.mutex);
    (void)store::end_refresh_log(store_.db);
  }
  RefreshLog(const RefreshLog&) = delete;
  RefreshLog& operator=(const RefreshLog&) = delete;

 private:
  store::Store& store_;
};

Result<uint64_t> refresh(store::Store& store, const net::Services& services) {
  std::vector<store::Source> sources;
  {
    std::lock_guard lock(store.mutex);
    auto loaded = store::load_active_sources(store.db);
    if (!loaded) return Error{database_error_text(loaded.error())};
    sources = std::move(*loaded);
    // What the window lays over its library while the refresh runs.
    auto begun = store::begin_refresh_log(store.db, static_cast<int64_t>(sources.size()));
    if (!begun) return Error{database_error_text(begun.error())};
  }
  RefreshLog log(store);

  uint64_t count = 0;
  std::optional<std::string> refused;  // a database error: it ends the command
  // The guid of every article stored in this refresh, with the place in the
  // list of the latest source whose copy of it was stored.
  std::unordered_map<std::string, size_t> stored_from;
  auto refuse = [&](std::string text) {
    refused = std::move(text);
    return base::Status{Error{*refused}};
  };
  auto write = [&](size_t place, research::FetchedSource fetched) -> base::Status {
    const store::Source& source = fetched.source;
    // A refresh writes many results in a row: a click waiting for the Store
    // goes first.
    store.mutex.lock_behind_waiters();
    std::lock_guard lock(store.mutex, std::adopt_lock);
    auto counted = store::count_refreshed(store.db);
    if (!counted) return refuse(database_error_text(counted.error()));
    auto live = live_addresses(store.db);
    if (!live) return refuse(database_error_text(live.error()));
    if (!live->contains(source.address)) return {};
    if (!fetched.result) {
      auto noted = store::set_source_error(store.db, source.address, fetched.result.error());
      if (!noted) return refuse(database_error_text(noted.error()));
      return {};
    }
    auto cleared = store::set_source_error(store.db, source.address, std::nullopt);
    if (!cleared) return refuse(database_error_text(cleared.error()));
    std::vector<store::Item>& items = fetched.result.value();
    count += items.size();
    std::vector<store::Item> kept;
    kept.reserve(items.size());
    for (store::Item& item : items) {
      auto [at, first] = stored_from.try_emplace(item.guid, place);
      if (!first && at->second > place) continue;  // a later source's copy is already stored
      at->second = place;
      kept.push_back(std::move(item));
    }
    // store_items words its refusal itself.
    auto stored = research::store_items(store.db, source, std::move(kept));
    if (!stored) return refuse(stored.error());
    return {};
  };
  // The network work, with the Store free for every other command.
  auto run = research::fetch_rolling(sources, kRefreshWidth, write, services);
  if (refused) return Error{*refused};
  // A fetch thread that could not be started ends the body abnormally: its
  // task answers with the job's failure text, and the results still on the
  // way are not written.
  if (!run) throw std::runtime_error(run.error());

  std::lock_guard lock(store.mutex);
  auto purged = store::purge_items(store.db);
  if (!purged) return Error{database_error_text(purged.error())};
  return count;
}

Result<Json> snapshot_or_news(const std::optional<std::string>& since, store::Store& store) {
  if (!since) {
    // What changes after this reading is logged, for the window to lay over it.
    {
      std::lock_guard lock(store.mutex);
      auto tracked = store::track_changes(store.db);
      if (!tracked) return Error{database_error_text(tracked.error())};
    }
    return snapshot(store);
  }
  std::optional<int64_t> revision;
  if (!since->empty()) {
    int64_t n = 0;
    auto [end, ec] = std::from_chars(since->data(), since->data() + since->size(), n);
    if (ec != std::errc() || end != since->data() + since->size() || n < 0)
      return Error{std::string(kNotARevisionText)};
    revision = n;
  }
  std::lock_guard lock(store.mutex);
  auto json = store::changes_json(store.db, revision);
  if (!json) return Error{database_error_text(json.error())};
  return Json{std::move(*json)};
}

}  // namespace tavlo::app
