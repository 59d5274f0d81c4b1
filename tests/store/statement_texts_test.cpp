// The texts of the statements that read and write the records' columns, word
// for word: the column lists, parameters and merge rules are made from the
// records' field tables, and must come out as these texts.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <string>
#include <vector>

#include "fixture.h"
#include "store/items.h"
#include "store/snapshot.h"
#include "store/sources.h"

namespace tavlo::store::testing {
namespace {

// Every text that the connection runs, once each, in the order of their first run.
class StatementTexts : public DbTest {
 protected:
  // The base SetUp must run first because it opens `db`, and the trace can only be attached to an
  // open connection. Statements that the base SetUp runs before this line are never recorded.
  void SetUp() override {
    DbTest::SetUp();
    // SQLITE_TRACE_STMT reports each prepared statement on this connection as it starts running,
    // and passes the fixture as the context pointer. Only this connection's statements are seen,
    // so work done through other connections leaves no text here.
    sqlite3_trace_v2(db.get(), SQLITE_TRACE_STMT, &StatementTexts::trace, this);
  }

  // The trace callback receives the fixture as `self` and the statement as `stmt`. It records the
  // statement's text once, the first time that text runs, and always returns 0.
  static int trace(unsigned, void* self, void* stmt, void*) {
    auto& texts = static_cast<StatementTexts*>(self)->texts;
    // sqlite3_sql gives the text as it was prepared, with placeholders such as ?1 left unfilled.
    // That is why the expected texts carry ?1, ?25 and so on rather than the bound values.
    std::string text = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
    // Repeated texts are dropped, keeping the order of first runs. For example, load_all_lists
    // runs "SELECT guid FROM list_items ..." once for each list, yet it appears once in the
    // expected vector. The same holds for the per-member INSERT OR IGNORE in upsert_list.
    for (const auto& t : texts)
      if (t == text) return 0;
    // Appending only unseen texts keeps `texts` in the order of each text's first run.
    texts.push_back(std::move(text));
    return 0;
  }

  // Records exactly the distinct texts that `operation` runs, in first-run order, and returns a
  // copy of them.
  std::vector<std::string> run(const std::function<void()>& operation) {
    // Clearing is needed because `texts` persists across cases. Without it, a text seen in an
    // earlier case would be skipped as a duplicate. For example, the second upsert_item case runs
    // the same two SELECTs as the first and would record only its UPDATE.
    texts.clear();
    // An ASSERT_TRUE inside `operation` leaves only the lambda. The texts recorded so far are
    // still returned and compared, and the failure is reported by gtest.
    operation();
    return texts;
  }

