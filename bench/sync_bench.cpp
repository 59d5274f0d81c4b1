// A full sync of a generated shared file of 20,000 saved articles into a
// database that already holds half of them (as the file has them, so that
// half is compared and kept, the other half merged in). A second case
// clicks set_read every 5 ms while sync_now runs such a sync and reports the
// longest answer. A third syncs 200,000 articles into an empty database,
// beside a floor of the same reading and inserting.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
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
#include "store/record_reader.h"
#include "store/sources.h"
#include "store/sync.h"

namespace {

using namespace tavlo;
namespace fs = std::filesystem;

// Sets up a temporary folder holding the generated library, serialised as text, and a seed
// database that already holds half of it. Each benchmark keeps its own instance as a function
// static, so the setup runs once, when that benchmark first runs. The destructor then removes the
// folder when the program exits.
struct Fixture {
  fs::path root;
  fs::path seed_db;
  std::string file_text;

  Fixture() {
    std::string pattern = (fs::temp_directory_path() / "tavlo-sync-bench-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the string's own buffer, so root takes the created name.
    if (!mkdtemp(pattern.data())) std::abort();
    root = pattern;
    auto lib = bench::generated_library(20'000);
    // The whole library is kept as one string, and each round writes it out unchanged as the
    // shared file.
    file_text = store::serialise_library(lib);
    seed_db = root / "seed.db";
    auto db = store::open_database(seed_db.string());
    if (!db) std::abort();
    // Only the even indexes are merged. Of 20,000 saved items this seeds 10,000, which leaves the
    // other 10,000 for the sync to bring in.
    for (size_t n = 0; n < lib.saved.size(); n += 2)
      if (!store::merge_item(*db, lib.saved[n])) std::abort();
    for (size_t s = 0; s < lib.sources.size(); s += 2)
      if (!store::upsert_source(*db, lib.sources[s])) std::abort();
  }
  ~Fixture() {
    std::error_code ec;
    // The error_code overload is used so that teardown never throws.
    fs::remove_all(root, ec);
  }
};

void BM_SyncHalfKnown(benchmark::State& state) {
  static Fixture fx;
  int round = 0;
  for (auto _ : state) {
    // Copying the seed, writing the file and opening the database are left out of the timing. Only
    // sync_with_folder is timed.
    state.PauseTiming();
    // Each round gets a new folder name, because copy_file with default options fails when the
    // target already exists.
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
// This runs three rounds, timed by wall clock.
BENCHMARK(BM_SyncHalfKnown)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

// A reader clicking through saved articles while a sync of the same file runs.
void BM_SetReadDuringSync(benchmark::State& state) {
  static Fixture fx;
  using Clock = std::chrono::steady_clock;
  int round = 0;
  // These totals add up over every round. longest_ms is the maximum across all rounds, and calls
  // and sync_s are divided by the iteration count at the end.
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
    // set_sync_folder saves the shared folder in the store, where sync_now later finds it.
    if (!app::set_sync_folder((work / "shared").string(), **store)) std::abort();
    state.ResumeTiming();

    // The flag is atomic because the syncer thread sets it while this thread polls it.
    std::atomic<bool> done{false};
    // report starts with an empty SyncReport and is read only after join, so the syncer's write is
    // complete by then.
    base::Result<store::SyncReport> report = store::SyncReport{};
    const auto begin = Clock::now();
    std::thread syncer([&] {
      report = app::sync_now(**store);
      done = true;
    });
    // done is checked before each click, so a sync that ends first gives zero clicks. Each click
    // is timed on its own, then the loop sleeps 5 ms.
    for (int k = 0; !done; ++k) {
      auto click = Clock::now();
      // The index steps by 7 modulo 20,000: k=0 gives 0, k=1 gives 7, and k=2858 gives 20006 %
      // 20000 = 6. Even k marks the article read and odd k marks it unread.
      if (!app::set_read("europepmc:10.1234/bench." + std::to_string((k * 7) % 20'000), k % 2 == 0, **store))
        std::abort();
      longest_ms = std::max(longest_ms, std::chrono::duration<double, std::milli>(Clock::now() - click).count());
      ++calls;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    syncer.join();
    // This span runs from before the thread starts to after join, so thread start and the last
    // sleep are included.
    sync_s += std::chrono::duration<double>(Clock::now() - begin).count();

    state.PauseTiming();
    if (!report) state.SkipWithError(report.error().c_str());
    *store = nullptr;
    std::error_code ec;
    fs::remove_all(work, ec);
    state.ResumeTiming();
  }
  state.counters["longest_set_read_ms"] = longest_ms;
  // Calls per round, averaged over the iterations.
  state.counters["set_read_calls"] = calls / static_cast<double>(state.iterations());
  state.counters["sync_s"] = sync_s / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SetReadDuringSync)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

// The first sync of a phone's library of 200,000 saved articles (about 240
// MB) into an empty database, beside its floor: a plain routine that reads
// the same file with the same reader and inserts every record into a table
// of the same columns, in one transaction. A reader clicks set_read every
// 5 ms during the sync; the longest answer is reported.
void BM_FirstSyncOfALargeLibrary(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  // The size comes from Arg, which is 200,000 below.
  const size_t articles = static_cast<size_t>(state.range(0));
  std::string pattern = (fs::temp_directory_path() / "tavlo-first-sync-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) std::abort();
  const fs::path root = pattern;
  {
    // A phone's saved articles carry about 1 kB each in the file: a
    // paragraph of content.
    auto lib = bench::generated_library(articles);
    // The content is cut just after the first "</p>\n" (5 characters), so each article keeps one
    // paragraph.
    for (auto& item : lib.saved) item.content.resize(item.content.find("</p>\n") + 5);
    std::ofstream out(root / "shared.json", std::ios::binary);
    out << store::serialise_library(lib);
  }
  // The file's size in MB, counting 1e6 bytes to the MB.
  double file_mb = static_cast<double>(fs::file_size(root / "shared.json")) / 1e6;
  double floor_s = 0, sync_s = 0, longest_ms = 0, calls = 0;
  int round = 0;
  // Timing is never paused in this loop, so setup counts toward the framework's time. The counters
  // carry the separate figures.
  for (auto _ : state) {
    const fs::path work = root / ("round" + std::to_string(round++));
    fs::create_directories(work / "shared");
    fs::copy_file(root / "shared.json", work / "shared" / "tavlo-library.json");

    // The floor.
    auto begin = Clock::now();
    {
      std::ifstream in(work / "shared" / "tavlo-library.json", std::ios::binary);
      // The entire file is read into one string before it is parsed, just as the sync must read
      // it.
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      auto lib = store::read_library(text);
      auto db = store::open_database((work / "floor.db").string());
      if (!lib || !db) std::abort();
      // One transaction covers every insert. The result of BEGIN is not checked, but the COMMIT
      // below is.
      sqlite3_exec(db->get(), "BEGIN", nullptr, nullptr, nullptr);
      sqlite3_stmt* insert = nullptr;
      // The 24 positional values must follow the column order of items, because the statement
      // names no columns.
      sqlite3_prepare_v2(db->get(),
                         "INSERT INTO items VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, "
                         "?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24)",
                         -1, &insert, nullptr);
      auto text_of = [&](int n, const std::string& v) {
        // SQLITE_STATIC makes SQLite use the bytes without copying them. This holds because lib
        // outlives each step and reset.
        sqlite3_bind_text(insert, n, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
      };
      // An absent value is bound as NULL.
      auto optional_text = [&](int n, const std::optional<std::string>& v) {
        if (v)
          text_of(n, *v);
        else
          sqlite3_bind_null(insert, n);
      };
      auto optional_int = [&](int n, const std::optional<int64_t>& v) {
        if (v)
          sqlite3_bind_int64(insert, n, *v);
        else
          sqlite3_bind_null(insert, n);
      };
      // Every parameter is bound again for each item, so no value carries over from the row before
      // after reset.
      for (const auto& i : lib->saved) {
        text_of(1, i.guid);
        text_of(2, i.title);
        text_of(3, i.summary);
        text_of(4, i.content);
        text_of(5, i.author);
        optional_text(6, i.link);
        optional_text(7, i.imageUrl);
        sqlite3_bind_int64(insert, 8, i.published);
        sqlite3_bind_int(insert, 9, i.isRead);
        sqlite3_bind_int(insert, 10, i.isSaved);
        optional_int(11, i.savedAt);
        optional_text(12, i.note);
        optional_text(13, i.doi);
        optional_text(14, i.pmid);
        optional_text(15, i.journal);
        optional_text(16, i.pdfUrl);
        sqlite3_bind_int64(insert, 17, i.citationCount);
        sqlite3_bind_int(insert, 18, i.isOpenAccess);
        text_of(19, i.sourceAddress);
        text_of(20, i.sourceTitle);
        optional_text(21, i.sourceIconUrl);
        sqlite3_bind_int(insert, 22, i.isPaper);
        sqlite3_bind_int64(insert, 23, i.updatedAt);
        optional_int(24, i.deletedAt);
        // Any insert that fails ends the run. reset then makes the statement ready for the next
        // row.
        if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
        sqlite3_reset(insert);
      }
      sqlite3_finalize(insert);
      if (sqlite3_exec(db->get(), "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
    }
    floor_s += std::chrono::duration<double>(Clock::now() - begin).count();

    // The sync, with the clicks.
    auto store = app::open_store(work / "tavlo.db");
    if (!store || !app::set_sync_folder((work / "shared").string(), **store)) std::abort();
    std::atomic<bool> done{false};
    base::Result<store::SyncReport> report = store::SyncReport{};
    begin = Clock::now();
    std::thread syncer([&] {
      report = app::sync_now(**store);
      done = true;
    });
    for (size_t k = 0; !done; ++k) {
      auto click = Clock::now();
      (void)app::set_read("europepmc:10.1234/bench." + std::to_string((k * 7) % articles), true, **store);
      longest_ms = std::max(longest_ms, std::chrono::duration<double, std::milli>(Clock::now() - click).count());
      ++calls;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    syncer.join();
    sync_s += std::chrono::duration<double>(Clock::now() - begin).count();
    if (!report) {
      state.SkipWithError(report.error().c_str());
    } else if (report->itemsIn != articles || report->itemsOut != articles) {
      state.SkipWithError("unexpected counts");
    }
    *store = nullptr;
    std::error_code ec;
    fs::remove_all(work, ec);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["file_MB"] = file_mb;
  state.counters["floor_s"] = floor_s / n;
  state.counters["sync_s"] = sync_s / n;
  // This is a ratio of totals. It equals the ratio of the averages because both are divided by the
  // same n.
  state.counters["sync_over_floor"] = sync_s / floor_s;
  state.counters["longest_set_read_ms"] = longest_ms;
  state.counters["set_read_calls"] = calls / n;
  std::error_code ec;
  // The generated file and the floor databases are removed only after every round.
  fs::remove_all(root, ec);
}
// There is a single round at 200,000 articles.
BENCHMARK(BM_FirstSyncOfALargeLibrary)->Arg(200'000)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

// This supplies main, which runs every benchmark registered above.
BENCHMARK_MAIN();
