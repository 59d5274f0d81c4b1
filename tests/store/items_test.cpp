/*
 * Tests the item statements against a fresh database from DbTest. They cover round trips of every
 * field and the column-by-column rules by which merge_item and upsert_item (traced as "merge" and
 * "refresh update") treat an existing row. They also cover the pmid lookup within a source, the
 * listed and saved orders, updates stamped by a fake clock, and failures on bad stored values or
 * engine errors. merge_cases is one table read by two tests, so one rule entry covers both the
 * plain refresh and the refresh that finds its row by pmid.
 */
#include "store/items.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "base/clock.h"
#include "fixture.h"
#include "store/sources.h"

namespace tavlo::store {
namespace {

using testing::DbTest;
using testing::json_of;
using testing::make_item;
// The int64 extremes check that INTEGER columns keep the full range unchanged in both directions.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

class Items : public DbTest {
 protected:
  // A read error or a missing row adds a failure and returns a default Item, so the caller's
  // comparison also fails instead of crashing.
  Item stored(const std::string& guid) {
    auto r = item_by_guid(db, guid);
    EXPECT_TRUE(r) << r.error();
    if (!r || !*r) {
      ADD_FAILURE() << "no row for " << guid;
      return {};
    }
    return **r;
  }
  // Keeps the result order, which the ordering tests compare; an error gives an empty list after
  // recording the failure.
  std::vector<std::string> guids(const base::Result<std::vector<Item>>& r) {
    EXPECT_TRUE(r) << r.error();
    std::vector<std::string> out;
    if (r)
      for (const auto& i : *r) out.push_back(i.guid);
    return out;
  }
};

// Fills every field with a value that could be lost on the way through the database. These include
// embedded NULs, empty strings that must come back empty rather than absent, non-ASCII text and
// int64 extremes. deletedAt is set, so listed_items leaves this row out.
Item every_field_set() {
  Item i;
  // The explicit length of 5 keeps the bytes after the NUL; the literal alone would stop at "g".
  i.guid = std::string("g\0uid", 5);
  i.title = "Ελληνικά \"q\" 日本語";
  i.summary = std::string("s\0s", 3);
  i.content = std::string("<p>a\0b</p>", 10);
  i.author = "A, B";
  i.link = "https://example.org/a";
  i.imageUrl = "";
  i.published = kMin;
  i.isRead = true;
  i.isSaved = true;
  i.savedAt = kMax;
  i.note = "";
  i.doi = "10.1/x";
  // \000 is an octal NUL followed by '2', giving 3 bytes.
  i.pmid = std::string("1\0002", 3);
  i.journal = "J";
  i.pdfUrl = "https://example.org/a.pdf";
  i.citationCount = kMin;
  i.isOpenAccess = true;
  i.sourceAddress = "https://example.org/feed";
  i.sourceTitle = "";
  i.sourceIconUrl = "https://example.org/favicon.ico";
  i.isPaper = true;
  i.updatedAt = kMax;
  i.deletedAt = kMin;
  return i;
}

TEST_F(Items, EveryFieldRoundTripsWithExtremesAndNul) {
  Item i = every_field_set();
  ASSERT_TRUE(merge_item(db, i));
  // JSON shows a mismatch as readable text; == also checks any field the JSON might render the
  // same.
  EXPECT_EQ(json_of(stored(i.guid)), json_of(i));
  EXPECT_EQ(stored(i.guid), i);

  // The bare item takes the opposite extremes and empty strings in the columns whose default is
  // ''.
  Item bare = make_item("bare");
  bare.summary = bare.content = bare.author = "";
  bare.published = kMax;
  bare.citationCount = kMax;
  bare.updatedAt = kMin;
  ASSERT_TRUE(merge_item(db, bare));
  EXPECT_EQ(stored("bare"), bare);

  // The light lists carry every field but the content.
  auto listed = listed_items(db);
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 1u);  // `i` is marked deleted
  // listed_items leaves out content, and the two sides compare equal only because bare.content is
  // already empty.
  EXPECT_EQ(listed->front(), bare);
}

// An unknown guid is not an error: the Result succeeds and holds an empty optional.
TEST_F(Items, ItemByGuidOfUnknownGuidIsNone) {
  auto r = item_by_guid(db, "nope");
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(*r);
}

// The sync merge and the refresh update decide column by column, often the
// opposite way. Each case sets one difference between the stored row and the
// incoming item and says which side each path keeps; every other field must
// come out as stored.
enum Wins { kStored, kIncoming };
// setup edits the stored row and the incoming item, which both start from one make_item, to make
// the single difference. field copies that field into the expected row when the path named by
// merge or refresh takes the incoming value.
struct MergeCase {
  const char* name;
  std::function<void(Item& stored, Item& incoming)> setup;
  std::function<void(Item& to, const Item& from)> field;  // copies the field under test
  Wins merge;
  Wins refresh;
};

// Builds a lambda that copies one member from `from` to `to`.
#define FIELD(f) [](Item& to, const Item& from) { to.f = from.f; }

// GCC 12 at -O2 and above takes the one-character assignment of "author
// replaced" for a copy that may overlap itself (a known false -Wrestrict in
// its std::string); a pragma cannot stand inside the table itself.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
const std::vector<MergeCase>& merge_cases() {
  // Built once and shared by both tests. Content is replaced only when the incoming text is longer
  // in characters, not in bytes. For example "abcd" (4 characters, 4 bytes) replaces "ééé" (3
  // characters, 6 bytes), but "éé" (2 characters, 4 bytes) does not replace "abc". Equal lengths
  // keep the stored text. A NUL does not end the count, so "a\0bcdef" counts as 7 against "xyz" at
  // 3.
  static const std::vector<MergeCase> cases = {
      {"title", [](Item&, Item& n) { n.title = "New"; }, FIELD(title), kIncoming, kIncoming},
      {"summary", [](Item&, Item& n) { n.summary = ""; }, FIELD(summary), kIncoming, kIncoming},
      {"content longer", [](Item& s, Item& n) { s.content = "ab", n.content = "abc"; }, FIELD(content), kIncoming,
       kIncoming},
      {"content same length", [](Item& s, Item& n) { s.content = "ab", n.content = "xy"; }, FIELD(content), kStored,
       kStored},
      {"content shorter", [](Item& s, Item& n) { s.content = "abc", n.content = "x"; }, FIELD(content), kStored,
       kStored},
      {"content longer in characters, shorter in bytes",
       [](Item& s, Item& n) { s.content = "ééé", n.content = "abcd"; }, FIELD(content), kIncoming, kIncoming},
      {"content longer in bytes only", [](Item& s, Item& n) { s.content = "abc", n.content = "éé"; }, FIELD(content),
       kStored, kStored},
      {"stored content with an early NUL still counts whole",
       [](Item& s, Item& n) { s.content = std::string("a\0bcdef", 7), n.content = "xyz"; }, FIELD(content), kStored,
       kStored},
      {"incoming content with an early NUL still counts whole",
       [](Item& s, Item& n) { s.content = "xyz", n.content = std::string("a\0bcdef", 7); }, FIELD(content), kIncoming,
       kIncoming},
      {"author replaced", [](Item&, Item& n) { n.author = "B"; }, FIELD(author), kIncoming, kIncoming},
      {"author emptied", [](Item& s, Item& n) { s.author = "A", n.author = ""; }, FIELD(author), kIncoming, kStored},
      {"link", [](Item&, Item& n) { n.link = "https://x/"; }, FIELD(link), kIncoming, kStored},
      {"link erased", [](Item& s, Item& n) { s.link = "https://x/", n.link.reset(); }, FIELD(link), kIncoming,
       kStored},
      {"image over a stored one", [](Item& s, Item& n) { s.imageUrl = "s", n.imageUrl = "n"; }, FIELD(imageUrl),
       kStored, kStored},
      {"image where none is stored", [](Item&, Item& n) { n.imageUrl = "n"; }, FIELD(imageUrl), kIncoming, kIncoming},
      {"image absent incoming", [](Item& s, Item&) { s.imageUrl = "s"; }, FIELD(imageUrl), kStored, kStored},
      {"published", [](Item&, Item& n) { n.published = 99; }, FIELD(published), kStored, kStored},
      {"isRead", [](Item&, Item& n) { n.isRead = true; }, FIELD(isRead), kIncoming, kStored},
      {"isSaved and savedAt",
       [](Item& s, Item& n) { s.isSaved = true, s.savedAt = 5, n.isSaved = false, n.savedAt.reset(); },
       [](Item& to, const Item& from) { to.isSaved = from.isSaved, to.savedAt = from.savedAt; }, kIncoming, kStored},
      {"note erased", [](Item& s, Item&) { s.note = "mine"; }, FIELD(note), kIncoming, kStored},
      {"note set", [](Item&, Item& n) { n.note = ""; }, FIELD(note), kIncoming, kStored},
      {"doi over a stored one", [](Item& s, Item& n) { s.doi = "d1", n.doi = "d2"; }, FIELD(doi), kIncoming, kStored},
      {"doi where none is stored", [](Item&, Item& n) { n.doi = "d2"; }, FIELD(doi), kIncoming, kIncoming},
      {"doi absent incoming", [](Item& s, Item&) { s.doi = "d1"; }, FIELD(doi), kStored, kStored},
      {"pmid over a stored one", [](Item& s, Item& n) { s.pmid = "1", n.pmid = "2"; }, FIELD(pmid), kIncoming,
       kStored},
      {"pmid absent incoming", [](Item& s, Item&) { s.pmid = "1"; }, FIELD(pmid), kStored, kStored},
      {"journal over a stored one", [](Item& s, Item& n) { s.journal = "J1", n.journal = "J2"; }, FIELD(journal),
       kIncoming, kStored},
      {"journal where none is stored", [](Item&, Item& n) { n.journal = "J2"; }, FIELD(journal), kIncoming,
       kIncoming},
      {"pdfUrl over a stored one", [](Item& s, Item& n) { s.pdfUrl = "p1", n.pdfUrl = "p2"; }, FIELD(pdfUrl),
       kIncoming, kStored},
      {"pdfUrl absent incoming", [](Item& s, Item&) { s.pdfUrl = "p1"; }, FIELD(pdfUrl), kStored, kStored},
      {"citationCount", [](Item& s, Item& n) { s.citationCount = 5, n.citationCount = 0; }, FIELD(citationCount),
       kIncoming, kIncoming},
      {"isOpenAccess", [](Item&, Item& n) { n.isOpenAccess = true; }, FIELD(isOpenAccess), kIncoming, kStored},
      {"sourceAddress", [](Item&, Item& n) { n.sourceAddress = "other"; }, FIELD(sourceAddress), kStored, kStored},
      {"sourceTitle", [](Item&, Item& n) { n.sourceTitle = "Other"; }, FIELD(sourceTitle), kStored, kStored},
      {"sourceIconUrl set", [](Item&, Item& n) { n.sourceIconUrl = "i"; }, FIELD(sourceIconUrl), kStored, kIncoming},
      {"sourceIconUrl erased", [](Item& s, Item&) { s.sourceIconUrl = "i"; }, FIELD(sourceIconUrl), kStored,
       kIncoming},
      {"isPaper raised", [](Item&, Item& n) { n.isPaper = true; }, FIELD(isPaper), kStored, kIncoming},
      {"isPaper kept once set", [](Item& s, Item&) { s.isPaper = true; }, FIELD(isPaper), kStored, kStored},
      {"updatedAt", [](Item&, Item& n) { n.updatedAt = 77; }, FIELD(updatedAt), kIncoming, kStored},
      {"deletedAt", [](Item&, Item& n) { n.deletedAt = 5; }, FIELD(deletedAt), kIncoming, kStored},
  };
  // In this table, sourceIconUrl and a raised isPaper are the only fields that the merge keeps as
  // stored while the refresh takes them. Fields the refresh keeps but the merge takes include
  // isRead, isSaved, note, link, updatedAt and deletedAt.
  return cases;
}
#pragma GCC diagnostic pop

TEST_F(Items, MergeAndRefreshRulesColumnByColumn) {
  int n = 0;
  for (const auto& c : merge_cases()) {
    for (bool refresh : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (refresh ? " (refresh update)" : " (merge)"));
      // n gives each case and path its own guid, so no row from an earlier case is matched, and
      // the final count must equal n.
      Item old_row = make_item("case" + std::to_string(n++));
      Item incoming = old_row;
      c.setup(old_row, incoming);
      // The first write confirms the stored row round-trips, so any difference afterwards comes
      // from the second call alone.
      ASSERT_TRUE(merge_item(db, old_row));
      ASSERT_EQ(stored(old_row.guid), old_row);
      auto st = refresh ? upsert_item(db, incoming) : merge_item(db, incoming);
      ASSERT_TRUE(st) << st.error();
      Item expected = old_row;
      // Only the field under test may move to the incoming value; every other field must stay as
      // stored, since setup changed nothing else.
      if ((refresh ? c.refresh : c.merge) == kIncoming) c.field(expected, incoming);
      Item got = stored(old_row.guid);
      EXPECT_EQ(json_of(got), json_of(expected));
    }
  }
  EXPECT_EQ(scalar("SELECT count(*) FROM items"), std::to_string(n));
}

