// The snapshot written while its rows are read against the records path
// (load_snapshot, then serialise_snapshot): the same bytes, the same errors.

#include "store/snapshot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.h"
#include "store/items.h"
#include "store/serialise.h"
#include "store/sources.h"

namespace tavlo::store::testing {
namespace {

using namespace std::string_literals;

// DbTest supplies db, dir, exec and scalar. The records path is load_snapshot followed by
// serialise_snapshot, and the streamed path is snapshot_json.
class Snapshots : public DbTest {
 protected:
  // Both paths over the database as it is now; the record path must succeed.
  void expect_same_bytes() {
    auto records = load_snapshot(db);
    ASSERT_TRUE(records) << records.error();
    auto streamed = snapshot_json(db);
    ASSERT_TRUE(streamed) << streamed.error();
    // Byte equality covers key order, escaping, record order and null handling all at once.
    EXPECT_EQ(*streamed, serialise_snapshot(*records));
  }

  // A library with every kind of odd value the columns may hold.
  void fill_odd_library() {
    // A muted, non-web source with a non-ASCII title and a folder holding a quote and a backslash,
    // so that both paths must escape alike.
    Source muted{"https://m.example/feed", "\xC3\x89tudes \xE2\x80\x94 caf\xC3\xA9", std::nullopt, "paper",
                 "arxiv", "Sci\"ence\\", true, 3, std::nullopt};
    ASSERT_TRUE(upsert_source(db, muted));
    ASSERT_TRUE(upsert_source(db, Source{"b", "beta", "https://b.example/", "web", std::nullopt, std::nullopt,
                                         false, 1, std::nullopt}));
    // A source soft-deleted at 7, so both paths must treat deleted sources the same way.
    ASSERT_TRUE(upsert_source(db, Source{"gone", "Gone", std::nullopt, "web", std::nullopt, std::nullopt, false,
                                         1, 7}));
    Item full = make_item("full", 50);
    // The s suffix keeps the NUL inside the title, which would otherwise end the string there.
    full.title = "NUL\0inside, tab\t, quote \", emoji \xF0\x9F\x93\x9A"s;
    // Control bytes, a line break and a non-ASCII separator, all of which need escaping.
    full.summary = "\x01\x1F control, line\nbreak, \xE2\x80\xA8 separator";
    full.author = "M\xC3\xBCller, \xE5\xBC\xA0\xE4\xBC\x9F";
    full.link = "https://a.example/?q=1&r=<2>";
    full.imageUrl = "https://a.example/i.png";
    full.isRead = true;
    full.isSaved = true;
    full.savedAt = 900;
    full.note = "";
    full.doi = "10.1/x";
    full.pmid = "123";
    full.journal = "J";
    full.pdfUrl = "https://a.example/x.pdf";
    // A negative citation count and an updatedAt at int64's maximum test signed numbers at their
    // limits.
    full.citationCount = -4;
    full.isOpenAccess = true;
    full.sourceIconUrl = "https://a.example/favicon.ico";
    full.isPaper = true;
    full.updatedAt = INT64_MAX;
    ASSERT_TRUE(merge_item(db, full));
    ASSERT_TRUE(merge_item(db, make_item("bare", 50)));  // a tie on published: later-stored first
    // published at int64's minimum sorts last and prints in full.
    ASSERT_TRUE(merge_item(db, make_item("old", INT64_MIN)));
    // Saved with no savedAt, so the saved time stays null.
    Item unsaved_time = make_item("saved-no-time", 10);
    unsaved_time.isSaved = true;
    ASSERT_TRUE(merge_item(db, unsaved_time));
    // Saved but already marked deleted, so both paths must agree on whether it counts as live or
    // saved.
    Item deleted = make_item("deleted", 60);
    deleted.isSaved = true;
    deleted.savedAt = 1000;
    deleted.deletedAt = 5;
    ASSERT_TRUE(merge_item(db, deleted));
    // This list names a guid that is never stored. Its non-ASCII name also tests how lists are
    // ordered.
    ASSERT_TRUE(upsert_list(db, ReadingList{"Z list \xE2\x9C\x93", 2, {"full", "missing", "bare"}, 2, std::nullopt}));
    ASSERT_TRUE(upsert_list(db, ReadingList{"empty", 1, {}, 1, std::nullopt}));
    ASSERT_TRUE(upsert_list(db, ReadingList{"dropped", 0, {"full"}, 3, 3}));
    // An empty sync folder, and a last sync at the very bottom of int64, stored as text.
    ASSERT_TRUE(write_setting(db, "syncFolder", ""));
    ASSERT_TRUE(write_setting(db, "lastSync", "-9223372036854775808"));
  }
};

// Each call compares both paths on the database as it stands, from empty through the changes
// below.
TEST_F(Snapshots, StreamedBytesEqualTheRecordsPath) {
  expect_same_bytes();  // an empty library
  fill_odd_library();
  expect_same_bytes();
  // Last errors of every shape, set and cleared.
  exec("UPDATE sources SET last_error = 'the server answered 500' WHERE address = 'b'");
  // char(0) puts a NUL in the middle of the stored error text.
  exec("UPDATE sources SET last_error = 'NUL' || char(0) || ' \"quoted\" \u00e9\u2028' WHERE address = 'https://m.example/feed'");
  exec("UPDATE sources SET last_error = 'a deleted source' WHERE address = 'gone'");
  expect_same_bytes();
  exec("UPDATE sources SET last_error = '' WHERE address = 'b'");
  expect_same_bytes();
  // The stored content stays out of the snapshot, whatever it holds.
  exec("UPDATE items SET content = CAST(x'ff' AS TEXT)");
  expect_same_bytes();
  // Settings that do not read as a time, or are missing.
  exec("UPDATE settings SET value = '1e3' WHERE key = 'lastSync'");
  expect_same_bytes();
  exec("DELETE FROM settings");
  expect_same_bytes();
}

// Each change damages one column or table, and both paths must fail with the same message. The
// message names the column and the kind of value found.
TEST_F(Snapshots, BadRowsAndFailedReadsFailBothPathsAlike) {
  struct Case {
    const char* change;
    const char* message;
  };
  int n = 0;
  for (const Case& c : std::vector<Case>{
           {"UPDATE items SET title = CAST(x'41' AS BLOB) WHERE guid = 'bare'",
            "column title holds a blob where a text is required"},
           {"UPDATE items SET author = CAST(x'c328' AS TEXT) WHERE guid = 'bare'",
            "column author holds text that is not valid UTF-8"},
           {"UPDATE items SET saved_at = 'x' WHERE guid = 'full'",
            "column saved_at holds a text where an integer is required"},
           {"UPDATE items SET is_paper = 0.5 WHERE guid = 'old'",
            "column is_paper holds a real number where an integer is required"},
           {"UPDATE items SET link = x'41' WHERE guid = 'old'", "column link holds a blob where a text is required"},
           {"UPDATE sources SET title = x'41' WHERE address = 'b'",
            "column title holds a blob where a text is required"},
           {"UPDATE sources SET last_error = x'41' WHERE address = 'b'",
            "column last_error holds a blob where a text is required"},
           {"DROP TABLE list_items", "no such table: list_items"},
           {"DROP TABLE items", "no such table: items"},
       }) {
    SCOPED_TRACE(c.change);
    // Each case gets its own file, so the damage from one case never reaches the next.
    auto fresh = open_database(dir.file("case" + std::to_string(n++) + ".db"));
    ASSERT_TRUE(fresh) << fresh.error();
    db = std::move(*fresh);
    fill_odd_library();
    exec(c.change);
    auto records = load_snapshot(db);
    ASSERT_FALSE(records);
    EXPECT_EQ(records.error(), c.message);
    auto streamed = snapshot_json(db);
    ASSERT_FALSE(streamed);
    EXPECT_EQ(streamed.error(), c.message);
  }
}

}  // namespace
}  // namespace tavlo::store::testing
