// The dispatcher and the task family on a table of test commands: where each
// kind of command runs, that every call is answered exactly once, and that a
// blocked job holds up nothing else.

#include "lib/dispatcher.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "lib/startup.h"
#include "store/items.h"
#include "store/store.h"
#include "support/temp_dir.h"

namespace tavlo::app {
namespace {

using namespace std::chrono_literals;

base::Status throws_logic() { throw std::logic_error("bad \"state\"\n"); }
base::Status throws_other() { throw 42; }
std::string where() { return current_pool() == PoolKind::worker ? "worker" : "other"; }

struct Fixture : ::testing::Test {
  std::latch release{1};
  std::latch hold_started{1};
  std::atomic<int> blocked_ran{0};
  std::mutex changes_mutex;
  std::vector<std::string> changes;  // in the order the bodies ran

  void record(const std::string& tag) {
    std::lock_guard lock(changes_mutex);
    changes.push_back(tag);
  }

  std::vector<Command> table() {
    std::vector<Command> t;
    t.push_back(worker_command("where", where));
    t.push_back(main_thread_command("here", [] { return std::string("main"); }));
    t.push_back(main_thread_command("here_named", [](const std::string& name) { return name; }, Text{"name"}));
    t.push_back(worker_command("throw_inline", throws_logic));
    t.push_back(worker_command("throw_other", throws_other));
    t.push_back(blocking_command("throw_blocking", throws_logic));
    t.push_back(blocking_command("wait", [this] {
      release.wait();
      ++blocked_ran;
      return uint64_t{7};
    }));
    t.push_back(worker_command("hold", [this] {
      hold_started.count_down();
      release.wait();
      return base::Status();
    }));
    t.push_back(change_command("change_held", [this] {
      hold_started.count_down();
      release.wait();
      record("held");
      return base::Status();
    }));
    t.push_back(change_command("change", [this](const std::string& tag) {
      record(tag);
      return base::Status();
    }, Text{"tag"}));
    t.push_back(worker_command("needs_store", [](store::Store&) { return base::Status(); }, State{}));
    t.push_back(blocking_command("needs_store_blocking", [](store::Store&) { return base::Status(); }, State{}));
    return t;
  }
};

TEST_F(Fixture, MainThreadCommandIsAnsweredBeforeDispatchReturns) {
  Dispatcher d(table());
  auto q = std::make_shared<ReplyQueue>();
  EXPECT_TRUE(d.dispatch_command("here", "{}", q));
  ASSERT_EQ(q->pending(), 1u);
  auto a = q->next();
  EXPECT_TRUE(a->ok);
  EXPECT_EQ(a->text, "\"main\"");
  EXPECT_EQ(a->thread, PoolKind::none);
}

TEST_F(Fixture, MainThreadArgumentErrorsAreAnsweredAtOnceToo) {
  Dispatcher d(table());
  auto q = std::make_shared<ReplyQueue>();
  EXPECT_TRUE(d.dispatch_command("here_named", "{}", q));
  ASSERT_EQ(q->pending(), 1u);
  auto a = q->next();
  EXPECT_FALSE(a->ok);
  EXPECT_EQ(a->text, "invalid args `name` for command `here_named`: command here_named missing required key name");
  EXPECT_TRUE(d.dispatch_command("here_named", R"({"name":"x"})", q));
  EXPECT_EQ(q->next(0ms)->text, "\"x\"");
}

TEST_F(Fixture, ManyCallsFromManyThreadsAreEachAnsweredOnce) {
  Dispatcher d(table(), {.workers = 3});
  auto q = std::make_shared<ReplyQueue>();
  std::vector<std::thread> callers;
  for (int t = 0; t < 6; ++t) {
    callers.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(d.dispatch_command(i % 3 == 0 ? "throw_blocking" : "where", "{}", q));
      }
    });
  }
  for (auto& c : callers) c.join();
  for (int i = 0; i < 1200; ++i) ASSERT_TRUE(q->next()) << i;
  EXPECT_FALSE(q->next(50ms));
  EXPECT_EQ(q->total(), 1200u);
}