// A paper that comes back under a new guid, found by its pmid within its
// source, gets the same refresh update as one that keeps its guid: column by
// column as the table says, under the stored guid. The cases that change the
// pmid or the source find no stored row, so they do not apply here.
TEST_F(Items, RefreshByPmidFollowsTheRefreshRulesColumnByColumn) {
  int n = 0, applied = 0;
  for (const auto& c : merge_cases()) {
    SCOPED_TRACE(c.name);
    Item old_row = make_item("pmid-case" + std::to_string(n++));
    // Setting pmid to the guid gives every case its own pmid, so the lookup can only find this
    // case's row.
    old_row.pmid = old_row.guid;  // one pmid a case
    Item incoming = old_row;
    c.setup(old_row, incoming);
    if (incoming.pmid != old_row.pmid || incoming.sourceAddress != old_row.sourceAddress) continue;
    ++applied;
    // A new guid means only the pmid lookup can find the stored row; the expected row keeps the
    // old guid.
    incoming.guid = old_row.guid + " again";
    ASSERT_TRUE(merge_item(db, old_row));
    ASSERT_EQ(stored(old_row.guid), old_row);
    auto st = upsert_item(db, incoming);
    ASSERT_TRUE(st) << st.error();
    Item expected = old_row;
    if (c.refresh == kIncoming) c.field(expected, incoming);
    EXPECT_EQ(json_of(stored(old_row.guid)), json_of(expected));
  }
  EXPECT_GT(applied, 0);
  // No case may add a row under its new guid, so the count equals the number of cases applied.
  EXPECT_EQ(scalar("SELECT count(*) FROM items"), std::to_string(applied));
}

