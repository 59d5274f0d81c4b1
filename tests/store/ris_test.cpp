/*
 * Tests the RIS export. ris_year turns a millisecond time into the year text of a PY line, and
 * export_ris turns stored items, looked up by guid, into tagged records. The Ris fixture opens a
 * database file in a temporary directory and fills it through merge_item. It then calls export_ris
 * with the Store and a set of service endpoints, which a test may point at a local address.
 * Records come in the order of the guids asked for, and unknown guids are skipped. A database
 * error fails the whole export and leaves the store's mutex unlocked.
 */
#include "store/ris.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <limits>

#include "base/civil.h"
#include "store/items.h"
#include "support/temp_dir.h"

namespace tavlo::store {
namespace {

// Milliseconds since the epoch at the start of the given UTC hour. utc_ms's result is dereferenced
// unchecked, so only dates it accepts may be passed.
int64_t at_year(int64_t year, int month = 1, int day = 1, int hour = 0) {
  return *base::utc_ms(year, month, day, hour, 0, 0);
}

// Years 0 to 9999 take four zero-padded digits. Earlier years take a minus and later ones a plus,
// and the result is empty outside -262143..+262142. For example, at_year(0) - 1 is the last
// millisecond of year -1, so it gives "-0001".
TEST(RisYear, SignDigitsAndRange) {
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {0, "1970"},
      {-1, "1969"},  // milliseconds before the epoch count backwards
      {-86'400'000, "1969"},
      {at_year(2024, 12, 31, 23), "2024"},
      {at_year(1), "0001"},
      {at_year(999), "0999"},
      {at_year(0), "0000"},
      {at_year(0) - 1, "-0001"},
      {at_year(-42), "-0042"},
      {at_year(9999, 12, 31, 23), "9999"},
      {at_year(10000), "+10000"},
      {at_year(262142, 12, 31, 23), "+262142"},
      {at_year(262143), ""},
      {at_year(-262143), "-262143"},
      {at_year(-262143) - 1, ""},
      {std::numeric_limits<int64_t>::max(), ""},
      {std::numeric_limits<int64_t>::min(), ""},
  };
  // The millisecond value is streamed so that a failure names its case.
  for (const auto& [ms, want] : cases) EXPECT_EQ(ris_year(ms), want) << ms;
}

// Each test gets a fresh database file in its own TempDir. store holds the connection and the
// mutex that export_ris takes.
class Ris : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_database(dir.file("tavlo.db"));
    ASSERT_TRUE(opened) << opened.error();
    store.db = std::move(*opened);
  }
  void add(const Item& item) { ASSERT_TRUE(merge_item(store.db, item)); }
  // Gives the export text, or an empty string after recording the failure, so a failed export also
  // fails the comparison that follows.
  std::string ris(const std::vector<std::string>& guids) {
    auto r = export_ris(guids, store, endpoints);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : "";
  }
  // published 0 is the epoch, which ris_year renders as 1970; hence the "PY  - 1970" line in most
  // expected texts.
  static Item item(const std::string& guid, const std::string& title = "A title") {
    Item i;
    i.guid = guid;
    i.title = title;
    i.published = 0;
    i.sourceAddress = "src";
    return i;
  }

  tavlo::testing::TempDir dir;
  Store store;
  base::ServiceEndpoints endpoints;
};

// Each line is a two-letter tag, two spaces, a hyphen and a space. An empty title still gives its
// TI line.
TEST_F(Ris, OnlyATitleGivesFourLines) {
  add(item("g"));
  EXPECT_EQ(ris({"g"}), "TY  - JOUR\nTI  - A title\nPY  - 1970\nER  - \n");
  add(item("empty", ""));
  EXPECT_EQ(ris({"empty"}), "TY  - JOUR\nTI  - \nPY  - 1970\nER  - \n");
}

// An export with no records is a single line feed, whether no guids were asked for or none of them
// is known.
TEST_F(Ris, NoRecordsGiveOneLineFeed) {
  add(item("g"));
  EXPECT_EQ(ris({}), "\n");
  EXPECT_EQ(ris({"unknown", "other"}), "\n");
}

