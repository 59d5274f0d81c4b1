// A refresh of 120 web sources on the loopback fixture server, each answering
// a feed of about 60 KB after 50 ms, into a library of 20,000 articles; and
// one whose first two sources never finish answering.
// With chunks of six the network alone needs 20 x 50 ms = 1 s; the counters
// give the time during which no request was in flight ("outside_s") and its
// share of the whole. A second case clicks set_read every 5 ms while such a
// refresh stores its articles and reports the longest answer; a third does
// the same in a library grown over a year of purges.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lib/library.h"
#include "lib/refresh.h"
#include "lib/startup.h"
#include "net/http.h"
#include "net/services.h"
#include "store/items.h"
#include "store/sources.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kSources = 120;
constexpr int kArticlesPerFeed = 30;
constexpr int kLibrary = 20000;

// About 2 KB per article, 30 articles: a feed of about 60 KB.
std::string feed_of(int source) {
  std::string out = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Source " + std::to_string(source) +
                    "</title><link>https://site" + std::to_string(source) + ".test/</link>";
  const std::string paragraph =
      "<p>Results of the cohort study with patients and the analysis of the trial signal, "
      "with a model of protein data and its journal notes.</p>";
  for (int i = 0; i < kArticlesPerFeed; ++i) {
    std::string id("s");
    id += std::to_string(source);
    id += '-';
    id += std::to_string(i);
    out += "<item><title>Article " + id + "</title><link>https://site.test/" + id + "</link><guid>" + id +
           "</guid><pubDate>Mon, 01 Jan 2024 00:00:00 GMT</pubDate><description><![CDATA[";
    while (out.size() % 2048 < 1900) out += paragraph;
    out += "]]></description></item>";
  }
  return out + "</channel></rss>";
}

struct Library {
  tavlo::testing::TempDir dir;
  tavlo::testing::HttpServer server;
  std::shared_ptr<tavlo::store::Store> store;

  Library() {
    auto s = tavlo::app::open_store(dir.path() / "tavlo.db");
    if (!s) {
      std::fprintf(stderr, "open failed: %s\n", s.error().c_str());
      std::abort();
    }
    store = *s;
    std::lock_guard lock(store->mutex);
    for (int i = 0; i < kSources; ++i) {
      std::string path = "/s" + std::to_string(i) + ".xml";
      server.on(path, tavlo::testing::respond(200, feed_of(i), {{"Content-Type", "application/rss+xml"}})
                          .delayed(50ms));
      tavlo::store::Source src;
      src.address = server.url(path);
      src.title = "Source " + std::to_string(i);
      src.updatedAt = 1;
      if (!tavlo::store::upsert_source(store->db, src)) std::abort();
    }
    const std::string body(1500, 'x');
    for (int i = 0; i < kLibrary; ++i) {
      tavlo::store::Item it;
      it.guid = "old-" + std::to_string(i);
      it.title = "Older article " + std::to_string(i);
      it.summary = "summary";
      it.content = body;
      it.sourceAddress = server.url("/s" + std::to_string(i % kSources) + ".xml");
      it.published = 1'700'000'000'000 + i;
      if (!tavlo::store::upsert_item(store->db, it)) std::abort();
    }
  }
};

// The length of the union of the intervals: the time some request was in flight.
double busy_seconds(std::vector<std::pair<Clock::time_point, Clock::time_point>> spans) {
  std::sort(spans.begin(), spans.end());
  double total = 0;
  Clock::time_point start{}, end{};
  bool open = false;
  for (const auto& [a, b] : spans) {
    if (open && a <= end) {
      end = std::max(end, b);
      continue;
    }
    if (open) total += std::chrono::duration<double>(end - start).count();
    start = a;
    end = b;
    open = true;
  }
  if (open) total += std::chrono::duration<double>(end - start).count();
  return total;
}

Library& shared_library() {
  static Library library;
  return library;
}

void BM_Refresh120Sources(benchmark::State& state) {
  Library& library = shared_library();
  std::mutex m;
  std::vector<std::pair<Clock::time_point, Clock::time_point>> spans;
  tavlo::net::Services services;
  services.http_get = [&](std::string_view address, std::optional<std::string_view> accept) {
    auto begin = Clock::now();
    auto r = tavlo::net::http_get_text(address, accept);
    auto end = Clock::now();
    std::lock_guard lock(m);
    spans.emplace_back(begin, end);
    return r;
  };
  double waits = 0, whole = 0;
  for (auto _ : state) {
    spans.clear();
    auto begin = Clock::now();
    auto count = tavlo::app::refresh(*library.store, services);
    auto end = Clock::now();
    if (!count || *count != static_cast<uint64_t>(kSources * kArticlesPerFeed)) {
      state.SkipWithError(count ? "wrong count" : count.error().c_str());
      break;
    }
    whole += std::chrono::duration<double>(end - begin).count();
    waits += busy_seconds(spans);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["network_s"] = waits / n;
  state.counters["outside_s"] = (whole - waits) / n;
  state.counters["outside_share"] = whole > 0 ? (whole - waits) / whole : 0;
}
BENCHMARK(BM_Refresh120Sources)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);