TEST_F(Items, UpsertInsertsANewItemAsGiven) {
  Item i = every_field_set();
  i.deletedAt.reset();
  ASSERT_TRUE(upsert_item(db, i));
  EXPECT_EQ(stored(i.guid), i);
}

// The row is purged (deletedAt set, content emptied), so upsert must change nothing, even the
// title and the longer content that the refresh rules would otherwise take.
TEST_F(Items, UpsertLeavesAPurgedRowAlone) {
  Item old_row = make_item("g");
  old_row.deletedAt = 10;
  old_row.content = "";
  ASSERT_TRUE(merge_item(db, old_row));
  Item incoming = make_item("g");
  incoming.title = "New";
  incoming.content = "much longer content";
  ASSERT_TRUE(upsert_item(db, incoming));
  EXPECT_EQ(stored("g"), old_row);
}

TEST_F(Items, UpsertFindsTheSamePaperByPmidWithinItsSource) {
  Item old_row = make_item("old", 1000, "srcA");
  old_row.pmid = "123";
  old_row.isRead = true;
  ASSERT_TRUE(merge_item(db, old_row));

  Item again = make_item("new", 2000, "srcA");
  again.pmid = "123";
  again.title = "Updated";
  ASSERT_TRUE(upsert_item(db, again));
  // The pmid match updates the old row instead of inserting "new". The title is taken, while
  // isRead and the published time of 1000 stay as stored.
  EXPECT_EQ(scalar("SELECT count(*) FROM items"), "1");
  Item got = stored("old");
  EXPECT_EQ(got.title, "Updated");
  EXPECT_TRUE(got.isRead);
  EXPECT_EQ(got.published, 1000);

  // The same pmid under another source is not a match, so a second row is inserted.
  Item elsewhere = make_item("other", 3000, "srcB");
  elsewhere.pmid = "123";
  ASSERT_TRUE(upsert_item(db, elsewhere));
  EXPECT_EQ(scalar("SELECT count(*) FROM items"), "2");

  // An empty pmid is a pmid like any other.
  Item e1 = make_item("e1", 1, "srcC"), e2 = make_item("e2", 1, "srcC");
  e1.pmid = e2.pmid = "";
  e2.title = "Second";
  ASSERT_TRUE(upsert_item(db, e1));
  ASSERT_TRUE(upsert_item(db, e2));
  // The empty pmid matches e1, so e2's title lands on e1 and no e2 row is made.
  EXPECT_EQ(stored("e1").title, "Second");
  EXPECT_EQ(scalar("SELECT count(*) FROM items WHERE guid = 'e2'"), "0");

  // Without a pmid there is no second lookup.
  Item plain = make_item("plain", 1, "srcA");
  ASSERT_TRUE(upsert_item(db, plain));
  // The four rows are old, other, e1 and plain; plain has no pmid, so it matches nothing.
  EXPECT_EQ(scalar("SELECT count(*) FROM items"), "4");
}

