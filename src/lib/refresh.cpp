#include "lib/refresh.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include "lib/library.h"
#include "research/fetch.h"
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

Result<uint64_t> refresh(store::Store& store, const research::Services& services) {
  std::vector<store::Source> sources;
  {
    std::lock_guard lock(store.mutex);
    auto loaded = store::load_active_sources(store.db);
    if (!loaded) return Error{database_error_text(loaded.error())};
    sources = std::move(*loaded);
  }

  uint64_t count = 0;
  for (size_t start = 0; start < sources.size(); start += kRefreshChunk) {
    const size_t end = std::min(sources.size(), start + kRefreshChunk);
    const std::vector<store::Source> chunk(sources.begin() + static_cast<std::ptrdiff_t>(start),
                                           sources.begin() + static_cast<std::ptrdiff_t>(end));
    // The network work, with the Store free for every other command.
    auto fetched = research::fetch_chunk(chunk, services);
    // A fetch thread that could not be started ends the body abnormally: its
    // task answers with the job's failure text, and nothing of the chunk is written.
    if (!fetched) throw std::runtime_error(fetched.error());

    std::lock_guard lock(store.mutex);
    auto live = live_addresses(store.db);
    if (!live) return Error{database_error_text(live.error())};
    for (auto& result : *fetched) {
      const store::Source& source = result.source;
      if (!live->contains(source.address)) continue;
      if (!result.result) {
        auto noted = store::set_source_error(store.db, source.address, result.result.error());
        if (!noted) return Error{database_error_text(noted.error())};
        continue;
      }
      auto cleared = store::set_source_error(store.db, source.address, std::nullopt);
      if (!cleared) return Error{database_error_text(cleared.error())};
      std::vector<store::Item>& items = result.result.value();
      count += items.size();
      // store_items words its refusal itself.
      auto stored = research::store_items(store.db, source, std::move(items));
      if (!stored) return Error{stored.error()};
    }
  }

  std::lock_guard lock(store.mutex);
  auto purged = store::purge_items(store.db);
  if (!purged) return Error{database_error_text(purged.error())};
  return count;
}

}  // namespace tavlo::app
