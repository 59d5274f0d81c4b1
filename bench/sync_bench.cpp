// A full sync of a generated shared file of 20,000 saved articles into a
// database that already holds half of them (as the file has them, so that
// half is compared and kept, the other half merged in). A second case
// clicks set_read every 5 ms while sync_now runs such a sync and reports the
// longest answer.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "library_gen.h"
#include "lib/library.h"
#include "lib/startup.h"
#include "lib/sync.h"
#include "store/database.h"
#include "store/items.h"
#include "store/sources.h"
#include "store/sync.h"

namespace {

using namespace tavlo;
namespace fs = std::filesystem;

struct Fixture {
  fs::path root;
  fs::path seed_db;
  std::string file_text;

  Fixture() {
    std::string pattern = (fs::temp_directory_path() / "tavlo-sync-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    root = pattern;
    auto lib = bench::generated_library(20'000);
    file_text = store::serialise_library(lib);
    seed_db = root / "seed.db";
    auto db = store::open_database(seed_db.string());
    if (!db) std::abort();
    for (size_t n = 0; n < lib.saved.size(); n += 2)
      if (!store::merge_item(*db, lib.saved[n])) std::abort();
    for (size_t s = 0; s < lib.sources.size(); s += 2)
      if (!store::upsert_source(*db, lib.sources[s])) std::abort();
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

void BM_SyncHalfKnown(benchmark::State& state) {
  static Fixture fx;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::path work = fx.root / ("round" + std::to_string(round++));
    fs::create_directories(work / "shared");
    fs::copy_file(fx.seed_db, work / "tavlo.db");
    {
      std::ofstream out(work / "shared" / "tavlo-library.json", std::ios::binary);
      out << fx.file_text;
    }
    auto db = store::open_database((work / "tavlo.db").string());
    if (!db) std::abort();
    state.ResumeTiming();

    auto report = store::sync_with_folder(*db, (work / "shared").string());

    state.PauseTiming();
    if (!report) {
      state.SkipWithError(report.error().c_str());
    } else if (report->itemsIn != 10'000 || report->itemsOut != 20'000) {
      state.SkipWithError("unexpected counts");
    }
    *db = store::Connection();
    std::error_code ec;
    fs::remove_all(work, ec);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SyncHalfKnown)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

// A reader clicking through saved articles while a sync of the same file runs.
void BM_SetReadDuringSync(benchmark::State& state) {
  static Fixture fx;
  using Clock = std::chrono::steady_clock;
  int round = 0;
  double longest_ms = 0, calls = 0, sync_s = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::path work = fx.root / ("clicks" + std::to_string(round++));
    fs::create_directories(work / "shared");
    fs::copy_file(fx.seed_db, work / "tavlo.db");
    {
      std::ofstream out(work / "shared" / "tavlo-library.json", std::ios::binary);
      out << fx.file_text;
    }
    auto store = app::open_store(work / "tavlo.db");
    if (!store) std::abort();
    if (!app::set_sync_folder((work / "shared").string(), **store)) std::abort();
    state.ResumeTiming();

    std::atomic<bool> done{false};
    base::Result<store::SyncReport> report = store::SyncReport{};
    const auto begin = Clock::now();
    std::thread syncer([&] {
      report = app::sync_now(**store);
      done = true;
    });
    for (int k = 0; !done; ++k) {
      auto click = Clock::now();
      if (!app::set_read("europepmc:10.1234/bench." + std::to_string((k * 7) % 20'000), k % 2 == 0, **store))
        std::abort();
      longest_ms = std::max(longest_ms, std::chrono::duration<double, std::milli>(Clock::now() - click).count());
      ++calls;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    syncer.join();
    sync_s += std::chrono::duration<double>(Clock::now() - begin).count();

    state.PauseTiming();
    if (!report) state.SkipWithError(report.error().c_str());
    *store = nullptr;
    std::error_code ec;
    fs::remove_all(work, ec);
    state.ResumeTiming();
  }
  state.counters["longest_set_read_ms"] = longest_ms;
  state.counters["set_read_calls"] = calls / static_cast<double>(state.iterations());
  state.counters["sync_s"] = sync_s / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SetReadDuringSync)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