TEST_F(Items, UpsertDoesNotReviveAPurgedPmidMatch) {
  Item old_row = make_item("old", 1000, "srcA");
  old_row.pmid = "9";
  old_row.deletedAt = 5;
  ASSERT_TRUE(merge_item(db, old_row));
  Item again = make_item("new", 1000, "srcA");
  again.pmid = "9";
  ASSERT_TRUE(upsert_item(db, again));
  // The purged pmid match blocks the insert as well, so "new" is not added beside it.
  EXPECT_EQ(scalar("SELECT group_concat(guid) FROM items"), "old");
  EXPECT_EQ(stored("old"), old_row);
}

TEST_F(Items, ListedOrderNewestFirstThenLaterInserted) {
  for (auto [guid, published] : std::vector<std::pair<std::string, int64_t>>{
           {"a", 100}, {"b", 300}, {"c", 100}, {"d", 200}, {"e", 100}}) {
    ASSERT_TRUE(upsert_item(db, make_item(guid, published)));
  }
  // Updating the earlier rows keeps their row ids.
  Item a = make_item("a", 100);
  a.title = "changed";
  ASSERT_TRUE(upsert_item(db, a));
  ASSERT_TRUE(merge_item(db, a));
  // Newest published first, then later insertion first. b (300), then d (200), then the three at
  // 100 in reverse insertion order: e, c, a. a stays last because neither upsert nor merge gave it
  // a new row id.
  EXPECT_EQ(guids(listed_items(db)), (std::vector<std::string>{"b", "d", "e", "c", "a"}));

  ASSERT_TRUE(merge_item(db, [] {
    Item gone = make_item("gone", 999);
    gone.deletedAt = 1;
    return gone;
  }()));
  // The deleted row "gone" is left out, so the count stays at 5.
  EXPECT_EQ(guids(listed_items(db)).size(), 5u);
}

