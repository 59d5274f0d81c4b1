/*
 * Tests the store's writes and reads of sources, reading lists and settings, the last-sync parser,
 * the snapshot load and the purge of old articles. Each test runs on a database from DbTest. Tests
 * that check stamped times set a FakeClock first, so deleted_at, updated_at and savedAt take exact
 * values. Results are checked both as returned records and as raw rows through scalar. Failures
 * are provoked with triggers that raise, dropped tables, or column values of the wrong type.
 */
#include "store/sources.h"

#include <gtest/gtest.h>

#include <limits>

#include "base/clock.h"
#include "fixture.h"
#include "store/items.h"
#include "store/snapshot.h"

namespace tavlo::store {
namespace {

using testing::DbTest;
using testing::make_item;

// A web source with no site, repository, folder or deletion, unmuted, stamped at updated.
Source make_source(const std::string& address, const std::string& title, int64_t updated = 1) {
  return Source{address, title, std::nullopt, "web", std::nullopt, std::nullopt, false, updated, std::nullopt};
}

// Records a failed load and gives an empty list, so the comparison after it fails as well.
std::vector<std::string> addresses(const base::Result<std::vector<Source>>& r) {
  EXPECT_TRUE(r) << r.error();
  std::vector<std::string> out;
  if (r)
    for (const auto& s : *r) out.push_back(s.address);
  return out;
}

using Sources = DbTest;

// load_all_sources gives every source in the order they were stored. load_active_sources leaves
// out the deleted one and sorts by title, folding the case of ASCII letters only. alpha, Beta,
// muted and Zeta thus come as a, b, m, z, and Émile comes last. The full source also round-trips
// int64's minimum and maximum.
TEST_F(Sources, RoundTripAndOrders) {
  Source full{"tavlo-topic:x", "Topic", "https://site/", "paper", "pubmed", "Folder", true,
              std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()};
  ASSERT_TRUE(upsert_source(db, make_source("z", "Zeta")));
  ASSERT_TRUE(upsert_source(db, make_source("e", "Émile")));
  ASSERT_TRUE(upsert_source(db, make_source("b", "Beta")));
  ASSERT_TRUE(upsert_source(db, full));
  ASSERT_TRUE(upsert_source(db, make_source("a", "alpha")));
  Source muted = make_source("m", "muted");
  muted.muted = true;
  ASSERT_TRUE(upsert_source(db, muted));

  auto all = load_all_sources(db);
  ASSERT_TRUE(all);
  EXPECT_EQ(addresses(all), (std::vector<std::string>{"z", "e", "b", "tavlo-topic:x", "a", "m"}));
  EXPECT_EQ((*all)[3], full);
  // ASCII letters only fold: an accented capital sorts after every ASCII letter.
  EXPECT_EQ(addresses(load_active_sources(db)), (std::vector<std::string>{"a", "b", "m", "z", "e"}));
}

// Upserting a deleted address replaces the whole record. The folder and muted flag come from the
// new record, and the deletion is cleared. last_error is a column the record does not carry, so it
// survives the upsert.
TEST_F(Sources, UpsertBringsADeletedSourceBackAndKeepsItsLastError) {
  Source s = make_source("feed", "Feed");
  s.folder = "F";
  s.muted = true;
  ASSERT_TRUE(upsert_source(db, s));
  ASSERT_TRUE(set_source_error(db, "feed", std::string("timed out")));
  ASSERT_TRUE(soft_delete_source(db, "feed"));
  EXPECT_TRUE(addresses(load_active_sources(db)).empty());

  Source again = make_source("feed", "Feed again", 50);
  ASSERT_TRUE(upsert_source(db, again));
  auto all = load_all_sources(db);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ(all->front(), again);  // folder and muted reset, deletedAt gone
  EXPECT_EQ(scalar("SELECT last_error FROM sources"), "timed out");
  ASSERT_TRUE(set_source_error(db, "feed", std::nullopt));
  // Passing nullopt clears the error; the expected "~" is what scalar shows for the cleared value.
  EXPECT_EQ(scalar("SELECT last_error FROM sources"), "~");
}

// Soft-deleting a source removes its unsaved articles, the one already marked deleted included.
// The saved article, the other source's article and the list membership stay. Both stamps take the
// clock's time.
TEST_F(Sources, SoftDeleteRemovesUnsavedArticlesOnly) {
  base::FakeClock clock(1000);
  ASSERT_TRUE(upsert_source(db, make_source("feed", "Feed")));
  Item saved = make_item("saved", 1, "feed");
  saved.isSaved = true;
  Item purged = make_item("purged", 1, "feed");
  purged.deletedAt = 5;
  ASSERT_TRUE(merge_item(db, saved));
  ASSERT_TRUE(merge_item(db, purged));
  ASSERT_TRUE(merge_item(db, make_item("plain", 1, "feed")));
  ASSERT_TRUE(merge_item(db, make_item("other", 1, "elsewhere")));
  exec("INSERT INTO list_items VALUES ('L', 'saved')");
  ASSERT_TRUE(soft_delete_source(db, "feed"));
  EXPECT_EQ(scalar("SELECT group_concat(guid) FROM (SELECT guid FROM items ORDER BY guid)"), "other,saved");
  EXPECT_EQ(scalar("SELECT deleted_at || ':' || updated_at FROM sources"), "1000:1000");
  EXPECT_EQ(scalar("SELECT count(*) FROM list_items"), "1");
  // A second delete stamps the source again and removes nothing more.
  clock.set(2000);
  ASSERT_TRUE(soft_delete_source(db, "feed"));
  EXPECT_EQ(scalar("SELECT deleted_at || ':' || updated_at FROM sources"), "2000:2000");
  EXPECT_EQ(scalar("SELECT count(*) FROM items"), "2");
}

using Lists = DbTest;

// Duplicate members collapse into one. Active lists come sorted by name, with the deleted list
// left out. load_all_lists has B first and Gone last, the order they were stored in.
TEST_F(Lists, UpsertReplacesMembershipsAndLoadsInOrder) {
  ASSERT_TRUE(upsert_list(db, ReadingList{"B", 20, {"z", "a", "z"}, 21, std::nullopt}));
  ASSERT_TRUE(upsert_list(db, ReadingList{"A", 10, {}, 11, std::nullopt}));
  ASSERT_TRUE(upsert_list(db, ReadingList{"Gone", 5, {"x"}, 6, 7}));
  auto active = load_active_lists(db);
  ASSERT_TRUE(active) << active.error();
  ASSERT_EQ(active->size(), 2u);
  EXPECT_EQ((*active)[0], (ReadingList{"A", 10, {}, 11, std::nullopt}));
  // One membership per guid; members come in ascending byte order.
  EXPECT_EQ((*active)[1], (ReadingList{"B", 20, {"a", "z"}, 21, std::nullopt}));
  auto all = load_all_lists(db);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[0].name, "B");
  EXPECT_EQ((*all)[2], (ReadingList{"Gone", 5, {"x"}, 6, 7}));