// Authors split on commas only, so a semicolon keeps both names on one AU line. A trailing comma
// adds no empty AU line, and an empty author gives none.
TEST_F(Ris, Authors) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Smith J, Doe A,", "AU  - Smith J\nAU  - Doe A\n"},
      {"Smith J; Doe A", "AU  - Smith J; Doe A\n"},
      {"", ""},
      {" , \u00a0,\tX ,", "AU  - X\n"},  // pieces are trimmed of White_Space, empty ones dropped
  };
  // Every case stores guid g again with a new author, so the expectation rests on merge_item
  // replacing the stored author.
  for (const auto& [author, lines] : cases) {
    Item i = item("g");
    i.author = author;
    add(i);
    EXPECT_EQ(ris({"g"}), "TY  - JOUR\nTI  - A title\n" + lines + "PY  - 1970\nER  - \n") << author;
  }
}

// Lines come in a fixed order: TY, TI, AU, PY, JO, DO, AN, UR, AB, N1, ER. An empty journal still
// gives a JO line. The DOI is joined to the default resolver's base to make the UR line. The
// summary's line break is written as it stands, and content and pdfUrl never appear.
TEST_F(Ris, EveryLineInOrder) {
  Item i = item("g", "Paper");
  i.author = "Ng A";
  i.published = at_year(1885, 6, 1);
  i.journal = "";
  i.doi = "10.1/x";
  i.pmid = "123";
  i.link = "https://example.org/a";
  i.summary = "First paragraph.\nSecond paragraph.";
  i.note = "my note";
  i.content = "not exported";
  i.pdfUrl = "not exported";
  add(i);
  EXPECT_EQ(ris({"g"}),
            "TY  - JOUR\nTI  - Paper\nAU  - Ng A\nPY  - 1885\nJO  - \nDO  - 10.1/x\nAN  - 123\n"
            "UR  - https://doi.org/10.1/x\nAB  - First paragraph.\nSecond paragraph.\nN1  - my note\nER  - \n");
}

// A DOI wins even when empty: a gets the bare resolver base, although it has a PMID. Without a
// DOI, the PMID gives the PubMed base, the number and a slash. Only then is the link used, and a
// blank summary still yields an AB line.
TEST_F(Ris, WebAddressChoice) {
  endpoints.doi_resolver_base = "http://127.0.0.1:9/doi/";
  endpoints.pubmed_article_base = "http://127.0.0.1:9/pubmed/";
  Item empty_doi = item("a");
  empty_doi.doi = "";
  empty_doi.pmid = "1";
  add(empty_doi);
  Item pmid = item("b");
  pmid.pmid = "42";
  pmid.link = "https://example.org/b";
  add(pmid);
  Item link = item("c");
  link.link = "https://example.org/c";
  link.summary = "  ";
  add(link);
  EXPECT_EQ(ris({"a"}), "TY  - JOUR\nTI  - A title\nPY  - 1970\nDO  - \nAN  - 1\nUR  - http://127.0.0.1:9/doi/\nER  - \n");
  EXPECT_EQ(ris({"b"}), "TY  - JOUR\nTI  - A title\nPY  - 1970\nAN  - 42\nUR  - http://127.0.0.1:9/pubmed/42/\nER  - \n");
  EXPECT_EQ(ris({"c"}), "TY  - JOUR\nTI  - A title\nPY  - 1970\nUR  - https://example.org/c\nAB  -   \nER  - \n");
}

// Records follow the guid list, not the publication dates. An unknown guid is skipped and a
// repeated guid is exported twice. Records are separated by one empty line, and the text ends with
// a single line feed.
TEST_F(Ris, RecordsFollowTheGuidOrder) {
  Item first = item("1", "One");
  first.published = at_year(2001);
  add(first);
  Item second = item("2", "Two");
  second.published = at_year(1999);
  add(second);
  const std::string one = "TY  - JOUR\nTI  - One\nPY  - 2001\nER  - ";
  const std::string two = "TY  - JOUR\nTI  - Two\nPY  - 1999\nER  - ";
  EXPECT_EQ(ris({"2", "x", "1"}), two + "\n\n" + one + "\n");
  EXPECT_EQ(ris({"1", "1"}), one + "\n\n" + one + "\n");
}

// Dropping the items table makes the lookup fail. The engine's message comes back behind a fixed
// prefix, and no partial text is returned.
TEST_F(Ris, DatabaseErrorFailsTheWholeExport) {
  add(item("g"));
  ASSERT_EQ(sqlite3_exec(store.db.get(), "DROP TABLE items", nullptr, nullptr, nullptr), SQLITE_OK);
  auto r = export_ris({"g"}, store, endpoints);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the database refused: no such table: items");
  // The lock was let go.
  ASSERT_TRUE(store.mutex.try_lock());
  store.mutex.unlock();
}

}  // namespace
}  // namespace tavlo::store