TEST_F(Items, ListedKeepsSavedItemsOfAnUnsubscribedSource) {
  Item kept = make_item("kept", 1, "feed");
  kept.isSaved = true;
  kept.savedAt = 1;
  ASSERT_TRUE(merge_item(db, kept));
  ASSERT_TRUE(merge_item(db, make_item("dropped", 2, "feed")));
  ASSERT_TRUE(upsert_source(db, Source{"feed", "Feed", std::nullopt, "web", std::nullopt, std::nullopt, true, 1,
                                       std::nullopt}));
  ASSERT_TRUE(soft_delete_source(db, "feed"));
  // After the source is soft-deleted, its unsaved item drops out of the list while the saved one
  // stays.
  EXPECT_EQ(guids(listed_items(db)), std::vector<std::string>{"kept"});
}

TEST_F(Items, SavedOrderNewestSavedFirstNoneLast) {
  auto saved = [](const std::string& guid, std::optional<int64_t> at, std::optional<int64_t> deleted = {}) {
    Item i = make_item(guid);
    i.isSaved = true;
    i.savedAt = at;
    i.deletedAt = deleted;
    return i;
  };
  ASSERT_TRUE(merge_item(db, saved("none", std::nullopt)));
  ASSERT_TRUE(merge_item(db, saved("old", 10)));
  ASSERT_TRUE(merge_item(db, saved("new", 30)));
  ASSERT_TRUE(merge_item(db, saved("purged", 40, 5)));
  ASSERT_TRUE(merge_item(db, make_item("unsaved")));
  // Order is by savedAt descending with a null savedAt last. The purged and the unsaved items are
  // left out.
  EXPECT_EQ(guids(load_saved_items(db)), (std::vector<std::string>{"new", "old", "none"}));
  auto full = load_saved_items_full(db);
  ASSERT_TRUE(full);
  EXPECT_EQ(guids(full), (std::vector<std::string>{"new", "old", "none"}));
  EXPECT_EQ(full->front().content, "Content");
  // load_saved_items leaves content empty; load_saved_items_full reads it.
  EXPECT_EQ(load_saved_items(db)->front().content, "");
}