TEST_F(Fixture, WorkerCommandIsAnsweredFromAWorker) {
  Dispatcher d(table());
  auto q = std::make_shared<ReplyQueue>();
  EXPECT_TRUE(d.dispatch_command("where", "{}", q));
  auto a = q->next();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->text, "\"worker\"");
  EXPECT_EQ(a->thread, PoolKind::worker);
}

TEST_F(Fixture, UnknownNamesAreNotTakenAndTheShellSaysNotFound) {
  Dispatcher d(table());
  auto q = std::make_shared<ReplyQueue>();
  for (std::string_view name : {"Where", "where ", "whe", "", "wherewhere"}) {
    EXPECT_FALSE(d.dispatch_command(name, "{}", q)) << name;
  }
  EXPECT_EQ(q->total(), 0u);
  d.call("Where", "{}", q);
  auto a = q->next();
  EXPECT_FALSE(a->ok);
  EXPECT_EQ(a->text, "Command Where not found");
}

TEST_F(Fixture, AThrowingBodyIsAnsweredOnceWithTheJobFailureText) {
  Dispatcher d(table());
  for (const char* name : {"throw_inline", "throw_blocking", "throw_other"}) {
    auto q = std::make_shared<ReplyQueue>();
    ASSERT_TRUE(d.dispatch_command(name, "{}", q));
    auto a = q->next();
    ASSERT_TRUE(a) << name;
    EXPECT_FALSE(a->ok);
    EXPECT_TRUE(a->text.starts_with("job ")) << a->text;
    if (std::string_view(name) == "throw_other") {
      EXPECT_TRUE(a->text.ends_with(" failed")) << a->text;
    } else {
      EXPECT_TRUE(a->text.ends_with(" failed with message \"bad \\\"state\\\"\\n\"")) << a->text;
    }
    EXPECT_EQ(a->thread, std::string_view(name) == "throw_blocking" ? PoolKind::blocking : PoolKind::worker);
    EXPECT_FALSE(q->next(50ms)) << "answered twice: " << name;
  }
  // The pools go on working.
  auto q = std::make_shared<ReplyQueue>();
  ASSERT_TRUE(d.dispatch_command("where", "{}", q));
  EXPECT_TRUE(q->next()->ok);
}

TEST_F(Fixture, ABlockedBlockingJobStallsNoShortCommandAndNoOtherJob) {
  Dispatcher d(table(), {.workers = 1});
  auto blocked = std::make_shared<ReplyQueue>();
  ASSERT_TRUE(d.dispatch_command("wait", "{}", blocked));
  ASSERT_TRUE(d.dispatch_command("wait", "{}", blocked));
  auto q = std::make_shared<ReplyQueue>();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(d.dispatch_command("where", "{}", q));
  ASSERT_TRUE(d.dispatch_command("throw_blocking", "{}", q));
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(q->next()) << i;
  EXPECT_EQ(blocked->pending(), 0u);
  release.count_down();
  for (int i = 0; i < 2; ++i) {
    auto a = blocked->next();
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->ok);
    EXPECT_EQ(a->text, "7");
    EXPECT_EQ(a->thread, PoolKind::blocking);
  }
  EXPECT_EQ(blocked_ran, 2);
}

TEST_F(Fixture, CommandsNeedingTheStoreAreRejectedUntilOneIsRegistered) {
  Dispatcher d(table());
  for (const char* name : {"needs_store", "needs_store_blocking"}) {
    auto q = std::make_shared<ReplyQueue>();
    ASSERT_TRUE(d.dispatch_command(name, "{}", q));
    auto a = q->next();
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->ok);
    EXPECT_EQ(a->text, "state not managed for field `state` on command `" + std::string(name) +
                           "`; the state has to be registered with the shell before the command is used");
  }
}