  // An existing name with no items: times reset, memberships gone.
  ASSERT_TRUE(upsert_list(db, ReadingList{"B", 1, {}, 2, 3}));
  EXPECT_EQ(scalar("SELECT created_at || ':' || updated_at || ':' || deleted_at FROM lists WHERE name = 'B'"),
            "1:2:3");
  EXPECT_EQ(scalar("SELECT count(*) FROM list_items WHERE list_name = 'B'"), "0");
}

// Adding an unsaved item saves it at the clock's time and stamps its updatedAt. An item saved
// already keeps both its times. Either way, the list's updated_at takes the clock's time.
TEST_F(Lists, AddItemSavesOnlyUnsavedItemsAndStampsTheList) {
  base::FakeClock clock(1000);
  ASSERT_TRUE(upsert_list(db, ReadingList{"L", 1, {}, 1, std::nullopt}));
  ASSERT_TRUE(merge_item(db, make_item("new")));
  Item saved = make_item("saved");
  saved.isSaved = true;
  saved.savedAt = 50;
  saved.updatedAt = 60;
  ASSERT_TRUE(merge_item(db, saved));

  ASSERT_TRUE(add_item_to_list(db, "L", "new"));
  auto n = item_by_guid(db, "new");
  ASSERT_TRUE(n && *n);
  EXPECT_TRUE((*n)->isSaved);
  EXPECT_EQ((*n)->savedAt, 1000);
  EXPECT_EQ((*n)->updatedAt, 1000);

  clock.set(2000);
  ASSERT_TRUE(add_item_to_list(db, "L", "saved"));
  auto s = item_by_guid(db, "saved");
  ASSERT_TRUE(s && *s);
  EXPECT_EQ((*s)->savedAt, 50);
  EXPECT_EQ((*s)->updatedAt, 60);
  EXPECT_EQ(scalar("SELECT updated_at FROM lists WHERE name = 'L'"), "2000");

  // No list row: the membership is stored all the same.
  ASSERT_TRUE(add_item_to_list(db, "Nowhere", "new"));
  EXPECT_EQ(scalar("SELECT count(*) FROM lists WHERE name = 'Nowhere'"), "0");
  EXPECT_EQ(scalar("SELECT count(*) FROM list_items WHERE list_name = 'Nowhere' AND guid = 'new'"), "1");
  ASSERT_TRUE(add_item_to_list(db, "L", "new"));  // an existing membership stays one
  EXPECT_EQ(scalar("SELECT count(*) FROM list_items WHERE list_name = 'L'"), "2");
}

// Removing a member and soft-deleting the list each stamp the list with the clock. The delete
// drops every membership, but the items stay saved, shown as guid followed by is_saved.
TEST_F(Lists, RemoveAndDeleteLeaveItemsSaved) {
  base::FakeClock clock(1000);
  ASSERT_TRUE(merge_item(db, make_item("a")));
  ASSERT_TRUE(merge_item(db, make_item("b")));
  ASSERT_TRUE(upsert_list(db, ReadingList{"L", 1, {}, 1, std::nullopt}));
  ASSERT_TRUE(add_item_to_list(db, "L", "a"));
  ASSERT_TRUE(add_item_to_list(db, "L", "b"));
  clock.set(2000);
  ASSERT_TRUE(remove_item_from_list(db, "L", "a"));
  EXPECT_EQ(scalar("SELECT group_concat(guid) FROM list_items"), "b");
  EXPECT_EQ(scalar("SELECT updated_at FROM lists"), "2000");
  clock.set(3000);
  ASSERT_TRUE(soft_delete_list(db, "L"));
  EXPECT_EQ(scalar("SELECT deleted_at || ':' || updated_at FROM lists"), "3000:3000");
  EXPECT_EQ(scalar("SELECT count(*) FROM list_items"), "0");
  EXPECT_EQ(scalar("SELECT group_concat(guid || is_saved) FROM items"), "a1,b1");
  auto lists = load_active_lists(db);
  ASSERT_TRUE(lists);
  EXPECT_TRUE(lists->empty());
}

// The trigger refuses only guid bad, after a was written. No list row remains and the older
// membership old survives, so the upsert's writes are undone together. The error is the trigger's
// own text.
TEST_F(Lists, AFailingMembershipUndoesTheWholeUpsert) {
  exec("CREATE TRIGGER refuse BEFORE INSERT ON list_items WHEN new.guid = 'bad' BEGIN SELECT RAISE(ABORT, 'no'); END");
  exec("INSERT INTO list_items VALUES ('L', 'old')");
  auto st = upsert_list(db, ReadingList{"L", 1, {"a", "bad", "c"}, 2, std::nullopt});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "no");
  EXPECT_EQ(scalar("SELECT count(*) FROM lists"), "0");
  EXPECT_EQ(scalar("SELECT group_concat(guid) FROM list_items"), "old");
}