TEST_F(Items, SingleItemUpdatesStampTheClock) {
  base::FakeClock clock(5000);
  ASSERT_TRUE(merge_item(db, make_item("g")));
  ASSERT_TRUE(update_item_read(db, "g", true));
  EXPECT_TRUE(stored("g").isRead);
  // The stored updatedAt of 1 is behind the clock, so the stamp is the clock's 5000.
  EXPECT_EQ(stored("g").updatedAt, 5000);
  clock.set(6000);
  ASSERT_TRUE(update_item_read(db, "g", false));
  EXPECT_FALSE(stored("g").isRead);
  clock.set(7000);
  ASSERT_TRUE(update_item_note(db, "g", std::string("a\0b", 3)));
  // The note keeps its byte after the NUL.
  EXPECT_EQ(stored("g").note, std::string("a\0b", 3));
  EXPECT_EQ(stored("g").updatedAt, 7000);
  ASSERT_TRUE(update_item_note(db, "g", std::nullopt));
  EXPECT_EQ(stored("g").note, std::nullopt);
  // A guid with no row changes nothing and is no failure.
  EXPECT_TRUE(update_item_read(db, "nope", true));
  EXPECT_TRUE(update_item_note(db, "nope", "x"));
  EXPECT_TRUE(update_item_saved(db, "nope", true));
}

TEST_F(Items, MarkItemRead) {
  base::FakeClock clock(42);
  ASSERT_TRUE(merge_item(db, make_item("a")));
  ASSERT_TRUE(merge_item(db, make_item("b")));
  ASSERT_TRUE(merge_item(db, make_item("c")));
  // An empty guid list succeeds and changes no row.
  EXPECT_TRUE(mark_item_read(db, {}));
  EXPECT_EQ(scalar("SELECT sum(is_read) FROM items"), "0");
  EXPECT_TRUE(mark_item_read(db, {"a", "nope", "c"}));
  // The unknown "nope" is skipped. b is untouched and keeps the updatedAt of 1 from make_item.
  EXPECT_EQ(scalar("SELECT group_concat(guid || ':' || is_read || ':' || updated_at) FROM items"),
            "a:1:42,b:0:1,c:1:42");
  // In any order, and a guid given twice is marked once, at the one time.
  clock.set(50);
  EXPECT_TRUE(mark_item_read(db, {"c", "b", "c"}));
  // c was stamped 42 and the clock now reads 50, so both b and c get 50; the duplicate c gets no
  // second, later stamp.
  EXPECT_EQ(scalar("SELECT group_concat(guid || ':' || is_read || ':' || updated_at) FROM items"),
            "a:1:42,b:1:50,c:1:50");
}

TEST_F(Items, UpdateSavedTakesTheItemOutOfItsLists) {
  base::FakeClock clock(1000);
  Item i = make_item("g");
  i.isSaved = true;
  i.savedAt = 10;
  ASSERT_TRUE(merge_item(db, i));
  exec("INSERT INTO lists VALUES ('L1', 1, 1, NULL), ('L2', 2, 2, NULL), ('L3', 3, 3, NULL)");
  exec("INSERT INTO list_items VALUES ('L1', 'g'), ('L2', 'g'), ('L3', 'other')");
  ASSERT_TRUE(update_item_saved(db, "g", false));
  // The lists that lost the item are stamped with the clock's 1000, while L3, which did not hold
  // it, keeps its 3.
  EXPECT_EQ(scalar("SELECT group_concat(name || ':' || updated_at) FROM lists"), "L1:1000,L2:1000,L3:3");
  EXPECT_EQ(scalar("SELECT group_concat(list_name || ':' || guid) FROM list_items"), "L3:other");
  Item got = stored("g");
  EXPECT_FALSE(got.isSaved);
  EXPECT_EQ(got.savedAt, std::nullopt);
  EXPECT_EQ(got.updatedAt, 1000);

  clock.set(2000);
  ASSERT_TRUE(update_item_saved(db, "g", true));
  clock.set(3000);
  exec("INSERT INTO list_items VALUES ('L1', 'g')");
  // A second save at 3000 restamps savedAt and again removes the membership added by raw SQL,
  // stamping L1.
  ASSERT_TRUE(update_item_saved(db, "g", true));  // saving again moves it out and restamps
  got = stored("g");
  EXPECT_TRUE(got.isSaved);
  EXPECT_EQ(got.savedAt, 3000);
  EXPECT_EQ(scalar("SELECT count(*) FROM list_items WHERE guid = 'g'"), "0");
  EXPECT_EQ(scalar("SELECT updated_at FROM lists WHERE name = 'L1'"), "3000");
}