// While `holder` runs, `count` calls of `waiting` wait for their turn; a
// shutdown then answers each of them as cancelled, waits for the holder, and
// refuses what comes after.
void close_while_held(Fixture& f, size_t workers, const char* holder, const char* waiting, const std::string& args,
                      int count) {
  auto held = std::make_shared<ReplyQueue>();
  auto q = std::make_shared<ReplyQueue>();
  {
    Dispatcher d(f.table(), {.workers = workers});
    ASSERT_TRUE(d.dispatch_command(holder, "{}", held));
    f.hold_started.wait();
    for (int i = 0; i < count; ++i) ASSERT_TRUE(d.dispatch_command(waiting, args, q));
    std::thread closer([&] { d.shutdown(); });
    for (int i = 0; i < count; ++i) {
      auto a = q->next();
      ASSERT_TRUE(a);
      EXPECT_FALSE(a->ok);
      EXPECT_TRUE(a->text.starts_with("job ") && a->text.ends_with(" was cancelled")) << a->text;
    }
    EXPECT_EQ(held->pending(), 0u);  // still running
    f.release.count_down();
    closer.join();
    auto h = held->next();
    ASSERT_TRUE(h);
    EXPECT_TRUE(h->ok);
    ASSERT_TRUE(d.dispatch_command(waiting, args, q));
    auto late = q->next();
    ASSERT_TRUE(late);
    EXPECT_EQ(late->text, "the program is closing");
  }
  EXPECT_EQ(q->total(), size_t(count) + 1);
  EXPECT_EQ(held->total(), 1u);
}

TEST_F(Fixture, ShutdownAnswersEveryCallStillWaiting) {
  // The only worker is busy until released, so these wait in its queue.
  close_while_held(*this, 1, "hold", "where", "{}", 20);
}

// Two quick changes of one article (saved, then not) must be stored in the
// order they came, whichever threads of the pool take them; a read does not
// wait for them.
TEST_F(Fixture, ChangesRunOneAtATimeInTheOrderTheyCame) {
  Dispatcher d(table(), {.workers = 4});
  auto q = std::make_shared<ReplyQueue>();
  ASSERT_TRUE(d.dispatch_command("change_held", "{}", q));
  hold_started.wait();
  for (const char* tag : {"a", "b", "c"}) {
    ASSERT_TRUE(d.dispatch_command("change", std::string(R"({"tag":")") + tag + "\"}", q));
  }
  auto read = std::make_shared<ReplyQueue>();
  ASSERT_TRUE(d.dispatch_command("where", "{}", read));
  auto r = read->next();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->text, "\"worker\"");
  EXPECT_EQ(q->pending(), 0u);  // the held change is still running, the others wait
  release.count_down();
  for (int i = 0; i < 4; ++i) {
    auto a = q->next();
    ASSERT_TRUE(a) << i;
    EXPECT_TRUE(a->ok) << a->text;
    EXPECT_EQ(a->thread, PoolKind::worker);
  }
  std::lock_guard lock(changes_mutex);
  EXPECT_EQ(changes, (std::vector<std::string>{"held", "a", "b", "c"}));
}

TEST_F(Fixture, ShutdownAnswersTheChangesStillWaitingForTheirTurn) {
  close_while_held(*this, 4, "change_held", "change", R"({"tag":"late"})", 5);
  std::lock_guard lock(changes_mutex);
  EXPECT_EQ(changes, std::vector<std::string>{"held"});
}

// At the close the changes still waiting for their turn are stored, not
// dropped: finishing waits for them and for the one running, and calls go on
// being taken meanwhile.
TEST_F(Fixture, FinishingTheChangesWaitsForThoseQueuedAndRunning) {
  Dispatcher d(table(), {.workers = 4});
  auto q = std::make_shared<ReplyQueue>();
  ASSERT_TRUE(d.dispatch_command("change_held", "{}", q));
  hold_started.wait();
  for (const char* tag : {"a", "b", "c", "d", "e"}) {
    ASSERT_TRUE(d.dispatch_command("change", std::string(R"({"tag":")") + tag + "\"}", q));
  }
  size_t left = 99;
  std::thread finisher([&] { left = d.finish_changes(d.begin_close()); });
  release.count_down();
  finisher.join();
  EXPECT_EQ(left, 0u);
  ASSERT_EQ(q->total(), 6u);  // every answer given by the time it returned
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(q->next(0ms)->ok) << i;
  {
    std::lock_guard lock(changes_mutex);
    EXPECT_EQ(changes, (std::vector<std::string>{"held", "a", "b", "c", "d", "e"}));
  }
  // Nothing left: at once, and the dispatcher still takes changes.
  EXPECT_EQ(d.finish_changes(std::chrono::steady_clock::now()), 0u);
  ASSERT_TRUE(d.dispatch_command("change", R"({"tag":"after"})", q));
  EXPECT_TRUE(q->next()->ok);
}

