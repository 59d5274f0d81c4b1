#include "store/revisions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "fixture.h"
#include "json/reader.h"
#include "store/items.h"
#include "store/sources.h"

namespace tavlo::store {
namespace {

using testing::DbTest;
using testing::make_item;

// What the window takes from an answer of changes_json.
struct Changes {
  int64_t revision = 0;
  std::vector<std::string> items;  // their guids, in the answer's order
  std::vector<std::string> gone;
  bool sources = false;  // given whole, not null
  bool lists = false;
};

Changes read_changes(const std::string& text) {
  Changes out;
  json::Reader r(text);
  EXPECT_TRUE(r.begin_object());
  std::string_view key;
  while (*r.next_key(key)) {
    if (key == "revision") {
      out.revision = *r.read_i64();
    } else if (key == "items" || key == "gone") {
      const bool items = key == "items";
      EXPECT_TRUE(r.begin_array());
      while (*r.next_element()) {
        if (!items) {
          out.gone.push_back(*r.read_string());
          continue;
        }
        EXPECT_TRUE(r.begin_object());
        std::string_view field;
        while (*r.next_key(field)) {
          if (field == "guid")
            out.items.push_back(*r.read_string());
          else
            EXPECT_TRUE(r.skip());
        }
      }
    } else if (key == "sources" || key == "lists") {
      bool& given = key == "sources" ? out.sources : out.lists;
      given = !*r.take_null();
      if (given) {
        EXPECT_TRUE(r.skip());
      }
    } else {
      EXPECT_TRUE(r.skip());
    }
  }
  return out;
}

// A write that no statement of the store makes.
std::function<void(Connection&)> raw(const char* sql) {
  return [sql](Connection& db) { ASSERT_EQ(sqlite3_exec(db.get(), sql, nullptr, nullptr, nullptr), SQLITE_OK); };
}

class Revisions : public DbTest {
 protected:
  // A source, three articles (b read) and a list holding a, written with the
  // log running, so that every row a case writes is logged already.
  void SetUp() override {
    DbTest::SetUp();
    ASSERT_TRUE(track_changes(db));
    Source src;
    src.address = "src";
    src.title = "Source";
    ASSERT_TRUE(upsert_source(db, src));
    for (const char* guid : {"a", "b", "c"}) ASSERT_TRUE(merge_item(db, make_item(guid, 1000 + guid[0])));
    ASSERT_TRUE(update_item_read(db, "b", true));
    ASSERT_TRUE(upsert_list(db, ReadingList{"L1", 1, {"a"}, 1, {}}));
  }

  // The same, on a new file.
  void start_again() {
    db = Connection();
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(dir.file(std::string("tavlo.db") + suffix));
    SetUp();
  }

