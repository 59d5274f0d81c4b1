/*
 * Tests opening the library's SQLite file, the Connection handle that owns it, the kept prepared
 * statements, and the Store's lock. open_database is checked for the schema it builds, WAL
 * journaling and reopening. Its failures must name the cause, leave the file's bytes as they were
 * and keep no descriptor open. Two small helpers support these checks: one renders query results
 * as text, the other counts this process's descriptors to a path. The StoreMutex tests use real
 * threads to check exclusion, the waiter count, and that lock_behind_waiters lets threads that are
 * already waiting go first.
 */
#include "store/database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "store/statement.h"
#include "store/store.h"
#include "support/temp_dir.h"

namespace tavlo::store {
namespace {

namespace fs = std::filesystem;
using tavlo::testing::TempDir;

// A failed prepare is recorded as a test failure and leaves s null; sqlite3_step on a null
// statement does not return SQLITE_ROW, so the result is then empty. NULL prints as "~" so that it
// differs from an empty text.
std::string query(Connection& db, const std::string& sql) {
  // Rows joined by "\n", columns by "|"; enough to compare schema facts.
  std::string out;
  sqlite3_stmt* s = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sqlite3_errmsg(db.get());
  while (sqlite3_step(s) == SQLITE_ROW) {
    if (!out.empty()) out += "\n";
    for (int c = 0; c < sqlite3_column_count(s); ++c) {
      if (c) out += "|";
      const unsigned char* t = sqlite3_column_text(s, c);
      out += t ? reinterpret_cast<const char*>(t) : "~";
    }
  }
  sqlite3_finalize(s);
  return out;
}

// Binary mode returns the bytes exactly, so a comparison shows whether a failed open rewrote any
// part of the file.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// How many of this process's descriptors point at `path`.
int open_descriptors_to(const std::string& path) {
  int n = 0;
  std::error_code ec;
  // Each entry of /proc/self/fd is a link to what that descriptor holds, so `path` must be
  // canonical for the comparison to match. Errors go into ec and ec2 instead of being thrown: if
  // the folder is absent the loop runs zero times and the count is 0.
  for (const auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
    std::error_code ec2;
    if (fs::read_symlink(e.path(), ec2) == fs::path(path)) ++n;
  }
  return n;
}

TEST(OpenDatabase, CreatesFoldersTablesAndIndexesInWalMode) {
  TempDir dir;
  std::string path = dir.file("a/b/tavlo.db");
  auto db = open_database(path);
  ASSERT_TRUE(db) << db.error();
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(query(*db, "PRAGMA journal_mode"), "wal");
  // NORMAL (1): in WAL mode a commit need not wait for the disk to stay atomic.
  EXPECT_EQ(query(*db, "PRAGMA synchronous"), "1");
  // Rows come out in creation order by rowid, so adding, removing or reordering any table or index
  // in the schema changes this expected text.
  EXPECT_EQ(query(*db, "SELECT type, name, tbl_name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY rowid"),
            "table|sources|sources\n"
            "table|items|items\n"
            "index|items_by_source|items\n"
            "index|items_by_published|items\n"
            "index|items_by_pmid|items\n"
            "table|lists|lists\n"
            "table|list_items|list_items\n"
            "table|settings|settings\n"
            "index|items_purgeable|items\n"
            "index|items_removable|items");
  // name|type|notnull|default|pk
  EXPECT_EQ(query(*db, "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('sources')"),
            "address|TEXT|0|~|1\ntitle|TEXT|1|~|0\nsite_url|TEXT|0|~|0\nkind|TEXT|1|'web'|0\n"
            "repository|TEXT|0|~|0\nfolder|TEXT|0|~|0\nmuted|INTEGER|1|0|0\nlast_error|TEXT|0|~|0\n"
            "updated_at|INTEGER|1|0|0\ndeleted_at|INTEGER|0|~|0");
  EXPECT_EQ(query(*db, "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('items')"),
            "guid|TEXT|0|~|1\ntitle|TEXT|1|~|0\nsummary|TEXT|1|''|0\ncontent|TEXT|1|''|0\n"
            "author|TEXT|1|''|0\nlink|TEXT|0|~|0\nimage_url|TEXT|0|~|0\npublished|INTEGER|1|~|0\n"
            "is_read|INTEGER|1|0|0\nis_saved|INTEGER|1|0|0\nsaved_at|INTEGER|0|~|0\nnote|TEXT|0|~|0\n"
            "doi|TEXT|0|~|0\npmid|TEXT|0|~|0\njournal|TEXT|0|~|0\npdf_url|TEXT|0|~|0\n"
            "citation_count|INTEGER|1|0|0\nis_open_access|INTEGER|1|0|0\nsource_address|TEXT|1|~|0\n"
            "source_title|TEXT|1|''|0\nsource_icon_url|TEXT|0|~|0\nis_paper|INTEGER|1|0|0\n"
            "updated_at|INTEGER|1|0|0\ndeleted_at|INTEGER|0|~|0");
  EXPECT_EQ(query(*db, "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('lists')"),
            "name|TEXT|0|~|1\ncreated_at|INTEGER|1|0|0\nupdated_at|INTEGER|1|0|0\ndeleted_at|INTEGER|0|~|0");
  EXPECT_EQ(query(*db, "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('list_items')"),
            "list_name|TEXT|1|~|1\nguid|TEXT|1|~|2");
  EXPECT_EQ(query(*db, "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('settings')"),
            "key|TEXT|0|~|1\nvalue|TEXT|1|~|0");
  // desc 1 means the index sorts published descending; cid >= 0 drops the rowid column that
  // index_xinfo appends to every index.
  EXPECT_EQ(query(*db, "SELECT name, desc FROM pragma_index_xinfo('items_by_published') WHERE cid >= 0"),
            "published|1");
  EXPECT_EQ(query(*db, "SELECT name FROM pragma_index_info('items_by_pmid')"), "pmid");
  EXPECT_EQ(query(*db, "SELECT name FROM pragma_index_info('items_by_source')"), "source_address");
  // All three items_by_ indexes are non-unique, so two rows may share a pmid or a source.
  EXPECT_EQ(query(*db, "SELECT \"unique\" FROM pragma_index_list('items') WHERE name LIKE 'items_by_%'"), "0\n0\n0");
}

TEST(OpenDatabase, ReopenKeepsRows) {
  TempDir dir;
  std::string path = dir.file("tavlo.db");
  {
    auto db = open_database(path);
    ASSERT_TRUE(db) << db.error();
    ASSERT_EQ(sqlite3_exec(db->get(), "INSERT INTO settings(key, value) VALUES ('syncFolder', '/x')", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
  }
  auto db = open_database(path);
  ASSERT_TRUE(db) << db.error();
  EXPECT_EQ(query(*db, "SELECT key, value FROM settings"), "syncFolder|/x");
  // The journal mode is stored in the file itself, so it is still WAL after a reopen.
  EXPECT_EQ(query(*db, "PRAGMA journal_mode"), "wal");
  // The descriptor check of the failing open below sees an open connection.
  EXPECT_GT(open_descriptors_to(fs::canonical(path).string()), 0);
}

TEST(OpenDatabase, FolderThatCannotBeMadeFailsWithPath) {
  TempDir dir;
  // The path's folder part runs through a regular file, so the folders cannot be created and the
  // open must fail.
  std::ofstream(dir.file("plain")) << "a file, not a folder";
  std::string path = dir.file("plain/sub/tavlo.db");
  auto db = open_database(path);
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error(), "unable to open database file: " + path);
  // A failed open must create nothing under the path, not even the first folder level.
  EXPECT_FALSE(fs::exists(dir.file("plain/sub")));
}

TEST(OpenDatabase, NotADatabaseFailsAndClosesTheFile) {
  TempDir dir;
  std::string path = dir.file("tavlo.db");
  // 8192 bytes of 'x' is long enough to be read as a database header, and that header is not
  // valid.
  std::string junk(8192, 'x');
  std::ofstream(path, std::ios::binary) << junk;
  auto db = open_database(path);
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error(), "file is not a database");
  // The failed open must not change the bytes, must close its descriptor and must leave no -wal
  // file beside the path.
  EXPECT_EQ(read_file(path), junk);
  EXPECT_EQ(open_descriptors_to(fs::canonical(path).string()), 0);
  EXPECT_FALSE(fs::exists(path + "-wal"));
}

TEST(Connection, MoveHandsOverTheHandle) {
  TempDir dir;
  auto db = open_database(dir.file("tavlo.db"));
  ASSERT_TRUE(db);
  sqlite3* raw = db->get();
  Connection moved(std::move(*db));
  EXPECT_EQ(moved.get(), raw);
  // `db` is still the Result, now holding a moved-from Connection whose handle is null.
  EXPECT_EQ(db->get(), nullptr);
  Connection other;
  other = std::move(moved);
  EXPECT_EQ(other.get(), raw);
  EXPECT_FALSE(moved);
}

// A kept statement comes back reset and unbound; a second use of the same
// text while the first is running gets one of its own.
TEST(Connection, KeptStatementsServeRepeatedAndNestedUses) {
  TempDir dir;
  auto db = open_database(dir.file("tavlo.db"));
  ASSERT_TRUE(db);
  auto value = [](detail::Statement& s) {
    const unsigned char* t = sqlite3_column_text(s.get(), 0);
    return t ? std::string(reinterpret_cast<const char*>(t)) : std::string("~");
  };
  // With nothing bound, SELECT ?1 yields NULL. That is why `again`, which binds nothing, reads
  // "~", showing that the kept statement came back with outer's binding cleared.
  constexpr std::string_view sql = "SELECT ?1";
  {
    auto outer = detail::Statement::prepare(*db, sql);
    ASSERT_TRUE(outer);
    outer->bind(1, std::string_view("outer"));
    ASSERT_TRUE(outer->step().value());
    // outer is still on its row, so this second prepare of the same text must hand out a separate
    // sqlite3_stmt; reusing outer's would reset it mid-read.
    auto inner = detail::Statement::prepare(*db, sql);
    ASSERT_TRUE(inner);
    EXPECT_NE(inner->get(), outer->get());
    inner->bind(1, std::string_view("inner"));
    ASSERT_TRUE(inner->step().value());
    EXPECT_EQ(value(*inner), "inner");
    EXPECT_EQ(value(*outer), "outer");
  }
  {
    auto again = detail::Statement::prepare(*db, sql);
    ASSERT_TRUE(again);
    ASSERT_TRUE(again->step().value());
    EXPECT_EQ(value(*again), "~");
  }
  // A statement left running would hold a read snapshot of the file.
  for (sqlite3_stmt* s = sqlite3_next_stmt(db->get(), nullptr); s; s = sqlite3_next_stmt(db->get(), s))
    EXPECT_FALSE(sqlite3_stmt_busy(s));
}

// The Store's lock excludes: it cannot be taken while it is held, a waiter
// gets it once it is given back, and eight threads counting under it lose no step.
TEST(Store, MutexExcludesAndTryLockFailsWhileHeld) {
  StoreMutex mutex;
  ASSERT_TRUE(mutex.try_lock());
  std::atomic<bool> other_got_it{false};
  // The waiter blocks until the main thread unlocks, because the main thread took the lock just
  // above.
  std::thread waiter([&] {
    std::lock_guard hold(mutex);
    other_got_it = true;
  });
  EXPECT_FALSE(mutex.try_lock());
  mutex.unlock();
  waiter.join();
  EXPECT_TRUE(other_got_it);

  // 8 threads times 5000 increments should give 40000; any lost update under the lock would show
  // as a smaller count.
  int64_t count = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int n = 0; n < 5000; ++n) {
        std::lock_guard hold(mutex);
        ++count;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(count, 40000);
  // Every waiter has been served and the waiter count is back to zero once all threads have
  // joined.
  EXPECT_EQ(mutex.waiters(), 0);
}

// A task that takes the lock step after step lets the threads that wait for
// it go first, however quickly it asks again.
TEST(Store, AStepAfterStepTaskLetsWaitersGoFirst) {
  StoreMutex mutex;
  std::vector<std::string> order;
  // The order depends on thread timing, so the round is repeated 20 times to give a wrong order
  // more chances to appear.
  for (int round = 0; round < 20; ++round) {
    order.clear();
    mutex.lock();
    std::thread clicks[2];
    for (int c = 0; c < 2; ++c) {
      clicks[c] = std::thread([&] {
        std::lock_guard hold(mutex);
        order.push_back("click");
      });
    }
    while (mutex.waiters() < 2) std::this_thread::yield();
    mutex.unlock();
    // Both clicks are counted as waiting before the unlock, so lock_behind_waiters must let both
    // run before the step; a plain lock here could take the mutex first.
    mutex.lock_behind_waiters();
    order.push_back("step");
    mutex.unlock();
    for (auto& t : clicks) t.join();
    EXPECT_EQ(order, (std::vector<std::string>{"click", "click", "step"})) << round;
  }
}

// A body that fails (or throws) under the lock leaves the Store usable.
TEST(Store, MutexStaysUsableAfterAFailureUnderIt) {
  TempDir dir;
  auto db = open_database(dir.file("tavlo.db"));
  ASSERT_TRUE(db);
  auto store = std::make_shared<Store>();
  store->db = std::move(*db);
  // The scoped_lock is released while the throw unwinds, and the failed statement must leave the
  // connection able to run the next one.
  try {
    std::scoped_lock lock(store->mutex);
    ASSERT_NE(sqlite3_exec(store->db.get(), "SELECT * FROM no_such_table", nullptr, nullptr, nullptr), SQLITE_OK);
    throw std::runtime_error("body failed");
  } catch (const std::runtime_error&) {
  }
  // Another thread must be able to take the lock after the failure and write through the same
  // connection.
  std::thread other([&] {
    std::lock_guard lock(store->mutex);
    EXPECT_EQ(sqlite3_exec(store->db.get(), "INSERT INTO settings VALUES ('k', 'v')", nullptr, nullptr, nullptr),
              SQLITE_OK);
  });
  other.join();
  std::scoped_lock lock(store->mutex);
  EXPECT_EQ(query(store->db, "SELECT value FROM settings"), "v");
}

}  // namespace
}  // namespace tavlo::store