// A blob guid fails the active load, and a text created_at fails the full load. Each message names
// the column and the kind of value found.
TEST_F(Lists, BadMemberRowFailsTheLoad) {
  ASSERT_TRUE(upsert_list(db, ReadingList{"L", 1, {"a"}, 1, std::nullopt}));
  exec("INSERT INTO list_items VALUES ('L', x'41')");
  auto lists = load_active_lists(db);
  ASSERT_FALSE(lists);
  EXPECT_EQ(lists.error(), "column guid holds a blob where a text is required");
  exec("DELETE FROM list_items WHERE typeof(guid) = 'blob'");
  exec("UPDATE lists SET created_at = 'then'");
  lists = load_all_lists(db);
  ASSERT_FALSE(lists);
  EXPECT_EQ(lists.error(), "column created_at holds a text where an integer is required");
}

using Settings = DbTest;

// read_setting gives nullopt for a missing key, text that is not valid UTF-8 and a missing table,
// never an error. Writing a key again replaces its value, NUL and all. write_setting does report
// the engine's error.
TEST_F(Settings, ReadWriteAndNeverFail) {
  EXPECT_EQ(read_setting(db, "syncFolder"), std::nullopt);
  ASSERT_TRUE(write_setting(db, "syncFolder", "/one"));
  ASSERT_TRUE(write_setting(db, "syncFolder", std::string("/t\0wo", 5)));
  EXPECT_EQ(read_setting(db, "syncFolder"), std::string("/t\0wo", 5));
  EXPECT_EQ(scalar("SELECT count(*) FROM settings"), "1");
  exec("INSERT INTO settings VALUES ('bad', CAST(x'ff' AS TEXT))");
  EXPECT_EQ(read_setting(db, "bad"), std::nullopt);
  exec("DROP TABLE settings");
  EXPECT_EQ(read_setting(db, "syncFolder"), std::nullopt);
  EXPECT_EQ(write_setting(db, "k", "v").error(), "no such table: settings");
}