// The same refresh past two bad sources that sort first: one drips a byte
// every 3 s for ever (its head too), one accepts the connection and never
// answers; the 118 others are the healthy feeds above. Reported: the time
// until the 118 are stored ("healthy_stored_s") and until refresh answers
// ("answered_s"), against the same 118 without the two ("BM_Refresh118Healthy").
// A refresh that has not answered after kGiveUp counts as kGiveUp, with
// "answered" 0; its library is never freed, since the refresh still uses it.
constexpr int kHealthy = 118;
constexpr auto kGiveUp = 150s;

struct BadSourcesLibrary {
  tavlo::testing::TempDir dir;
  tavlo::testing::HttpServer server;
  std::shared_ptr<tavlo::store::Store> store;

  explicit BadSourcesLibrary(bool with_bad_sources) {
    auto s = tavlo::app::open_store(dir.path() / "tavlo.db");
    if (!s) {
      std::fprintf(stderr, "open failed: %s\n", s.error().c_str());
      std::abort();
    }
    store = *s;
    std::lock_guard lock(store->mutex);
    auto add = [&](const std::string& path, const std::string& title) {
      tavlo::store::Source src;
      src.address = server.url(path);
      src.title = title;
      src.updatedAt = 1;
      if (!tavlo::store::upsert_source(store->db, src)) std::abort();
    };
    if (with_bad_sources) {
      server.on("/drip.xml",
                tavlo::testing::raw("HTTP/1.1 200 OK\r\nContent-Type: application/rss+xml\r\n\r\n<rss>")
                    .trickled(1, 3000ms)
                    .then_dripping("x", 3000ms));
      server.on("/silent.xml", tavlo::testing::raw("").then_hang());
      add("/drip.xml", "A dripping source");
      add("/silent.xml", "A silent source");
    }
    for (int i = 0; i < kHealthy; ++i) {
      std::string path = "/s" + std::to_string(i) + ".xml";
      server.on(path, tavlo::testing::respond(200, feed_of(i), {{"Content-Type", "application/rss+xml"}})
                          .delayed(50ms));
      add(path, "Source " + std::to_string(i));
    }
    const std::string body(1500, 'x');
    for (int i = 0; i < kLibrary; ++i) {
      tavlo::store::Item it;
      it.guid = "old-" + std::to_string(i);
      it.title = "Older article " + std::to_string(i);
      it.summary = "summary";
      it.content = body;
      it.sourceAddress = server.url("/s" + std::to_string(i % kHealthy) + ".xml");
      it.published = 1'700'000'000'000 + i;
      if (!tavlo::store::upsert_item(store->db, it)) std::abort();
    }
  }
};

void refresh_past(benchmark::State& state, bool with_bad_sources) {
  // Never freed: a refresh that does not answer keeps using it.
  static BadSourcesLibrary* libraries[2] = {nullptr, nullptr};
  BadSourcesLibrary*& library = libraries[with_bad_sources ? 1 : 0];
  if (!library) library = new BadSourcesLibrary(with_bad_sources);
  double stored_s = 0, answered_s = 0, answered = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      std::lock_guard lock(library->store->mutex);
      const char* sql = "DELETE FROM items WHERE guid NOT LIKE 'old-%'";
      if (sqlite3_exec(library->store->db.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
    }
    state.ResumeTiming();
    auto done = std::make_shared<std::atomic<bool>>(false);
    const auto begin = Clock::now();
    std::thread refresher([store = library->store, done] {
      auto count = tavlo::app::refresh(*store, tavlo::net::default_services());
      if (!count || *count != static_cast<uint64_t>(kHealthy * kArticlesPerFeed))
        std::fprintf(stderr, "refresh: %s\n", count ? "wrong count" : count.error().c_str());
      *done = true;
    });
    // Counts the stored articles of the healthy feeds (guids "s<n>-<i>", a
    // range of the guid index, so the count holds the Store only briefly)
    // every few milliseconds.
    std::optional<Clock::time_point> all_stored, ended;
    while (Clock::now() - begin < kGiveUp && !(all_stored && ended)) {
      if (!ended && *done) ended = Clock::now();
      if (!all_stored) {
        std::lock_guard lock(library->store->mutex);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(library->store->db.get(), "SELECT count(*) FROM items WHERE guid >= 's' AND guid < 't'", -1,
                           &st, nullptr);
        if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_int64(st, 0) == kHealthy * kArticlesPerFeed)
          all_stored = Clock::now();
        sqlite3_finalize(st);
      }
      std::this_thread::sleep_for(10ms);
    }
    const auto seconds = [&](const std::optional<Clock::time_point>& at) {
      return std::chrono::duration<double>(at.value_or(begin + kGiveUp) - begin).count();
    };
    stored_s += seconds(all_stored);
    answered_s += seconds(ended);
    if (ended) {
      answered += 1;
      refresher.join();
    } else {
      refresher.detach();
      std::fprintf(stderr, "%s bad sources: healthy_stored_s=%.2f, no answer after %.0f s\n",
                   with_bad_sources ? "with" : "without", seconds(all_stored),
                   std::chrono::duration<double>(kGiveUp).count());
      state.SkipWithError("refresh did not answer");
      break;
    }
  }
  const double n = std::max<double>(1, static_cast<double>(state.iterations()));
  state.counters["healthy_stored_s"] = stored_s / n;
  state.counters["answered_s"] = answered_s / n;
  state.counters["answered"] = answered / n;
}

