// The command layer's own cost: a snapshot of a 50,000-article library
// through dispatch_command (against the body alone), set_read called from 8
// threads at once, Mark all read over half and all but 2,000 of it (with the
// change log and without), and add_source against a site whose feed paths
// trickle, with the program's own limits.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include "lib/dispatcher.h"
#include "lib/library.h"
#include "lib/startup.h"
#include "lib/subscribe.h"
#include "store/items.h"
#include "store/revisions.h"
#include "store/sources.h"
#include "support/http_server.h"

namespace {

using namespace tavlo;

constexpr int kArticles = 50'000;

struct Library {
  std::filesystem::path dir;
  std::shared_ptr<store::Store> store;
  std::unique_ptr<app::Dispatcher> dispatcher;

  Library() {
    dir = std::filesystem::temp_directory_path() / ("tavlo-command-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    store = *app::open_store(dir / "tavlo.db");
    std::lock_guard lock(store->mutex);
    sqlite3_exec(store->db.get(), "BEGIN", nullptr, nullptr, nullptr);  // seeding only
    for (int s = 0; s < 50; ++s) {
      store::Source src;
      src.address = "https://site" + std::to_string(s) + ".example/feed";
      src.title = "Site " + std::to_string(s);
      (void)store::upsert_source(store->db, src);
    }
    for (int i = 0; i < kArticles; ++i) {
      store::Item it;
      it.guid = "https://site" + std::to_string(i % 50) + ".example/post/" + std::to_string(i);
      it.title = "An article title of ordinary length, number " + std::to_string(i);
      it.summary = std::string(300, 's');
      it.content = std::string(4000, 'c');
      it.author = "A. Writer";
      it.link = it.guid;
      it.published = 1'600'000'000'000 + i * 60'000LL;
      it.sourceAddress = "https://site" + std::to_string(i % 50) + ".example/feed";
      it.sourceTitle = "Site " + std::to_string(i % 50);
      it.isSaved = i % 100 == 0;
      (void)store::upsert_item(store->db, it);
    }
    sqlite3_exec(store->db.get(), "COMMIT", nullptr, nullptr, nullptr);
    dispatcher = std::make_unique<app::Dispatcher>();
    dispatcher->manage(store);
  }
  ~Library() {
    dispatcher.reset();
    store.reset();
    std::filesystem::remove_all(dir);
  }
};

Library& library() {
  static Library lib;
  return lib;
}

void BM_SnapshotThroughDispatch(benchmark::State& state) {
  auto& lib = library();
  size_t bytes = 0;
  for (auto _ : state) {
    auto q = std::make_shared<app::ReplyQueue>();
    lib.dispatcher->dispatch_command("snapshot", "{}", q);
    auto a = q->next();
    if (!a || !a->ok) state.SkipWithError("snapshot failed");
    bytes = a ? a->text.size() : 0;
  }
  state.counters["answer_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_SnapshotThroughDispatch)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same work without the dispatcher and the tasks: body and JSON text.
void BM_SnapshotBodyAlone(benchmark::State& state) {
  auto& lib = library();
  for (auto _ : state) {
    auto snap = app::snapshot(*lib.store);
    std::string json = app::answer_json(std::move(*snap));
    benchmark::DoNotOptimize(json);
  }
}
BENCHMARK(BM_SnapshotBodyAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

// 10,000 set_read calls, 1,250 from each of 8 threads at once, every answer awaited.
void BM_SetReadFromEightThreads(benchmark::State& state) {
  auto& lib = library();
  constexpr int kThreads = 8, kCalls = 10'000;
  for (auto _ : state) {
    std::atomic<int> failed{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < kThreads; ++t) {
      callers.emplace_back([&, t] {
        auto q = std::make_shared<app::ReplyQueue>();
        int n = kCalls / kThreads;
        for (int i = 0; i < n; ++i) {
          int k = (t * n + i) % kArticles;
          std::string args = R"({"guid":"https://site)" + std::to_string(k % 50) + ".example/post/" +
                             std::to_string(k) + R"(","read":)" + (i % 2 ? "true" : "false") + "}";
          lib.dispatcher->dispatch_command("set_read", args, q);
        }
        for (int i = 0; i < n; ++i) {
          auto a = q->next();
          if (!a || !a->ok) ++failed;
        }
      });
    }
    for (auto& c : callers) c.join();
    if (failed) state.SkipWithError("set_read failed");
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_SetReadFromEightThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same 10,000 updates run by the body on one thread, for comparison.
void BM_SetReadBodyAlone(benchmark::State& state) {
  auto& lib = library();
  constexpr int kCalls = 10'000;
  for (auto _ : state) {
    for (int k = 0; k < kCalls; ++k) {
      std::string guid = "https://site" + std::to_string(k % 50) + ".example/post/" + std::to_string(k);
      if (!app::set_read(guid, k % 2 == 1, *lib.store).ok()) state.SkipWithError("set_read failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_SetReadBodyAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

// Mark all read over the first 24,000 or 48,000 articles, every one unread
// before each call, with the change log running as it is in the window (the
// page's first snapshot starts it), also in a scattered order; then the same
// on a second connection to the file, which has no log, to tell what the log
// costs from the rest.
void mark_all_read_from_unread(benchmark::State& state, store::Store& store, bool scattered = false) {
  std::vector<std::string> guids;
  for (int i = 0; i < state.range(0); ++i)
    guids.push_back("https://site" + std::to_string(i % 50) + ".example/post/" + std::to_string(i));
  if (scattered) {
    // Not the table's order: a library gathered from many feeds over time
    // lists its newest from all over the table. The same order every run.
    std::mt19937 shuffle(38);
    std::shuffle(guids.begin(), guids.end(), shuffle);
  }
  for (auto _ : state) {
    state.PauseTiming();
    {
      std::lock_guard lock(store.mutex);
      // As a fetch leaves them: unread, stamped with a time.
      sqlite3_exec(store.db.get(), "UPDATE items SET is_read = 0, updated_at = published", nullptr, nullptr, nullptr);
    }
    state.ResumeTiming();
    if (!app::mark_all_read(guids, store).ok()) state.SkipWithError("mark_all_read failed");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_MarkAllRead(benchmark::State& state) {
  auto& lib = library();
  {
    std::lock_guard lock(lib.store->mutex);
    if (!store::track_changes(lib.store->db)) state.SkipWithError("the change log did not start");
  }
  mark_all_read_from_unread(state, *lib.store);
}
BENCHMARK(BM_MarkAllRead)->Arg(24'000)->Arg(48'000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MarkAllReadScattered(benchmark::State& state) {
  auto& lib = library();
  {
    std::lock_guard lock(lib.store->mutex);
    if (!store::track_changes(lib.store->db)) state.SkipWithError("the change log did not start");
  }
  mark_all_read_from_unread(state, *lib.store, true);
}
BENCHMARK(BM_MarkAllReadScattered)->Arg(24'000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MarkAllReadWithoutLog(benchmark::State& state) {
  auto& lib = library();
  auto unlogged = app::open_store(lib.dir / "tavlo.db");
  if (!unlogged) {
    state.SkipWithError("the second connection did not open");
    return;
  }
  mark_all_read_from_unread(state, **unlogged);
}
BENCHMARK(BM_MarkAllReadWithoutLog)->Arg(24'000)->Arg(48'000)->Unit(benchmark::kMillisecond)->UseRealTime();

// A site whose page names no feed and whose six usual feed paths each
// trickle 1,100 bytes every 19 s, just above the speed floor: the add ends
// by its deadline. Only the loopback server is asked.
void BM_AddSourceTricklingPaths(benchmark::State& state) {
  auto& lib = library();
  testing::HttpServer server;
  server.on("/", testing::respond(200, "<html><head></head><body>no feed named</body></html>"));
  const auto drip = testing::respond_head(200, {{"Content-Type", "application/rss+xml"}})
                        .then_dripping(std::string(1100, '<'), std::chrono::seconds(19));
  for (const char* path : {"/feed", "/rss", "/rss.xml", "/feed.xml", "/atom.xml", "/index.xml"}) server.on(path, drip);
  for (auto _ : state) {
    auto r = app::add_source(server.url("/"), *lib.store, net::default_services());
    if (r.ok()) state.SkipWithError("a trickle was taken for a feed");
  }
}
BENCHMARK(BM_AddSourceTricklingPaths)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