// Accepted: an optional single sign, then ASCII digits, leading zeros allowed, within int64.
// Rejected: blanks, a lone sign, a second sign, spaces, a fraction, an exponent, hex, non-ASCII
// digits and values one past either end.
TEST(LastSync, ParsesSignedDecimalIn64Bits) {
  struct Case {
    const char* text;
    std::optional<int64_t> value;
  };
  for (const Case& c : std::vector<Case>{
           {"1700000000000", 1700000000000},
           {"+5", 5},
           {"-5", -5},
           {"007", 7},
           {"9223372036854775807", std::numeric_limits<int64_t>::max()},
           {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
           {"9223372036854775808", std::nullopt},
           {"-9223372036854775809", std::nullopt},
           {"abc", std::nullopt},
           {"", std::nullopt},
           {"+", std::nullopt},
           {"-", std::nullopt},
           {"+-5", std::nullopt},
           {" 5", std::nullopt},
           {"5 ", std::nullopt},
           {"1.5", std::nullopt},
           {"1e3", std::nullopt},
           {"0x10", std::nullopt},
           {"\xd9\xa3", std::nullopt},  // ARABIC-INDIC DIGIT THREE
       }) {
    EXPECT_EQ(parse_last_sync(c.text), c.value) << '"' << c.text << '"';
  }
}

// An empty database serialises to the empty snapshot. Filled, a comes before b although b was
// stored first, and sourceErrors runs parallel to sources. Item i, published at 7, comes before s
// at 5, with content left empty. saved holds only s. lastSync is parsed from "+12", and a value
// beyond int64 becomes null.
TEST_F(Sources, SnapshotReadsEverythingInItsOrder) {
  EXPECT_EQ(serialise_snapshot(*load_snapshot(db)),
            R"({"sources":[],"items":[],"saved":[],"lists":[],"syncFolder":null,"lastSync":null})");
  ASSERT_TRUE(upsert_source(db, make_source("b", "B")));
  ASSERT_TRUE(upsert_source(db, make_source("a", "a")));
  Item saved = make_item("s", 5);
  saved.isSaved = true;
  saved.savedAt = 9;
  ASSERT_TRUE(merge_item(db, saved));
  ASSERT_TRUE(merge_item(db, make_item("i", 7)));
  ASSERT_TRUE(upsert_list(db, ReadingList{"L", 1, {"s"}, 1, std::nullopt}));
  ASSERT_TRUE(write_setting(db, "syncFolder", "/sync"));
  ASSERT_TRUE(write_setting(db, "lastSync", "+12"));
  auto snap = load_snapshot(db);
  ASSERT_TRUE(snap) << snap.error();
  EXPECT_EQ(addresses(snap->sources), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(snap->sourceErrors, (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt}));
  ASSERT_TRUE(set_source_error(db, "b", "the server answered 404"));
  EXPECT_EQ(load_snapshot(db)->sourceErrors,
            (std::vector<std::optional<std::string>>{std::nullopt, std::string("the server answered 404")}));
  ASSERT_EQ(snap->items.size(), 2u);
  EXPECT_EQ(snap->items[0].guid, "i");
  EXPECT_EQ(snap->items[0].content, "");
  ASSERT_EQ(snap->saved.size(), 1u);
  EXPECT_EQ(snap->saved[0].guid, "s");
  ASSERT_EQ(snap->lists.size(), 1u);
  EXPECT_EQ(snap->syncFolder, "/sync");
  EXPECT_EQ(snap->lastSync, 12);
  ASSERT_TRUE(write_setting(db, "lastSync", "99999999999999999999"));
  EXPECT_EQ(load_snapshot(db)->lastSync, std::nullopt);
}

using Purge = DbTest;

// The purge's two boundaries are strict: exactly 30 days after publication
// stays live, exactly 400 days after marking stays in the table.
TEST_F(Purge, Boundaries) {
  // now is 100,000,000,000 ms; day is one day in milliseconds.
  constexpr int64_t now = 100'000'000'000;
  base::FakeClock clock(now);
  auto add = [&](const std::string& guid, int64_t published, bool read, bool saved,
                 std::optional<int64_t> deleted = std::nullopt) {
    Item i = make_item(guid, published);
    i.isRead = read;
    i.isSaved = saved;
    i.imageUrl = "img";
    i.deletedAt = deleted;
    ASSERT_TRUE(merge_item(db, i));
  };
  const int64_t day = 86'400'000;
  // Read, unsaved articles older than kPurgeAfterMs are marked deleted. One exactly at the limit
  // stays live, and one a millisecond past it is marked.
  add("old_read", now - 31 * day, true, false);
  add("exactly_30", now - kPurgeAfterMs, true, false);
  add("just_past_30", now - kPurgeAfterMs - 1, true, false);
  add("old_unread", now - 31 * day, false, false);
  add("old_saved", now - 31 * day, true, true);
  // Any membership row keeps an article live, even one naming a list with no row in lists.
  add("old_listed", now - 31 * day, true, false);
  add("old_listed_nowhere", now - 31 * day, true, false);
  exec("INSERT INTO lists VALUES ('L', 1, 1, NULL)");
  exec("INSERT INTO list_items VALUES ('L', 'old_listed'), ('no such list', 'old_listed_nowhere')");
  // Marked rows older than kRemoveAfterMs are removed unless saved. Exactly at the limit, a row
  // stays.
  add("marked_401", 1, true, false, now - 401 * day);
  add("marked_399", 1, true, false, now - 399 * day);
  add("marked_exactly_400", 1, true, false, now - kRemoveAfterMs);
  add("marked_just_past_400", 1, true, false, now - kRemoveAfterMs - 1);
  add("marked_401_saved", 1, true, true, now - 401 * day);

  ASSERT_TRUE(purge_items(db));
  // Ordering by rowid keeps the expected list in insertion order. marked_401 and
  // marked_just_past_400 are gone.
  EXPECT_EQ(scalar("SELECT group_concat(guid, ' ') FROM (SELECT guid FROM items ORDER BY rowid)"),
            "old_read exactly_30 just_past_30 old_unread old_saved old_listed old_listed_nowhere marked_399 "
            "marked_exactly_400 marked_401_saved");
  auto state = [&](const std::string& guid) {
    return scalar("SELECT coalesce(deleted_at, 'live') || '|' || content || '|' || summary || '|' || "
                  "coalesce(image_url, '~') FROM items WHERE guid = '" + guid + "'");
  };
  // A purged row is stamped with the clock's time and has empty content and summary and a null
  // image, which this query shows as ~.
  const std::string purged = std::to_string(now) + "|||~";
  EXPECT_EQ(state("old_read"), purged);
  EXPECT_EQ(state("just_past_30"), purged);
  for (const char* live : {"exactly_30", "old_unread", "old_saved", "old_listed", "old_listed_nowhere"})
    EXPECT_EQ(state(live), "live|Content|Summary|img") << live;
  // Rows that were already marked keep their text and stamp.
  EXPECT_EQ(state("marked_399"), std::to_string(now - 399 * day) + "|Content|Summary|img");

  // A purged article that a feed still lists does not come back.
  ASSERT_TRUE(upsert_item(db, make_item("old_read", now - 31 * day)));
  EXPECT_EQ(state("old_read"), purged);
}

// The refusing trigger fails the marking step. The row marked at 1, far past the removal limit,
// still remains, so removal does not run once marking has failed.
TEST_F(Purge, SkipsTheRemovalWhenMarkingFails) {
  base::FakeClock clock(100'000'000'000);
  Item old_mark = make_item("gone_later", 1);
  old_mark.deletedAt = 1;
  ASSERT_TRUE(merge_item(db, old_mark));
  Item i = make_item("x", 1);
  i.isRead = true;
  ASSERT_TRUE(merge_item(db, i));
  exec("CREATE TRIGGER refuse BEFORE UPDATE ON items BEGIN SELECT RAISE(ABORT, 'busy'); END");
  auto st = purge_items(db);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "busy");
  EXPECT_EQ(scalar("SELECT count(*) FROM items"), "2");
}

}  // namespace
}  // namespace tavlo::store