void BM_RefreshPastBadSources(benchmark::State& state) { refresh_past(state, true); }
BENCHMARK(BM_RefreshPastBadSources)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);
void BM_Refresh118Healthy(benchmark::State& state) { refresh_past(state, false); }
BENCHMARK(BM_Refresh118Healthy)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);

// A reader clicking through older articles during a refresh: the longest
// wait of set_read behind the refresh's writes. Each round starts with the
// fetched articles gone, so the refresh inserts them anew (its heavier case).
void BM_SetReadDuringRefresh(benchmark::State& state) {
  Library& library = shared_library();
  double longest_ms = 0, calls = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      std::lock_guard lock(library.store->mutex);
      const char* sql = "DELETE FROM items WHERE guid NOT LIKE 'old-%'";
      if (sqlite3_exec(library.store->db.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
    }
    state.ResumeTiming();
    std::atomic<bool> done{false};
    tavlo::base::Result<uint64_t> count = uint64_t{0};
    std::thread refresher([&] {
      count = tavlo::app::refresh(*library.store, tavlo::net::default_services());
      done = true;
    });
    for (int k = 0; !done; ++k) {
      auto begin = Clock::now();
      if (!tavlo::app::set_read("old-" + std::to_string(k % kLibrary), true, *library.store)) std::abort();
      longest_ms = std::max(longest_ms, std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
      ++calls;
      std::this_thread::sleep_for(5ms);
    }
    refresher.join();
    if (!count || *count != static_cast<uint64_t>(kSources * kArticlesPerFeed)) {
      state.SkipWithError(count ? "wrong count" : count.error().c_str());
      break;
    }
  }
  state.counters["longest_set_read_ms"] = longest_ms;
  state.counters["set_read_calls"] = calls / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SetReadDuringRefresh)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);

// The same clicks during a refresh of a library grown over months: besides
// the 20,000 older articles, 60,000 emptied by the purge over the last year
// (kept for 400 days), so the database is far larger than the engine's page
// cache, and every round's clicks give the closing purge articles to empty.
void BM_SetReadDuringRefreshOfAGrownLibrary(benchmark::State& state) {
  static Library library;
  static const bool grown = [] {
    std::lock_guard lock(library.store->mutex);
    const char* sql =
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 59999) "
        "INSERT INTO items(guid, title, author, link, published, is_read, source_address, source_title, "
        "updated_at, deleted_at) SELECT 'gone-' || i, 'An article read and emptied ' || i, 'Some Author', "
        "'https://site.test/gone/' || i, 1690000000000 + i, 1, 'http://127.0.0.1:9/s' || (i % 120) || '.xml', "
        "'Source', 1, CAST(strftime('%s', 'now') AS INTEGER) * 1000 - (i % 300) * 86400000 FROM n";
    return sqlite3_exec(library.store->db.get(), sql, nullptr, nullptr, nullptr) == SQLITE_OK;
  }();
  if (!grown) {
    state.SkipWithError("could not grow the library");
    return;
  }
  double longest_ms = 0, calls = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      std::lock_guard lock(library.store->mutex);
      const char* sql =
          "DELETE FROM items WHERE guid NOT LIKE 'old-%' AND guid NOT LIKE 'gone-%'; "
          "UPDATE items SET is_read = 0, deleted_at = NULL, content = printf('%.1500c', 'x') "
          "WHERE guid LIKE 'old-%' AND deleted_at IS NOT NULL";
      if (sqlite3_exec(library.store->db.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
    }
    state.ResumeTiming();
    std::atomic<bool> done{false};
    tavlo::base::Result<uint64_t> count = uint64_t{0};
    std::thread refresher([&] {
      count = tavlo::app::refresh(*library.store, tavlo::net::default_services());
      done = true;
    });
    for (int k = 0; !done; ++k) {
      auto begin = Clock::now();
      if (!tavlo::app::set_read("old-" + std::to_string((k * 13) % kLibrary), true, *library.store)) std::abort();
      longest_ms = std::max(longest_ms, std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
      ++calls;
      std::this_thread::sleep_for(5ms);
    }
    refresher.join();
    if (!count) {
      state.SkipWithError(count.error().c_str());
      break;
    }
  }
  state.counters["longest_set_read_ms"] = longest_ms;
  state.counters["set_read_calls"] = calls / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SetReadDuringRefreshOfAGrownLibrary)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