  Changes since(int64_t revision) {
    auto text = changes_json(db, revision);
    EXPECT_TRUE(text) << text.error();
    return text ? read_changes(*text) : Changes{};
  }
};

// Each kind of write, and what a window that holds the library as it was
// before it is told.
TEST_F(Revisions, EachWriteIsToldOnce) {
  struct Case {
    const char* name;
    std::function<void(Connection&)> write;
    std::vector<std::string> items;
    std::vector<std::string> gone;
    bool sources, lists;
  };
  const std::vector<Case> cases = {
      {"nothing", [](Connection&) {}, {}, {}, false, false},
      {"a new article", [](Connection& db) { ASSERT_TRUE(merge_item(db, make_item("d", 5000))); }, {"d"}, {}, false,
       false},
      {"a read mark", [](Connection& db) { ASSERT_TRUE(update_item_read(db, "a", true)); }, {"a"}, {}, false, false},
      {"Mark all read, with one read already and one unknown",
       [](Connection& db) { ASSERT_TRUE(mark_item_read(db, {"c", "b", "nope"})); },
       {"c", "b"},
       {},
       false,
       false},
      {"one article written three times",
       [](Connection& db) {
         ASSERT_TRUE(update_item_read(db, "c", true));
         ASSERT_TRUE(update_item_note(db, "c", std::string("n")));
         ASSERT_TRUE(update_item_read(db, "c", false));
       },
       {"c"},
       {},
       false,
       false},
      {"a save", [](Connection& db) { ASSERT_TRUE(update_item_saved(db, "c", true)); }, {"c"}, {}, false, false},
      {"a save of an article in a list", [](Connection& db) { ASSERT_TRUE(update_item_saved(db, "a", true)); },
       {"a"}, {}, false, true},
      {"an article filed in a list", [](Connection& db) { ASSERT_TRUE(add_item_to_list(db, "L1", "c")); }, {"c"},
       {}, false, true},
      // The statement that fires the trigger has a conflict rule of its own,
      // which must not keep the list's old revision in the log.
      {"a membership alone, by INSERT OR IGNORE",
       raw("INSERT OR IGNORE INTO list_items VALUES ('L1', 'c')"), {}, {}, false, true},
      {"an article marked deleted", raw("UPDATE items SET deleted_at = 5 WHERE guid = 'b'"),
       {}, {"b"}, false, false},
      {"an article removed", raw("DELETE FROM items WHERE guid = 'c'"), {}, {"c"}, false,
       false},
      {"an article whose guid changed", raw("UPDATE items SET guid = 'c2' WHERE guid = 'c'"),
       {"c2"}, {"c"}, false, false},
      {"the purge of an old read article", [](Connection& db) { ASSERT_TRUE(purge_items(db)); }, {}, {"b"}, false,
       false},
      {"a source's failed fetch", [](Connection& db) { ASSERT_TRUE(set_source_error(db, "src", "boom")); }, {}, {},
       true, false},
      {"a list removed", [](Connection& db) { ASSERT_TRUE(soft_delete_list(db, "L1")); }, {}, {}, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_again();
    auto before = track_changes(db);
    ASSERT_TRUE(before);
    c.write(db);
    Changes told = since(*before);
    EXPECT_EQ(told.items, c.items);
    EXPECT_EQ(told.gone, c.gone);
    EXPECT_EQ(told.sources, c.sources);
    EXPECT_EQ(told.lists, c.lists);
    // The log keeps one row per article, and the answer's revision is the
    // last change's: asked again from it, nothing more is told.
    EXPECT_EQ(scalar("SELECT count(*) = count(DISTINCT guid) FROM temp.tavlo_item_changes"), "1");
    Changes again = since(told.revision);
    EXPECT_TRUE(again.items.empty() && again.gone.empty() && !again.sources && !again.lists);
  }
}

// A revision is the change's time, or one more than the last when the clock
// gives no more (it stands still, or goes back).
TEST_F(Revisions, ARevisionIsTheTimeOrOneMore) {
  base::FakeClock clock(5'000'000'000'000);
  const struct {
    int64_t now;
    int64_t revision;
  } steps[] = {{5'000'000'000'000, 5'000'000'000'000}, {5'000'000'000'000, 5'000'000'000'001},
               {4'000'000'000'000, 5'000'000'000'002}, {6'000'000'000'000, 6'000'000'000'000}};
  for (const auto& step : steps) {
    clock.set(step.now);
    ASSERT_TRUE(update_item_read(db, "a", true));
    EXPECT_EQ(scalar("SELECT revision FROM temp.tavlo_item_changes WHERE guid = 'a'"), std::to_string(step.revision));
    auto now = track_changes(db);
    ASSERT_TRUE(now);
    EXPECT_EQ(*now, step.revision);  // starting the log again keeps its revision
  }
}

// A file that comes with a trigger of its own calling the log's revision
// cannot move it: the write fails with the engine's text, and nothing moves.
TEST_F(Revisions, AFilesOwnTriggerCannotMoveTheRevision) {
  auto before = track_changes(db);
  ASSERT_TRUE(before);
  exec("CREATE TRIGGER main.foreign_one AFTER UPDATE ON items BEGIN SELECT tavlo_revision(1); END");
  auto st = update_item_read(db, "a", true);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().find("unsafe use of tavlo_revision()"), std::string::npos) << st.error();
  EXPECT_EQ(*track_changes(db), *before);
  EXPECT_EQ(scalar("SELECT is_read FROM items WHERE guid = 'a'"), "0");
}

}  // namespace
}  // namespace tavlo::store