  // The distinct statement texts seen since the last call to run, filled by trace.
  std::vector<std::string> texts;
};

// The cases run in order against one database, so later cases see the rows earlier ones wrote. The
// upsert_item case for "p2" finds the paper "p" stored by the case before it. The merge_*_if_newer
// cases use stamp 2 over records stored with stamp 1.
TEST_F(StatementTexts, TheRecordsStatementsWordForWord) {
  // A paper with a pmid. Its case runs two lookups before writing, while the article from
  // make_item("a") runs only the INSERT.
  Item paper = make_item("p");
  paper.pmid = "1";
  struct Case {
    const char* name;
    std::function<void()> operation;
    std::vector<std::string> texts;  // what it runs, in order, each once
  };
  // In the merge texts, bit n of the mask parameter selects the column at position n of the INSERT
  // list, counting the key column as 0. For items (?25), summary is bit 2 and deleted_at bit 23.
  // For sources (?10), site_url is bit 2. For lists (?5), created_at is bit 1. With ?25 = 4, only
  // summary takes the incoming value and author keeps the stored one. In merge_item_if_newer, an
  // incoming deleted_at that resolves to non-NULL forces is_saved to 0 and saved_at to NULL. Its
  // WHERE clause turns an equal or older updated_at into no change.
  const std::vector<Case> cases = {
      {"item_by_guid",
       [&] { ASSERT_TRUE(item_by_guid(db, "p")); },
       {"SELECT guid, title, summary, content, author, link, image_url, published, is_read, is_saved, "
           "saved_at, note, doi, pmid, journal, pdf_url, citation_count, is_open_access, source_address, "
           "source_title, source_icon_url, is_paper, updated_at, deleted_at FROM items WHERE guid = ?1"}},
      {"merge_item",
       [&] { ASSERT_TRUE(merge_item(db, make_item("m"))); },
       {"INSERT INTO items(guid, title, summary, content, author, link, image_url, published, is_read, "
           "is_saved, saved_at, note, doi, pmid, journal, pdf_url, citation_count, is_open_access, "
           "source_address, source_title, source_icon_url, is_paper, updated_at, deleted_at) VALUES (?1, ?2, ?3, "
           "?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24) "
           "ON CONFLICT(guid) DO UPDATE SET title = excluded.title, summary = CASE WHEN (?25 >> 2) & 1 THEN "
           "excluded.summary ELSE items.summary END, content = CASE WHEN text_length(excluded.content) > "
           "text_length(items.content) THEN excluded.content ELSE items.content END, author = CASE WHEN (?25 >> "
           "4) & 1 THEN excluded.author ELSE items.author END, link = CASE WHEN (?25 >> 5) & 1 THEN "
           "excluded.link ELSE items.link END, image_url = COALESCE(items.image_url, excluded.image_url), "
           "is_read = CASE WHEN (?25 >> 8) & 1 THEN excluded.is_read ELSE items.is_read END, note = CASE WHEN "
           "(?25 >> 11) & 1 THEN excluded.note ELSE items.note END, doi = COALESCE(excluded.doi, items.doi), "
           "pmid = COALESCE(excluded.pmid, items.pmid), journal = COALESCE(excluded.journal, items.journal), "
           "pdf_url = COALESCE(excluded.pdf_url, items.pdf_url), citation_count = CASE WHEN (?25 >> 16) & 1 THEN "
           "excluded.citation_count ELSE items.citation_count END, is_open_access = CASE WHEN (?25 >> 17) & 1 "
           "THEN excluded.is_open_access ELSE items.is_open_access END, updated_at = CASE WHEN (?25 >> 22) & 1 "
           "THEN excluded.updated_at ELSE items.updated_at END, is_saved = CASE WHEN (?25 >> 9) & 1 THEN "
           "excluded.is_saved ELSE items.is_saved END, saved_at = CASE WHEN (?25 >> 10) & 1 THEN "
           "excluded.saved_at ELSE items.saved_at END, deleted_at = CASE WHEN (?25 >> 23) & 1 THEN "
           "excluded.deleted_at ELSE items.deleted_at END"}},
      {"merge_item_if_newer",
       [&] { ASSERT_TRUE(merge_item_if_newer(db, make_item("n"), kEveryKey)); },
       {"INSERT INTO items(guid, title, summary, content, author, link, image_url, published, is_read, "
           "is_saved, saved_at, note, doi, pmid, journal, pdf_url, citation_count, is_open_access, "
           "source_address, source_title, source_icon_url, is_paper, updated_at, deleted_at) VALUES (?1, ?2, ?3, "
           "?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24) "
           "ON CONFLICT(guid) DO UPDATE SET title = excluded.title, summary = CASE WHEN (?25 >> 2) & 1 THEN "
           "excluded.summary ELSE items.summary END, content = CASE WHEN text_length(excluded.content) > "
           "text_length(items.content) THEN excluded.content ELSE items.content END, author = CASE WHEN (?25 >> "
           "4) & 1 THEN excluded.author ELSE items.author END, link = CASE WHEN (?25 >> 5) & 1 THEN "
           "excluded.link ELSE items.link END, image_url = COALESCE(items.image_url, excluded.image_url), "
           "is_read = CASE WHEN (?25 >> 8) & 1 THEN excluded.is_read ELSE items.is_read END, note = CASE WHEN "
           "(?25 >> 11) & 1 THEN excluded.note ELSE items.note END, doi = COALESCE(excluded.doi, items.doi), "
           "pmid = COALESCE(excluded.pmid, items.pmid), journal = COALESCE(excluded.journal, items.journal), "
           "pdf_url = COALESCE(excluded.pdf_url, items.pdf_url), citation_count = CASE WHEN (?25 >> 16) & 1 THEN "
           "excluded.citation_count ELSE items.citation_count END, is_open_access = CASE WHEN (?25 >> 17) & 1 "
           "THEN excluded.is_open_access ELSE items.is_open_access END, updated_at = CASE WHEN (?25 >> 22) & 1 "
           "THEN excluded.updated_at ELSE items.updated_at END, is_saved = (CASE WHEN (CASE WHEN (?25 >> 23) & 1 "
           "THEN excluded.deleted_at WHEN (?25 >> 9) & 1 AND excluded.is_saved THEN NULL ELSE items.deleted_at "
           "END) IS NOT NULL THEN 0 ELSE CASE WHEN (?25 >> 9) & 1 THEN excluded.is_saved ELSE items.is_saved END "
           "END), saved_at = CASE WHEN (CASE WHEN (CASE WHEN (?25 >> 23) & 1 THEN excluded.deleted_at WHEN (?25 "
           ">> 9) & 1 AND excluded.is_saved THEN NULL ELSE items.deleted_at END) IS NOT NULL THEN 0 ELSE CASE "
           "WHEN (?25 >> 9) & 1 THEN excluded.is_saved ELSE items.is_saved END END) = 0 AND ((CASE WHEN (?25 >> "
           "23) & 1 THEN excluded.deleted_at WHEN (?25 >> 9) & 1 AND excluded.is_saved THEN NULL ELSE "
           "items.deleted_at END) IS NOT NULL OR NOT (?25 >> 10) & 1) THEN NULL ELSE CASE WHEN (?25 >> 10) & 1 "
           "THEN excluded.saved_at ELSE items.saved_at END END, deleted_at = (CASE WHEN (?25 >> 23) & 1 THEN "
           "excluded.deleted_at WHEN (?25 >> 9) & 1 AND excluded.is_saved THEN NULL ELSE items.deleted_at END) "
           "WHERE excluded.updated_at > items.updated_at"}},
      {"upsert_item, a new paper",
       [&] { ASSERT_TRUE(upsert_item(db, paper)); },
       {"SELECT 1 FROM items WHERE guid = ?1",
        "SELECT guid FROM items WHERE pmid = ?1 AND source_address = ?2 LIMIT 1",
        "INSERT INTO items(guid, title, summary, content, author, link, image_url, published, is_read, "
           "is_saved, saved_at, note, doi, pmid, journal, pdf_url, citation_count, is_open_access, "
           "source_address, source_title, source_icon_url, is_paper, updated_at, deleted_at) VALUES (?1, ?2, ?3, "
           "?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24) "
           "ON CONFLICT(guid) DO UPDATE SET title = excluded.title, summary = excluded.summary, content = CASE "
           "WHEN text_length(excluded.content) > text_length(items.content) THEN excluded.content ELSE "
           "items.content END, image_url = COALESCE(items.image_url, excluded.image_url), citation_count = "
           "excluded.citation_count, author = CASE WHEN excluded.author <> '' THEN excluded.author ELSE "
           "items.author END, doi = COALESCE(items.doi, excluded.doi), journal = COALESCE(items.journal, "
           "excluded.journal), is_paper = MAX(items.is_paper, excluded.is_paper), source_icon_url = "
           "excluded.source_icon_url WHERE items.deleted_at IS NULL"}},
      {"upsert_item, the same paper under a new guid",
       [&] {
         // A copy of the paper under a new guid with the same pmid. The expected text is an UPDATE
         // keyed by guid = ?11 rather than an INSERT, so the stored row found by the pmid and
         // source_address lookup is changed in place.
         Item again = paper;
         again.guid = "p2";
         ASSERT_TRUE(upsert_item(db, again));
       },
       {"SELECT 1 FROM items WHERE guid = ?1",
        "SELECT guid FROM items WHERE pmid = ?1 AND source_address = ?2 LIMIT 1",
        "UPDATE items SET title = ?1, summary = ?2, content = CASE WHEN text_length(?3) > "
           "text_length(content) THEN ?3 ELSE content END, image_url = COALESCE(image_url, ?4), citation_count = "
           "?5, author = CASE WHEN ?6 <> '' THEN ?6 ELSE author END, doi = COALESCE(doi, ?7), journal = "
           "COALESCE(journal, ?8), is_paper = MAX(is_paper, ?9), source_icon_url = ?10 WHERE guid = ?11 AND "
           "deleted_at IS NULL"}},
      {"upsert_item, an article",
       [&] { ASSERT_TRUE(upsert_item(db, make_item("a"))); },
       {"INSERT INTO items(guid, title, summary, content, author, link, image_url, published, is_read, "
           "is_saved, saved_at, note, doi, pmid, journal, pdf_url, citation_count, is_open_access, "
           "source_address, source_title, source_icon_url, is_paper, updated_at, deleted_at) VALUES (?1, ?2, ?3, "
           "?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24) "
           "ON CONFLICT(guid) DO UPDATE SET title = excluded.title, summary = excluded.summary, content = CASE "
           "WHEN text_length(excluded.content) > text_length(items.content) THEN excluded.content ELSE "
           "items.content END, image_url = COALESCE(items.image_url, excluded.image_url), citation_count = "
           "excluded.citation_count, author = CASE WHEN excluded.author <> '' THEN excluded.author ELSE "
           "items.author END, doi = COALESCE(items.doi, excluded.doi), journal = COALESCE(items.journal, "
           "excluded.journal), is_paper = MAX(items.is_paper, excluded.is_paper), source_icon_url = "
           "excluded.source_icon_url WHERE items.deleted_at IS NULL"}},
      {"listed_items",
       [&] { ASSERT_TRUE(listed_items(db)); },
       {"SELECT guid, title, summary, '' AS content, author, link, image_url, published, is_read, is_saved, "
           "saved_at, note, doi, pmid, journal, pdf_url, citation_count, is_open_access, source_address, "
           "source_title, source_icon_url, is_paper, updated_at, deleted_at FROM items WHERE deleted_at IS NULL "
           "ORDER BY published DESC, rowid DESC"}},
      {"load_saved_items",
       [&] { ASSERT_TRUE(load_saved_items(db)); },
       {"SELECT guid, title, summary, '' AS content, author, link, image_url, published, is_read, is_saved, "
           "saved_at, note, doi, pmid, journal, pdf_url, citation_count, is_open_access, source_address, "
           "source_title, source_icon_url, is_paper, updated_at, deleted_at FROM items WHERE deleted_at IS NULL "
           "AND is_saved = 1 ORDER BY saved_at DESC"}},
      {"load_saved_items_full",
       [&] { ASSERT_TRUE(load_saved_items_full(db)); },
       {"SELECT guid, title, summary, content, author, link, image_url, published, is_read, is_saved, "
           "saved_at, note, doi, pmid, journal, pdf_url, citation_count, is_open_access, source_address, "
           "source_title, source_icon_url, is_paper, updated_at, deleted_at FROM items WHERE deleted_at IS NULL "
           "AND is_saved = 1 ORDER BY saved_at DESC"}},
      {"upsert_source",
       [&] {
         // The Source is built positionally, with updated_at 1. The next case's merge then carries
         // a stamp greater than the stored one.
         ASSERT_TRUE(upsert_source(db, Source{"s", "S", std::nullopt, "web", std::nullopt, std::nullopt, false, 1,
                                              std::nullopt}));
       },
       {"INSERT INTO sources(address, title, site_url, kind, repository, folder, muted, updated_at, "
           "deleted_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) ON CONFLICT(address) DO UPDATE SET title = "
           "excluded.title, site_url = excluded.site_url, kind = excluded.kind, repository = "
           "excluded.repository, folder = excluded.folder, muted = excluded.muted, updated_at = "
           "excluded.updated_at, deleted_at = excluded.deleted_at"}},
      {"merge_source_if_newer",
       [&] {
         // Stamp 2 is above the stored 1, so the merge's WHERE excluded.updated_at >
         // sources.updated_at admits the update on this row.
         ASSERT_TRUE(merge_source_if_newer(
             db, Source{"s", "S", std::nullopt, "web", std::nullopt, std::nullopt, false, 2, std::nullopt},
             kEveryKey));
       },
       {"INSERT INTO sources(address, title, site_url, kind, repository, folder, muted, updated_at, "
           "deleted_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) ON CONFLICT(address) DO UPDATE SET title = "
           "excluded.title, site_url = CASE WHEN (?10 >> 2) & 1 THEN excluded.site_url ELSE sources.site_url "
           "END, kind = CASE WHEN (?10 >> 3) & 1 THEN excluded.kind ELSE sources.kind END, repository = CASE "
           "WHEN (?10 >> 4) & 1 THEN excluded.repository ELSE sources.repository END, folder = CASE WHEN (?10 >> "
           "5) & 1 THEN excluded.folder ELSE sources.folder END, muted = CASE WHEN (?10 >> 6) & 1 THEN "
           "excluded.muted ELSE sources.muted END, updated_at = CASE WHEN (?10 >> 7) & 1 THEN "
           "excluded.updated_at ELSE sources.updated_at END, deleted_at = CASE WHEN (?10 >> 8) & 1 THEN "
           "excluded.deleted_at ELSE sources.deleted_at END WHERE excluded.updated_at > sources.updated_at"}},
      {"load_all_sources",
       [&] { ASSERT_TRUE(load_all_sources(db)); },
       {"SELECT address, title, site_url, kind, repository, folder, muted, updated_at, deleted_at FROM "
           "sources"}},
      {"load_active_sources",
       [&] { ASSERT_TRUE(load_active_sources(db)); },
       {"SELECT address, title, site_url, kind, repository, folder, muted, updated_at, deleted_at FROM "
           "sources WHERE deleted_at IS NULL ORDER BY title COLLATE NOCASE"}},
      {"load_active_sources_with_errors",
       [&] { ASSERT_TRUE(load_active_sources_with_errors(db)); },
       {"SELECT address, title, site_url, kind, repository, folder, muted, updated_at, deleted_at, last_error "
           "FROM sources WHERE deleted_at IS NULL ORDER BY title COLLATE NOCASE"}},
      {"upsert_list",
       [&] { ASSERT_TRUE(upsert_list(db, ReadingList{"l", 1, {"p"}, 1, std::nullopt})); },
       {"BEGIN IMMEDIATE",
        "INSERT INTO lists(name, created_at, updated_at, deleted_at) VALUES (?1, ?2, ?3, ?4) ON "
           "CONFLICT(name) DO UPDATE SET created_at = excluded.created_at, updated_at = excluded.updated_at, "
           "deleted_at = excluded.deleted_at",
        "DELETE FROM list_items WHERE list_name = ?1",
        "INSERT OR IGNORE INTO list_items(list_name, guid) VALUES (?1, ?2)",
        "COMMIT"}},
      {"merge_list_if_newer",
       [&] { ASSERT_TRUE(merge_list_if_newer(db, ReadingList{"l", 1, {"a"}, 2, std::nullopt}, kEveryKey)); },
       {"BEGIN IMMEDIATE",
        "INSERT INTO lists(name, created_at, updated_at, deleted_at) VALUES (?1, ?2, ?3, ?4) ON "
           "CONFLICT(name) DO UPDATE SET created_at = CASE WHEN (?5 >> 1) & 1 THEN excluded.created_at ELSE "
           "lists.created_at END, updated_at = CASE WHEN (?5 >> 3) & 1 THEN excluded.updated_at ELSE "
           "lists.updated_at END, deleted_at = CASE WHEN (?5 >> 4) & 1 THEN excluded.deleted_at ELSE "
           "lists.deleted_at END WHERE excluded.updated_at > lists.updated_at",
        "SELECT deleted_at IS NOT NULL FROM lists WHERE name = ?1",
        "DELETE FROM list_items WHERE list_name = ?1",
        "INSERT OR IGNORE INTO list_items(list_name, guid) VALUES (?1, ?2)",
        "COMMIT"}},
      {"load_all_lists",
       [&] { ASSERT_TRUE(load_all_lists(db)); },
       {"SELECT name, created_at, updated_at, deleted_at FROM lists",
        "SELECT guid FROM list_items WHERE list_name = ?1"}},
      {"load_active_lists",
       [&] { ASSERT_TRUE(load_active_lists(db)); },
       {"SELECT name, created_at, updated_at, deleted_at FROM lists WHERE deleted_at IS NULL ORDER BY "
           "created_at",
        "SELECT guid FROM list_items WHERE list_name = ?1"}},
      {"snapshot_json",
       [&] { ASSERT_TRUE(snapshot_json(db)); },
       {"SELECT address, title, site_url, kind, repository, folder, muted, updated_at, deleted_at, last_error "
           "FROM sources WHERE deleted_at IS NULL ORDER BY title COLLATE NOCASE",
        "SELECT guid, title, summary, '' AS content, author, link, image_url, published, is_read, is_saved, "
           "saved_at, note, doi, pmid, journal, pdf_url, citation_count, is_open_access, source_address, "
           "source_title, source_icon_url, is_paper, updated_at, deleted_at FROM items WHERE deleted_at IS NULL "
           "ORDER BY published DESC, rowid DESC",
        "SELECT guid, title, summary, '' AS content, author, link, image_url, published, is_read, is_saved, "
           "saved_at, note, doi, pmid, journal, pdf_url, citation_count, is_open_access, source_address, "
           "source_title, source_icon_url, is_paper, updated_at, deleted_at FROM items WHERE deleted_at IS NULL "
           "AND is_saved = 1 ORDER BY saved_at DESC",
        "SELECT name, created_at, updated_at, deleted_at FROM lists WHERE deleted_at IS NULL ORDER BY "
           "created_at",
        "SELECT guid FROM list_items WHERE list_name = ?1",
        "SELECT value FROM settings WHERE key = ?1"}},
  };
  // Every case runs even after one fails, because the check is EXPECT_EQ and not ASSERT_EQ.
  for (const auto& c : cases) {
    // SCOPED_TRACE adds the case name to any failure message, since all cases share this one loop.
    SCOPED_TRACE(c.name);
    // The whole vectors are compared. An extra statement, a missing one, a reordered one or a
    // single changed word in any text each fails the case.
    EXPECT_EQ(run(c.operation), c.texts);
  }
}

}  // namespace
}  // namespace tavlo::store::testing