// A change that does not end within the bound does not hold the close: the
// count of changes left comes back once the bound has passed. The bound is
// counted from the first begin_close.
TEST_F(Fixture, FinishingTheChangesEndsAtItsBound) {
  Dispatcher d(table(), {.workers = 2});
  const auto first = d.begin_close();
  EXPECT_EQ(d.begin_close(), first);
  EXPECT_GE(first - std::chrono::steady_clock::now(), kCloseBound - 1s);
  auto q = std::make_shared<ReplyQueue>();
  ASSERT_TRUE(d.dispatch_command("change_held", "{}", q));
  hold_started.wait();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(d.dispatch_command("change", R"({"tag":"late"})", q));
  EXPECT_EQ(d.finish_changes(std::chrono::steady_clock::now() + 50ms), 4u);
  EXPECT_EQ(q->total(), 0u);
  release.count_down();
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(q->next()->ok) << i;
}

// Another program holds the database's write lock. The first change meets
// it and fails after the store's busy wait; the changes queued behind it
// fail at once with the same text, with no busy wait of their own (each
// would wait as long in turn, still shown as done). A change that comes
// after the failure is tried again, and once the lock goes one is stored.
// A busy handler stands in for the store's time-out and counts the waits.
TEST(LockedDatabase, TheChangesQueuedBehindTheFirstRefusedFailAtOnceWithItsText) {
  testing::TempDir dir;
  const std::string path = dir.file("tavlo.db");
  auto opened = open_store(path);
  ASSERT_TRUE(opened.ok()) << opened.error();
  std::shared_ptr<store::Store> library = *opened;
  const std::vector<std::string> guids{"a", "b", "c", "d", "e", "f", "g"};
  {
    std::lock_guard lock(library->mutex);
    for (const auto& guid : guids) {
      store::Item item;
      item.guid = guid;
      item.title = "Title " + guid;
      item.sourceAddress = "https://a.example/feed";
      ASSERT_TRUE(store::upsert_item(library->db, item).ok());
    }
  }
  struct Busy {
    std::atomic<int> waits{0};
    std::latch queued{1};
  } busy;
  sqlite3_busy_handler(
      library->db.get(),
      +[](void* p, int tries) -> int {
        auto* b = static_cast<Busy*>(p);
        if (tries == 0) ++b->waits;
        b->queued.wait();  // the first wait lasts until the others are queued
        return 0;          // then gives up, as the time-out would
      },
      &busy);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

  Dispatcher d;
  d.manage(library);
  auto save = [&](const std::string& guid, const std::shared_ptr<ReplyQueue>& q) {
    ASSERT_TRUE(d.dispatch_command("set_saved", R"({"guid":")" + guid + R"(","saved":true})", q));
  };
  const std::string locked = "the database refused: database is locked";
  auto q = std::make_shared<ReplyQueue>();
  for (size_t i = 0; i < 5; ++i) save(guids[i], q);
  busy.queued.count_down();
  for (int i = 0; i < 5; ++i) {
    auto a = q->next();
    ASSERT_TRUE(a) << i;
    EXPECT_FALSE(a->ok) << i;
    EXPECT_EQ(a->text, locked) << i;
  }
  EXPECT_EQ(busy.waits, 1);

  save("f", q);  // after the failure: tried, and refused in its turn
  auto tried = q->next();
  ASSERT_TRUE(tried);
  EXPECT_EQ(tried->text, locked);
  EXPECT_EQ(busy.waits, 2);

  ASSERT_EQ(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  save("g", q);
  auto stored = q->next();
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->ok) << stored->text;
  std::lock_guard lock(library->mutex);
  for (const auto& guid : guids) {
    auto item = store::item_by_guid(library->db, guid);
    ASSERT_TRUE(item.ok() && item->has_value()) << guid;
    EXPECT_EQ((*item)->isSaved, guid == "g") << guid;
  }
}

}  // namespace
}  // namespace tavlo::app
