#include "store/items.h"

#include "base/clock.h"
#include "store/statement.h"

namespace tavlo::store {

using detail::execute;
using detail::RowReader;
using detail::Statement;

namespace {

#define ITEM_COLS_AFTER_CONTENT                                                                           \
  "author, link, image_url, published, is_read, is_saved, saved_at, note, doi, pmid, journal, pdf_url, " \
  "citation_count, is_open_access, source_address, source_title, source_icon_url, is_paper, updated_at, " \
  "deleted_at"
#define ITEM_COLS "guid, title, summary, content, " ITEM_COLS_AFTER_CONTENT
#define ITEM_COLS_LIGHT "guid, title, summary, '' AS content, " ITEM_COLS_AFTER_CONTENT

constexpr const char* kItemByGuid = "SELECT " ITEM_COLS " FROM items WHERE guid = ?1";
constexpr const char* kListed =
    "SELECT " ITEM_COLS_LIGHT " FROM items WHERE deleted_at IS NULL ORDER BY published DESC, rowid DESC";
constexpr const char* kSaved =
    "SELECT " ITEM_COLS_LIGHT " FROM items WHERE deleted_at IS NULL AND is_saved = 1 ORDER BY saved_at DESC";
constexpr const char* kSavedFull =
    "SELECT " ITEM_COLS " FROM items WHERE deleted_at IS NULL AND is_saved = 1 ORDER BY saved_at DESC";

#define ITEM_VALUES                                                                                        \
  "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, " \
  "?22, ?23, ?24)"
// The incoming value of a column, unless the record left its key out (bit
// `pos` of ?25, the keys it gave): then the stored one stays.
#define GIVEN(pos, col) "CASE WHEN (?25 >> " #pos ") & 1 THEN excluded." col " ELSE items." col " END"

// Content lengths are compared with text_length (registered by open_database),
// which counts characters past a NUL where the engine's length() stops.
// Every column but the saved state and deletedAt, which the two merges below
// set each in their own way.
#define MERGE_INTO                                                                                             \
  "INSERT INTO items(" ITEM_COLS ") " ITEM_VALUES                                                              \
  " ON CONFLICT(guid) DO UPDATE SET "                                                                          \
  "title = excluded.title, summary = " GIVEN(2, "summary") ", "                                                \
  "content = CASE WHEN text_length(excluded.content) > text_length(items.content) "                           \
  "THEN excluded.content ELSE items.content END, "                                                             \
  "author = " GIVEN(4, "author") ", link = " GIVEN(5, "link") ", "                                             \
  "image_url = COALESCE(items.image_url, excluded.image_url), "                                                \
  "is_read = " GIVEN(8, "is_read") ", note = " GIVEN(11, "note") ", "                                          \
  "doi = COALESCE(excluded.doi, items.doi), pmid = COALESCE(excluded.pmid, items.pmid), "                      \
  "journal = COALESCE(excluded.journal, items.journal), pdf_url = COALESCE(excluded.pdf_url, items.pdf_url), " \
  "citation_count = " GIVEN(16, "citation_count") ", is_open_access = " GIVEN(17, "is_open_access") ", "       \
  "updated_at = " GIVEN(22, "updated_at") ", "

constexpr const char* kMerge = MERGE_INTO "is_saved = " GIVEN(9, "is_saved") ", saved_at = " GIVEN(
    10, "saved_at") ", deleted_at = " GIVEN(23, "deleted_at");

// A remote record that wins, in one statement with its comparison: the same
// rules, and a row that the merge leaves deleted is not saved, so that the
// purge removes it in time and no saved article stays hidden. What the merge
// leaves in deleted_at: the record's value when it gives the key; NULL when
// the record saves the article (an older phone edition leaves deletedAt out
// of such a record); else the stored value. An unsaved row has no save time
// unless the record gives one.
#define MERGED_DELETED                                                                          \
  "(CASE WHEN (?25 >> 23) & 1 THEN excluded.deleted_at WHEN (?25 >> 9) & 1 AND excluded.is_saved " \
  "THEN NULL ELSE items.deleted_at END)"
#define MERGED_SAVED "(CASE WHEN " MERGED_DELETED " IS NOT NULL THEN 0 ELSE " GIVEN(9, "is_saved") " END)"
constexpr const char* kMergeIfNewer =
    MERGE_INTO "is_saved = " MERGED_SAVED ", "
    "saved_at = CASE WHEN " MERGED_SAVED " = 0 AND (" MERGED_DELETED " IS NOT NULL OR NOT (?25 >> 10) & 1) "
    "THEN NULL ELSE " GIVEN(10, "saved_at") " END, deleted_at = " MERGED_DELETED
    " WHERE excluded.updated_at > items.updated_at";

// A fetched item: a new row, or the refresh update of its stored live row.
constexpr const char* kStoreFetched =
    "INSERT INTO items(" ITEM_COLS ") " ITEM_VALUES
    " ON CONFLICT(guid) DO UPDATE SET title = excluded.title, summary = excluded.summary, "
    "content = CASE WHEN text_length(excluded.content) > text_length(items.content) "
    "THEN excluded.content ELSE items.content END, "
    "image_url = COALESCE(items.image_url, excluded.image_url), citation_count = excluded.citation_count, "
    "author = CASE WHEN excluded.author <> '' THEN excluded.author ELSE items.author END, "
    "doi = COALESCE(items.doi, excluded.doi), journal = COALESCE(items.journal, excluded.journal), "
    "is_paper = MAX(items.is_paper, excluded.is_paper), source_icon_url = excluded.source_icon_url "
    "WHERE items.deleted_at IS NULL";

// The same refresh update of the live row that a pmid found under another guid.
constexpr const char* kRefresh =
    "UPDATE items SET title = ?1, summary = ?2, "
    "content = CASE WHEN text_length(?3) > text_length(content) THEN ?3 ELSE content END, "
    "image_url = COALESCE(image_url, ?4), citation_count = ?5, "
    "author = CASE WHEN ?6 <> '' THEN ?6 ELSE author END, "
    "doi = COALESCE(doi, ?7), journal = COALESCE(journal, ?8), is_paper = MAX(is_paper, ?9), "
    "source_icon_url = ?10 WHERE guid = ?11 AND deleted_at IS NULL";

constexpr const char* kGuidStored = "SELECT 1 FROM items WHERE guid = ?1";
constexpr const char* kGuidByPmid = "SELECT guid FROM items WHERE pmid = ?1 AND source_address = ?2 LIMIT 1";

Item item_from_row(RowReader& r) {
  Item i;
  i.guid = r.text(0);
  i.title = r.text(1);
  i.summary = r.text(2);
  i.content = r.text(3);
  i.author = r.text(4);
  i.link = r.optional_text(5);
  i.imageUrl = r.optional_text(6);
  i.published = r.integer(7);
  i.isRead = r.flag(8);
  i.isSaved = r.flag(9);
  i.savedAt = r.optional_integer(10);
  i.note = r.optional_text(11);
  i.doi = r.optional_text(12);
  i.pmid = r.optional_text(13);
  i.journal = r.optional_text(14);
  i.pdfUrl = r.optional_text(15);
  i.citationCount = r.integer(16);
  i.isOpenAccess = r.flag(17);
  i.sourceAddress = r.text(18);
  i.sourceTitle = r.text(19);
  i.sourceIconUrl = r.optional_text(20);
  i.isPaper = r.flag(21);
  i.updatedAt = r.integer(22);
  i.deletedAt = r.optional_integer(23);
  return i;
}

base::Result<std::vector<Item>> read_items(Connection& db, const char* sql) {
  return detail::read_rows<Item>(db, sql, detail::no_params, item_from_row);
}

base::Result<std::optional<std::string>> guid_by_pmid(Connection& db, const std::string& pmid,
                                                      const std::string& source_address) {
  return detail::read_first<std::string>(
      db, kGuidByPmid,
      [&](Statement& s) {
        s.bind(1, pmid);
        s.bind(2, source_address);
      },
      [](RowReader& r) { return r.text(0); });
}

}  // namespace

base::Result<std::optional<Item>> item_by_guid(Connection& db, const std::string& guid) {
  return detail::read_first<Item>(db, kItemByGuid, [&](Statement& s) { s.bind(1, guid); }, item_from_row);
}

namespace {

// The 24 columns as ?1 to ?24.
void bind_item(Statement& s, const Item& i) {
  s.bind(1, i.guid);
  s.bind(2, i.title);
  s.bind(3, i.summary);
  s.bind(4, i.content);
  s.bind(5, i.author);
  s.bind(6, i.link);
  s.bind(7, i.imageUrl);
  s.bind(8, i.published);
  s.bind(9, i.isRead);
  s.bind(10, i.isSaved);
  s.bind(11, i.savedAt);
  s.bind(12, i.note);
  s.bind(13, i.doi);
  s.bind(14, i.pmid);
  s.bind(15, i.journal);
  s.bind(16, i.pdfUrl);
  s.bind(17, i.citationCount);
  s.bind(18, i.isOpenAccess);
  s.bind(19, i.sourceAddress);
  s.bind(20, i.sourceTitle);
  s.bind(21, i.sourceIconUrl);
  s.bind(22, i.isPaper);
  s.bind(23, i.updatedAt);
  s.bind(24, i.deletedAt);
}

base::Status run_merge(Connection& db, const char* sql, const Item& item, GivenKeys keys) {
  return execute(db, sql, [&](Statement& s) {
    bind_item(s, item);
    s.bind(25, int64_t{keys});
  });
}

}  // namespace

base::Status merge_item(Connection& db, const Item& item, GivenKeys keys) { return run_merge(db, kMerge, item, keys); }

base::Result<bool> merge_item_if_newer(Connection& db, const Item& item, GivenKeys keys) {
  auto st = execute(db, kMergeIfNewer, [&](Statement& s) {
    bind_item(s, item);
    // A new row that the record says is deleted is stored unsaved, like a merged one.
    if (item.deletedAt) {
      s.bind(10, false);
      s.bind_null(11);
    }
    s.bind(25, int64_t{keys});
  });
  if (!st) return base::Error{st.error()};
  return sqlite3_changes(db.get()) > 0;
}

base::Status upsert_item(Connection& db, const Item& item) {
  // The same paper may come back under a new guid; within one source its pmid finds it.
  if (item.pmid) {
    auto stored = detail::read_first<bool>(
        db, kGuidStored, [&](Statement& s) { s.bind(1, item.guid); }, [](RowReader&) { return true; });
    if (!stored) return base::Error{stored.error()};
    if (!*stored) {
      auto guid = guid_by_pmid(db, *item.pmid, item.sourceAddress);
      if (!guid) return base::Error{guid.error()};
      // That row keeps its guid; a purged one is left alone.
      if (*guid) {
        return execute(db, kRefresh, [&](Statement& s) {
          s.bind(1, item.title);
          s.bind(2, item.summary);
          s.bind(3, item.content);
          s.bind(4, item.imageUrl);
          s.bind(5, item.citationCount);
          s.bind(6, item.author);
          s.bind(7, item.doi);
          s.bind(8, item.journal);
          s.bind(9, item.isPaper);
          s.bind(10, item.sourceIconUrl);
          s.bind(11, **guid);
        });
      }
    }
  }
  // A new row, or the refresh update of the stored one unless it is purged.
  return execute(db, kStoreFetched, [&](Statement& s) { bind_item(s, item); });
}

base::Result<std::vector<Item>> listed_items(Connection& db) { return read_items(db, kListed); }
base::Result<std::vector<Item>> load_saved_items(Connection& db) { return read_items(db, kSaved); }
base::Result<std::vector<Item>> load_saved_items_full(Connection& db) { return read_items(db, kSavedFull); }

base::Status update_item_read(Connection& db, const std::string& guid, bool read) {
  int64_t now = base::now_ms();
  return execute(db, "UPDATE items SET is_read = ?1, updated_at = ?2 WHERE guid = ?3", [&](Statement& s) {
    s.bind(1, read);
    s.bind(2, now);
    s.bind(3, guid);
  });
}

base::Status mark_item_read(Connection& db, const std::vector<std::string>& guids) {
  int64_t now = base::now_ms();
  for (const auto& guid : guids) {
    auto st = execute(db, "UPDATE items SET is_read = 1, updated_at = ?1 WHERE guid = ?2", [&](Statement& s) {
      s.bind(1, now);
      s.bind(2, guid);
    });
    if (!st) return st;
  }
  return {};
}

base::Status update_item_note(Connection& db, const std::string& guid, const std::optional<std::string>& note) {
  int64_t now = base::now_ms();
  return execute(db, "UPDATE items SET note = ?1, updated_at = ?2 WHERE guid = ?3", [&](Statement& s) {
    s.bind(1, note);
    s.bind(2, now);
    s.bind(3, guid);
  });
}

base::Status update_item_saved(Connection& db, const std::string& guid, bool saved) {
  int64_t now = base::now_ms();
  // The lists are found through the memberships that the next statement removes.
  auto st = execute(db,
                    "UPDATE lists SET updated_at = ?1 WHERE name IN (SELECT list_name FROM list_items WHERE guid = ?2)",
                    [&](Statement& s) {
                      s.bind(1, now);
                      s.bind(2, guid);
                    });
  if (!st) return st;
  st = execute(db, "DELETE FROM list_items WHERE guid = ?1", [&](Statement& s) { s.bind(1, guid); });
  if (!st) return st;
  return execute(db, "UPDATE items SET is_saved = ?1, saved_at = ?2, updated_at = ?3 WHERE guid = ?4",
                 [&](Statement& s) {
                   s.bind(1, saved);
                   s.bind(2, saved ? std::optional<int64_t>(now) : std::nullopt);
                   s.bind(3, now);
                   s.bind(4, guid);
                 });
}

}  // namespace tavlo::store