// A bad value anywhere fails the whole read, naming the column.
TEST_F(Items, BadRowFailsTheWholeRead) {
  ASSERT_TRUE(merge_item(db, make_item("good", 5)));
  struct Case {
    const char* update;
    const char* message;
  };
  // Each case corrupts one column of the "bad" row with raw SQL. A blob cast stays a blob, and a
  // text cast of byte 0xff gives text that is not valid UTF-8.
  for (const Case& c : std::vector<Case>{
           {"UPDATE items SET published = 'soon' WHERE guid = 'bad'", "column published holds a text where an integer is required"},
           {"UPDATE items SET title = CAST(x'41' AS BLOB) WHERE guid = 'bad'", "column title holds a blob where a text is required"},
           {"UPDATE items SET author = CAST(x'ff41' AS TEXT) WHERE guid = 'bad'", "column author holds text that is not valid UTF-8"},
           {"UPDATE items SET is_read = 1.5 WHERE guid = 'bad'", "column is_read holds a real number where an integer is required"},
           {"UPDATE items SET link = x'41' WHERE guid = 'bad'", "column link holds a blob where a text is required"},
           {"UPDATE items SET citation_count = 'many' WHERE guid = 'bad'", "column citation_count holds a text where an integer is required"},
           {"UPDATE items SET saved_at = 'x', is_saved = 1 WHERE guid = 'bad'", "column saved_at holds a text where an integer is required"},
       }) {
    SCOPED_TRACE(c.update);
    // The row is recreated for each case, so only this case's column is bad.
    exec("DELETE FROM items WHERE guid = 'bad'");
    ASSERT_TRUE(merge_item(db, make_item("bad", 1)));
    exec(c.update);
    auto listed = listed_items(db);
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error(), c.message);
    auto one = item_by_guid(db, "bad");
    // A single read fails with the same column message as the list read.
    ASSERT_FALSE(one);
    EXPECT_EQ(one.error(), c.message);
  }
  // The light lists never read the stored content; the full read does.
  exec("DELETE FROM items WHERE guid = 'bad'");
  // Only the content column holds invalid text now, so the light list read succeeds and the full
  // read fails.
  exec("UPDATE items SET content = CAST(x'ff' AS TEXT) WHERE guid = 'good'");
  EXPECT_TRUE(listed_items(db));
  auto full = item_by_guid(db, "good");
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), "column content holds text that is not valid UTF-8");
}

TEST_F(Items, EngineErrorsCarryTheEngineMessage) {
  exec("DROP TABLE items");
  // With the table gone, every statement fails at prepare and passes on the engine's own message.
  EXPECT_EQ(update_item_read(db, "g", true).error(), "no such table: items");
  EXPECT_EQ(listed_items(db).error(), "no such table: items");
  EXPECT_EQ(upsert_item(db, make_item("g")).error(), "no such table: items");
  EXPECT_EQ(merge_item(db, make_item("g")).error(), "no such table: items");
}

TEST_F(Items, MarkItemReadIsUndoneWholeByAFailure) {
  ASSERT_TRUE(merge_item(db, make_item("a")));
  ASSERT_TRUE(merge_item(db, make_item("b")));
  // A trigger that refuses one guid stands in for a failing statement.
  exec("CREATE TRIGGER refuse BEFORE UPDATE ON items WHEN old.guid = 'b' BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // The trigger refuses the update of b after a has been marked. The error must roll back a as
  // well and carry the trigger's text.
  auto st = mark_item_read(db, {"a", "b"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "refused");
  EXPECT_EQ(scalar("SELECT group_concat(guid || is_read) FROM items"), "a0,b0");
}

}  // namespace
}  // namespace tavlo::store
