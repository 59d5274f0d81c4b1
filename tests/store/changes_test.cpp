// The reader's changes as a whole: nothing reading the file beside one sees
// part of it, each is stamped later than the record's last change, and a
// change to an article that is not stored writes nothing.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "base/clock.h"
#include "fixture.h"
#include "store/items.h"
#include "store/sources.h"
#include "store/statement.h"

namespace tavlo::store::testing {
namespace {

constexpr int64_t kNow = 1'700'000'000'000;

// Every row that a change may touch, in one text, as a second connection
// to the file reads it.
std::string rows_read_beside(const std::string& file) {
  sqlite3* raw = nullptr;
  EXPECT_EQ(sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  Connection reader(raw);
  sqlite3_stmt* s = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(reader.get(),
                               "SELECT group_concat(row, ' | ') FROM (SELECT row FROM ("
                               "SELECT 'item ' || guid || ' ' || is_read || is_saved || ' ' || "
                               "ifnull(saved_at, '-') || ' ' || updated_at AS row FROM items "
                               "UNION ALL SELECT 'list ' || name || ' ' || updated_at || ' ' || "
                               "ifnull(deleted_at, '-') FROM lists "
                               "UNION ALL SELECT 'member ' || list_name || ' ' || guid FROM list_items "
                               "UNION ALL SELECT 'source ' || address || ' ' || updated_at || ' ' || "
                               "ifnull(deleted_at, '-') FROM sources) ORDER BY row)",
                               -1, &s, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(reader.get());
  std::string out;
  if (sqlite3_step(s) == SQLITE_ROW && sqlite3_column_text(s, 0))
    out = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
  sqlite3_finalize(s);
  return out;
}

// What the reader beside saw each time a statement of the change had run.
std::vector<std::string> g_seen;
std::string g_file;
void look_beside(sqlite3*, std::string_view) { g_seen.push_back(rows_read_beside(g_file)); }

class Changes : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    g_file = dir.file("tavlo.db");
    base::set_fake_now(kNow);
  }
  void TearDown() override {
    detail::set_statement_hook_for_tests(nullptr);
    base::set_fake_now(std::nullopt);
  }

  // Saved a and c, unsaved b, all of source "src"; a in lists L1 and L2.
  void seed() {
    exec("DELETE FROM items; DELETE FROM lists; DELETE FROM list_items; DELETE FROM sources");
    for (const char* guid : {"a", "b", "c"}) {
      Item i = make_item(guid);
      i.isSaved = guid[0] != 'b';
      if (i.isSaved) i.savedAt = 10;
      ASSERT_TRUE(merge_item(db, i));
    }
    exec("INSERT INTO sources(address, title, updated_at) VALUES ('src', 'Src', 1)");
    exec("INSERT INTO lists VALUES ('L1', 1, 1, NULL), ('L2', 2, 2, NULL)");
    exec("INSERT INTO list_items VALUES ('L1', 'a'), ('L2', 'a')");
  }
};

// Each change that writes more than one statement, held after each of its
// statements while a second connection reads the file: it sees the library
// as it was before the change, never a part of it.
TEST_F(Changes, AReaderBesideNeverSeesPartOfOne) {
  struct Case {
    const char* name;
    std::function<bool(Connection&)> change;
    size_t statements;
  };
  const std::vector<Case> cases = {
      {"set_saved false", [](Connection& db) { return update_item_saved(db, "a", false).ok(); }, 3},
      {"set_saved true", [](Connection& db) { return update_item_saved(db, "a", true).ok(); }, 3},
      {"soft_delete_list", [](Connection& db) { return soft_delete_list(db, "L1").ok(); }, 2},
      {"add_item_to_list", [](Connection& db) { return add_item_to_list(db, "L2", "b").ok(); }, 3},
      {"remove_item_from_list", [](Connection& db) { return remove_item_from_list(db, "L1", "a").ok(); }, 2},
      {"soft_delete_source", [](Connection& db) { return soft_delete_source(db, "src").ok(); }, 2},
      {"mark_item_read", [](Connection& db) { return mark_item_read(db, {"a", "b", "c"}).ok(); }, 3},
      {"upsert_list", [](Connection& db) { return upsert_list(db, ReadingList{"L3", 3, {"b", "c"}, 3, {}}).ok(); },
       4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    seed();
    const std::string before = rows_read_beside(g_file);
    g_seen.clear();
    detail::set_statement_hook_for_tests(&look_beside);
    EXPECT_TRUE(c.change(db));
    detail::set_statement_hook_for_tests(nullptr);
    EXPECT_EQ(g_seen.size(), c.statements);
    for (const auto& seen : g_seen) EXPECT_EQ(seen, before);
    const std::string after = rows_read_beside(g_file);
    EXPECT_NE(after, before);
  }
}

// A change whose last statement fails is undone whole, and answers that
// statement's own error text.
TEST_F(Changes, AFailureUndoesTheWholeChange) {
  struct Case {
    const char* name;
    const char* trigger;  // refuses the change's last statement
    std::function<base::Status(Connection&)> change;
  };
  const auto status = [](base::Result<bool> r) { return r ? base::Status() : base::Status(base::Error{r.error()}); };
  const std::vector<Case> cases = {
      {"set_saved false", "BEFORE UPDATE ON items",
       [&](Connection& db) { return status(update_item_saved(db, "a", false)); }},
      {"soft_delete_list", "BEFORE DELETE ON list_items", [](Connection& db) { return soft_delete_list(db, "L1"); }},
      {"add_item_to_list", "BEFORE UPDATE ON lists",
       [&](Connection& db) { return status(add_item_to_list(db, "L2", "b")); }},
      {"remove_item_from_list", "BEFORE UPDATE ON lists",
       [&](Connection& db) { return status(remove_item_from_list(db, "L1", "a")); }},
      {"soft_delete_source", "BEFORE DELETE ON items", [](Connection& db) { return soft_delete_source(db, "src"); }},
      {"mark_item_read", "BEFORE UPDATE ON items WHEN old.guid = 'c'",
       [](Connection& db) { return mark_item_read(db, {"a", "b", "c"}); }},
      {"upsert_list", "BEFORE INSERT ON list_items WHEN new.guid = 'c'",
       [](Connection& db) { return upsert_list(db, ReadingList{"L1", 3, {"b", "c"}, 3, {}}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    seed();
    const std::string before = rows_read_beside(g_file);
    exec(std::string("CREATE TRIGGER refuse ") + c.trigger + " BEGIN SELECT RAISE(ABORT, 'refused'); END");
    auto st = c.change(db);
    exec("DROP TRIGGER refuse");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), "refused");
    EXPECT_EQ(rows_read_beside(g_file), before);
    // The connection is out of the transaction: the next change goes through.
    EXPECT_TRUE(c.change(db));
  }
}

// Two changes of one record within one millisecond: the second is stamped
// later than the first, and the first later than the stored stamp, also
// when that stamp lies ahead of the clock.
TEST_F(Changes, EachChangeIsStampedLaterThanTheOneBefore) {
  struct Case {
    const char* name;
    std::function<bool(Connection&)> first, second;
    const char* stamp;  // the changed record's updated_at
  };
  const auto read = [](bool flag) { return [=](Connection& db) { return update_item_read(db, "b", flag).ok(); }; };
  const std::vector<Case> cases = {
      {"set_read, then again", read(true), read(false), "SELECT updated_at FROM items WHERE guid = 'b'"},
      {"set_note, then set_saved", [](Connection& db) { return update_item_note(db, "b", std::string("n")).ok(); },
       [](Connection& db) { return update_item_saved(db, "b", true).ok(); },
       "SELECT updated_at FROM items WHERE guid = 'b'"},
      {"mark_item_read, then add_item_to_list", [](Connection& db) { return mark_item_read(db, {"b"}).ok(); },
       [](Connection& db) { return add_item_to_list(db, "L1", "b").ok(); },
       "SELECT updated_at FROM items WHERE guid = 'b'"},
      {"a move: remove_item_from_list, then add_item_to_list",
       [](Connection& db) { return remove_item_from_list(db, "L1", "a").ok(); },
       [](Connection& db) { return add_item_to_list(db, "L1", "a").ok(); },
       "SELECT updated_at FROM lists WHERE name = 'L1'"},
      {"set_saved false stamps the lists", [](Connection& db) { return add_item_to_list(db, "L2", "c").ok(); },
       [](Connection& db) { return update_item_saved(db, "c", false).ok(); },
       "SELECT updated_at FROM lists WHERE name = 'L2'"},
      {"soft_delete_list twice", [](Connection& db) { return soft_delete_list(db, "L2").ok(); },
       [](Connection& db) { return soft_delete_list(db, "L2").ok(); },
       "SELECT updated_at FROM lists WHERE name = 'L2'"},
      {"soft_delete_source twice", [](Connection& db) { return soft_delete_source(db, "src").ok(); },
       [](Connection& db) { return soft_delete_source(db, "src").ok(); },
       "SELECT updated_at FROM sources WHERE address = 'src'"},
  };
  for (int64_t stored : {kNow - 1000, kNow, kNow + 5}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", stored at now " + std::to_string(stored - kNow));
      seed();
      const std::string at = std::to_string(stored);
      exec("UPDATE items SET updated_at = " + at + "; UPDATE lists SET updated_at = " + at +
           "; UPDATE sources SET updated_at = " + at);
      ASSERT_TRUE(c.first(db));
      const int64_t first = std::stoll(scalar(c.stamp));
      ASSERT_TRUE(c.second(db));
      const int64_t second = std::stoll(scalar(c.stamp));
      EXPECT_EQ(first, std::max(kNow, stored + 1));
      EXPECT_EQ(second, first + 1);
    }
  }

  // The largest stamp (a hostile shared file may carry it) stays an integer.
  seed();
  exec("UPDATE items SET updated_at = 9223372036854775807 WHERE guid = 'b'");
  ASSERT_TRUE(update_item_read(db, "b", true));
  EXPECT_EQ(scalar("SELECT typeof(updated_at) || ' ' || updated_at FROM items WHERE guid = 'b'"),
            "integer 9223372036854775807");
  EXPECT_EQ(later_stamp(kNow, std::numeric_limits<int64_t>::max()), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(later_stamp(kNow, kNow), kNow + 1);
  EXPECT_EQ(later_stamp(kNow, kNow - 1), kNow);
}

// A change to a guid that no stored article has says so and writes nothing:
// no stamp on a list, no membership that names no article.
TEST_F(Changes, AChangeToAnArticleNotStoredWritesNothing) {
  struct Case {
    const char* name;
    std::function<base::Result<bool>(Connection&)> change;
  };
  const std::vector<Case> cases = {
      {"update_item_note", [](Connection& db) { return update_item_note(db, "ghost", std::string("n")); }},
      {"update_item_saved true", [](Connection& db) { return update_item_saved(db, "ghost", true); }},
      {"update_item_saved false", [](Connection& db) { return update_item_saved(db, "ghost", false); }},
      {"add_item_to_list", [](Connection& db) { return add_item_to_list(db, "L1", "ghost"); }},
      {"remove_item_from_list", [](Connection& db) { return remove_item_from_list(db, "L1", "ghost"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    seed();
    // A membership that an older sync may have left naming no article.
    exec("INSERT INTO list_items VALUES ('L1', 'ghost')");
    const std::string before = rows_read_beside(g_file);
    auto stored = c.change(db);
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_FALSE(*stored);
    EXPECT_EQ(rows_read_beside(g_file), before);
    // The same change to a stored article says it is.
    exec("INSERT INTO items(guid, title, published, source_address) VALUES ('ghost', 'G', 1, 'src')");
    auto found = c.change(db);
    ASSERT_TRUE(found) << found.error();
    EXPECT_TRUE(*found);
  }
}

}  // namespace
}  // namespace tavlo::store::testing
