/*
 * Tests the JSON writers for items, sources, reading lists, snapshots and sync reports, in both
 * the compact and the pretty layout. The expected texts fix the key order and which optional
 * fields come out as null. They also fix how strings are escaped and how numbers at the limits of
 * their types are printed. Later tests write records into a json::Writer the caller already holds
 * and check how they nest. The snapshot tests show the one place a source record gains a lastError
 * key.
 */
#include "store/serialise.h"

#include <gtest/gtest.h>

#include <limits>

namespace tavlo::store {
namespace {

// Only the fields every item needs are set. Every optional comes out as null, while plain strings
// such as summary, author and sourceTitle come out as "".
Item bare_item() {
  Item i;
  i.guid = "g1";
  // GCC 12 at -O2 and above takes this one-character assignment for a copy
  // that may overlap itself (a known false -Wrestrict in its std::string).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
  i.title = "T";
#pragma GCC diagnostic pop
  // A negative time is written as a plain signed number.
  i.published = -1000;  // before 1970
  i.sourceAddress = "https://example.org/feed";
  i.updatedAt = 5;
  return i;
}

// Every field is set, most to an edge value. The title holds a quote, a backslash followed by a
// letter n, a real line break, a tab and a control byte. The times sit at both ends of int64, and
// note is empty but present.
Item full_item() {
  Item i;
  i.guid = "g2";
  i.title = "q\"b\\n\nt\t\x01";
  i.summary = "Ελληνικά 日本語";
  // The length argument keeps the embedded NUL, which a plain literal would end at.
  i.content = std::string("a\0b", 3);
  i.author = "A, B";
  i.link = "https://example.org/a/b";
  i.imageUrl = "i";
  i.published = std::numeric_limits<int64_t>::min();
  i.isRead = true;
  i.isSaved = true;
  i.savedAt = std::numeric_limits<int64_t>::max();
  i.note = "";
  i.doi = "10.1/x";
  i.pmid = "123";
  i.journal = "J";
  i.pdfUrl = "p";
  i.citationCount = 7;
  i.isOpenAccess = true;
  i.sourceAddress = "s";
  i.sourceTitle = "S";
  i.sourceIconUrl = "ic";
  i.isPaper = true;
  i.updatedAt = 0;
  i.deletedAt = 9;
  return i;
}

// Unset optionals print as null, flags as false and citationCount as 0.
TEST(Serialise, ItemCompactAllOptionalsAbsent) {
  std::string out;
  serialise_item(out, bare_item());
  EXPECT_EQ(out,
            R"({"guid":"g1","title":"T","summary":"","content":"","author":"","link":null,"imageUrl":null,)"
            R"("published":-1000,"isRead":false,"isSaved":false,"savedAt":null,"note":null,"doi":null,)"
            R"("pmid":null,"journal":null,"pdfUrl":null,"citationCount":0,"isOpenAccess":false,)"
            R"("sourceAddress":"https://example.org/feed","sourceTitle":"","sourceIconUrl":null,)"
            R"("isPaper":false,"updatedAt":5,"deletedAt":null})");
}

TEST(Serialise, ItemCompactEveryFieldAndEscape) {
  std::string out;
  serialise_item(out, full_item());
  EXPECT_EQ(out,
            R"({"guid":"g2","title":"q\"b\\n\nt\t\u0001","summary":"Ελληνικά 日本語","content":"a\u0000b",)"
            R"("author":"A, B","link":"https://example.org/a/b","imageUrl":"i",)"
            R"("published":-9223372036854775808,"isRead":true,"isSaved":true,)"
            R"("savedAt":9223372036854775807,"note":"","doi":"10.1/x","pmid":"123","journal":"J",)"
            R"("pdfUrl":"p","citationCount":7,"isOpenAccess":true,"sourceAddress":"s","sourceTitle":"S",)"
            R"("sourceIconUrl":"ic","isPaper":true,"updatedAt":0,"deletedAt":9})");
}

// The pretty layout has one key per line, two spaces of indent and a space after each colon. No
// line feed follows the closing brace.
TEST(Serialise, ItemPretty) {
  std::string out;
  serialise_item_pretty(out, bare_item());
  EXPECT_EQ(out,
            "{\n"
            "  \"guid\": \"g1\",\n"
            "  \"title\": \"T\",\n"
            "  \"summary\": \"\",\n"
            "  \"content\": \"\",\n"
            "  \"author\": \"\",\n"
            "  \"link\": null,\n"
            "  \"imageUrl\": null,\n"
            "  \"published\": -1000,\n"
            "  \"isRead\": false,\n"
            "  \"isSaved\": false,\n"
            "  \"savedAt\": null,\n"
            "  \"note\": null,\n"
            "  \"doi\": null,\n"
            "  \"pmid\": null,\n"
            "  \"journal\": null,\n"
            "  \"pdfUrl\": null,\n"
            "  \"citationCount\": 0,\n"
            "  \"isOpenAccess\": false,\n"
            "  \"sourceAddress\": \"https://example.org/feed\",\n"
            "  \"sourceTitle\": \"\",\n"
            "  \"sourceIconUrl\": null,\n"
            "  \"isPaper\": false,\n"
            "  \"updatedAt\": 5,\n"
            "  \"deletedAt\": null\n"
            "}");
}

// Both layouts carry the same keys in the same order, with unset siteUrl and folder as null.
TEST(Serialise, SourceBothLayouts) {
  Source s;
  s.address = "tavlo-topic:x";
  s.title = "Topic";
  s.kind = "paper";
  s.repository = "pubmed";
  s.muted = true;
  s.updatedAt = 3;
  s.deletedAt = 4;
  std::string compact, pretty;
  serialise_source(compact, s);
  serialise_source_pretty(pretty, s);
  EXPECT_EQ(compact,
            R"({"address":"tavlo-topic:x","title":"Topic","siteUrl":null,"kind":"paper","repository":"pubmed",)"
            R"("folder":null,"muted":true,"updatedAt":3,"deletedAt":4})");
  EXPECT_EQ(pretty,
            "{\n  \"address\": \"tavlo-topic:x\",\n  \"title\": \"Topic\",\n  \"siteUrl\": null,\n"
            "  \"kind\": \"paper\",\n  \"repository\": \"pubmed\",\n  \"folder\": null,\n  \"muted\": true,\n"
            "  \"updatedAt\": 3,\n  \"deletedAt\": 4\n}");
}

// An empty items array stays [] even in the pretty layout. A non-empty one puts each guid on its
// own line, two spaces deeper, and closes at the key's indent.
TEST(Serialise, ReadingListEmptyAndFull) {
  ReadingList empty{"Later", 1, {}, 2, std::nullopt};
  ReadingList full{"L", 1, {"a", "b"}, 2, 3};
  std::string c1, p1, c2, p2;
  serialise_reading_list(c1, empty);
  serialise_reading_list_pretty(p1, empty);
  serialise_reading_list(c2, full);
  serialise_reading_list_pretty(p2, full);
  EXPECT_EQ(c1, R"({"name":"Later","createdAt":1,"items":[],"updatedAt":2,"deletedAt":null})");
  EXPECT_EQ(p1, "{\n  \"name\": \"Later\",\n  \"createdAt\": 1,\n  \"items\": [],\n  \"updatedAt\": 2,\n"
                "  \"deletedAt\": null\n}");
  EXPECT_EQ(c2, R"({"name":"L","createdAt":1,"items":["a","b"],"updatedAt":2,"deletedAt":3})");
  EXPECT_EQ(p2, "{\n  \"name\": \"L\",\n  \"createdAt\": 1,\n  \"items\": [\n    \"a\",\n    \"b\"\n  ],\n"
                "  \"updatedAt\": 2,\n  \"deletedAt\": 3\n}");
}

// With nothing in it, a snapshot gives empty arrays, and null for syncFolder and lastSync.
TEST(Serialise, EmptySnapshot) {
  EXPECT_EQ(serialise_snapshot(Snapshot{}),
            R"({"sources":[],"items":[],"saved":[],"lists":[],"syncFolder":null,"lastSync":null})");
}

// The items and saved arrays put a line feed after their opening bracket and before their closing
// one. Sources and lists stay on one line. sourceErrors is left empty here, yet the source still
// gets "lastError":null.
TEST(Serialise, SnapshotCompactNesting) {
  Snapshot s;
  s.sources.push_back(Source{"a", "A", std::nullopt, "web", std::nullopt, std::nullopt, false, 1, std::nullopt});
  s.items.push_back(bare_item());
  s.saved.push_back(bare_item());
  s.lists.push_back(ReadingList{"L", 1, {"g1"}, 2, std::nullopt});
  s.syncFolder = "/tmp/x";
  s.lastSync = -5;
  std::string item;
  serialise_item(item, bare_item());
  EXPECT_EQ(serialise_snapshot(s),
            std::string(R"({"sources":[{"address":"a","title":"A","siteUrl":null,"kind":"web","repository":null,)"
                        R"("folder":null,"muted":false,"updatedAt":1,"deletedAt":null,"lastError":null}],"items":[)") +
                "\n" + item + "\n" + R"(],"saved":[)" + "\n" + item + "\n" +
                R"(],"lists":[{"name":"L","createdAt":1,"items":["g1"],"updatedAt":2,"deletedAt":null}],)"
                R"("syncFolder":"/tmp/x","lastSync":-5})");
}

// The snapshot's source records carry the last fetch's error after the
// record's own keys; the record's own form (the shared file's) does not.
TEST(Serialise, SnapshotSourcesCarryTheirLastError) {
  // sourceErrors pairs with sources by position: the first error belongs to a, and the null to b.
  Snapshot s;
  const Source a{"a", "A", std::nullopt, "web", std::nullopt, std::nullopt, false, 1, std::nullopt};
  const Source b{"b", "B", std::nullopt, "paper", "arxiv", std::nullopt, true, 2, std::nullopt};
  s.sources = {a, b};
  s.sourceErrors = {std::string("the server answered 404"), std::nullopt};
  const std::string head = R"({"sources":[)";
  // Only the text before "],\"items\"", that is the sources array, is compared.
  EXPECT_EQ(serialise_snapshot(s).substr(0, serialise_snapshot(s).find("],\"items\"")),
            head + R"({"address":"a","title":"A","siteUrl":null,"kind":"web","repository":null,"folder":null,)"
                   R"("muted":false,"updatedAt":1,"deletedAt":null,"lastError":"the server answered 404"},)"
                   R"({"address":"b","title":"B","siteUrl":null,"kind":"paper","repository":"arxiv","folder":null,)"
                   R"("muted":true,"updatedAt":2,"deletedAt":null,"lastError":null})");
  std::string record;
  // A source written on its own, as in the shared file, carries no lastError key.
  serialise_source(record, a);
  EXPECT_EQ(record.find("lastError"), std::string::npos) << record;
}

// The counts are written in field order, and the uint64 maximum prints in full as an unsigned
// number.
TEST(Serialise, SyncReportCounts) {
  SyncReport r{1, 2, 3, 4, std::numeric_limits<uint64_t>::max()};
  EXPECT_EQ(serialise_sync_report(r),
            R"({"sourcesIn":1,"itemsIn":2,"listsIn":3,"sourcesOut":4,"itemsOut":18446744073709551615})");
}

// The shared file nests records inside a pretty document: each level adds two
// spaces and closing brackets stand at their opening line's indent.
TEST(Serialise, NestedInOnePrettyWriter) {
  // serialise_reading_list_pretty writes at the writer's current depth, so the list's own indent
  // and closing brackets shift by the two levels already open.
  std::string out;
  json::Writer w(out, json::Layout::pretty);
  w.begin_object();
  w.key("lists");
  w.begin_array();
  serialise_reading_list_pretty(w, ReadingList{"L", 1, {"g"}, 2, std::nullopt});
  w.end_array();
  w.key("sources");
  w.begin_array();
  w.end_array();
  w.end_object();
  EXPECT_EQ(out,
            "{\n"
            "  \"lists\": [\n"
            "    {\n"
            "      \"name\": \"L\",\n"
            "      \"createdAt\": 1,\n"
            "      \"items\": [\n"
            "        \"g\"\n"
            "      ],\n"
            "      \"updatedAt\": 2,\n"
            "      \"deletedAt\": null\n"
            "    }\n"
            "  ],\n"
            "  \"sources\": []\n"
            "}");
}

// A command answers an array of Items through one compact Writer.
TEST(Serialise, ArrayOfItemsInOneCompactWriter) {
  // A Writer built without a layout writes compactly. It puts the comma between records written
  // into one array, and each record matches its standalone text.
  std::string out, one;
  json::Writer w(out);
  w.begin_array();
  serialise_item(w, bare_item());
  serialise_item(w, bare_item());
  w.end_array();
  serialise_item(one, bare_item());
  EXPECT_EQ(out, "[" + one + "," + one + "]");
}

}  // namespace
}  // namespace tavlo::store
