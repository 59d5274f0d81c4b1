// The database layer under load:
//  - upsert_item of 10,000 articles of about 2 KB into a new database, one
//    statement per article, then the same 10,000 again as a refresh;
//  - the snapshot reads and serialise_snapshot over 50,000 articles and 300
//    sources, and the same written as the rows are read (snapshot_json).
// With TAVLO_BENCH_KEEP_DB=<path> each snapshot library is written to
// <path>.<articles> and kept, so the same rows can be printed by hand with `sqlite3 -json`.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "library_gen.h"
#include "store/database.h"
#include "store/items.h"
#include "store/serialise.h"
#include "store/snapshot.h"
#include "store/sources.h"

namespace {

using namespace tavlo::store;
using tavlo::bench::filler;
namespace fs = std::filesystem;

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "tavlo-store-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string file(const char* name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

Connection open_or_die(const std::string& path) {
  auto db = open_database(path);
  if (!db) {
    fprintf(stderr, "open failed: %s\n", db.error().c_str());
    std::abort();
  }
  return std::move(*db);
}

Item article(int n, const std::string& source, int64_t now) {
  Item i;
  i.guid = "https://example.org/articles/" + std::to_string(n);
  i.title = "Article " + std::to_string(n) + ": " + filler(60, n);
  i.summary = filler(280, n + 1);
  i.content = filler(1700, n + 2);
  i.author = "A. Author, B. Author";
  i.link = i.guid;
  i.imageUrl = "https://example.org/img/" + std::to_string(n) + ".jpg";
  i.published = now - int64_t{n} * 60'000;
  i.sourceAddress = source;
  i.sourceTitle = "Source " + source;
  i.sourceIconUrl = "https://example.org/favicon.ico";
  i.updatedAt = now;
  if (n % 7 == 0) {
    i.doi = "10.1000/" + std::to_string(n);
    i.pmid = std::to_string(30'000'000 + n);
    i.journal = "J Example";
    i.isPaper = true;
  }
  return i;
}

std::vector<Item> articles(int count, int sources) {
  std::vector<Item> out;
  out.reserve(count);
  for (int n = 0; n < count; ++n)
    out.push_back(article(n, "https://feeds.example.org/" + std::to_string(n % sources), 1'700'000'000'000));
  return out;
}

void upsert_all(Connection& db, const std::vector<Item>& items) {
  for (const auto& i : items) {
    auto st = upsert_item(db, i);
    if (!st) {
      fprintf(stderr, "upsert failed: %s\n", st.error().c_str());
      std::abort();
    }
  }
}

constexpr int kUpsertCount = 10'000;

void BM_UpsertNew(benchmark::State& state) {
  auto items = articles(kUpsertCount, 50);
  for (auto _ : state) {
    state.PauseTiming();
    TempFolder dir;
    Connection db = open_or_die(dir.file("tavlo.db"));
    state.ResumeTiming();
    upsert_all(db, items);
    state.PauseTiming();
    db = Connection();
    state.ResumeTiming();
  }
  state.counters["articles/s"] =
      benchmark::Counter(double(kUpsertCount) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_UpsertNew)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_UpsertRefresh(benchmark::State& state) {
  auto items = articles(kUpsertCount, 50);
  TempFolder dir;
  Connection db = open_or_die(dir.file("tavlo.db"));
  upsert_all(db, items);
  for (auto _ : state) upsert_all(db, items);
  state.counters["articles/s"] =
      benchmark::Counter(double(kUpsertCount) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_UpsertRefresh)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// `count` articles from 300 sources, one in a hundred saved, some of those in 10 lists.
void fill_library(Connection& db, int count) {
  sqlite3_exec(db.get(), "BEGIN", nullptr, nullptr, nullptr);  // setup only: one commit
  for (int s = 0; s < 300; ++s) {
    Source src;
    src.address = "https://feeds.example.org/" + std::to_string(s);
    src.title = "Feed " + filler(12, s);
    src.siteUrl = "https://example.org/" + std::to_string(s);
    src.updatedAt = 1;
    (void)upsert_source(db, src);
  }
  auto items = articles(count, 300);
  for (size_t n = 0; n < items.size(); ++n) {
    if (n % 100 == 0) {
      items[n].isSaved = true;
      items[n].savedAt = items[n].published;
      items[n].note = "a note";
    }
    (void)merge_item(db, items[n]);
  }
  for (int l = 0; l < 10; ++l) {
    ReadingList list{"List " + std::to_string(l), l, {}, l, std::nullopt};
    for (size_t n = size_t(l) * 100; n < items.size(); n += 1000) list.items.push_back(items[n].guid);
    (void)upsert_list(db, list);
  }
  (void)write_setting(db, "syncFolder", "/home/reader/Sync");
  (void)write_setting(db, "lastSync", "1700000000000");
  sqlite3_exec(db.get(), "COMMIT", nullptr, nullptr, nullptr);
}

// One path to the snapshot's text over a library of state.range(0) articles.
template <typename Json>
void snapshot_bench(benchmark::State& state, Json json) {
  TempFolder dir;
  const char* keep = std::getenv("TAVLO_BENCH_KEEP_DB");
  std::string path = keep ? std::string(keep) : dir.file("library.db");
  if (keep) {
    path += '.';
    path += std::to_string(state.range(0));
    fs::remove(path);
  }
  Connection db = open_or_die(path);
  fill_library(db, int(state.range(0)));
  size_t bytes = 0;
  for (auto _ : state) {
    tavlo::base::Result<std::string> text = json(db);
    if (!text) {
      state.SkipWithError(text.error().c_str());
      return;
    }
    bytes = text->size();
    benchmark::DoNotOptimize(text->data());
  }
  state.counters["JSON_MB"] = double(bytes) / 1e6;
}

// The records, then serialise_snapshot.
void BM_Snapshot(benchmark::State& state) {
  snapshot_bench(state, [](Connection& db) -> tavlo::base::Result<std::string> {
    auto snap = load_snapshot(db);
    if (!snap) return tavlo::base::Error{snap.error()};
    return serialise_snapshot(*snap);
  });
}
// 50,000 is the measure; the smaller libraries show that the cost stays linear.
BENCHMARK(BM_Snapshot)->Arg(12'500)->Arg(25'000)->Arg(50'000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The command's path: the same reads written straight into the JSON text.
void BM_SnapshotStreamed(benchmark::State& state) { snapshot_bench(state, snapshot_json); }
BENCHMARK(BM_SnapshotStreamed)->Arg(12'500)->Arg(50'000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reads alone and the writer alone, to see where the time goes.
void BM_SnapshotReadsOnly(benchmark::State& state) {
  TempFolder dir;
  Connection db = open_or_die(dir.file("library.db"));
  fill_library(db, 50'000);
  for (auto _ : state) benchmark::DoNotOptimize(load_snapshot(db));
}
BENCHMARK(BM_SnapshotReadsOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
