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

// Content lengths are compared with text_length (registered by open_database),
// which counts characters past a NUL where the engine's length() stops.
constexpr const char* kMerge =
    "INSERT INTO items(" ITEM_COLS
    ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, "
    "?21, ?22, ?23, ?24) "
    "ON CONFLICT(guid) DO UPDATE SET "
    "title = excluded.title, summary = excluded.summary, "
    "content = CASE WHEN text_length(excluded.content) > text_length(items.content) "
    "THEN excluded.content ELSE items.content END, "
    "author = excluded.author, link = excluded.link, "
    "image_url = COALESCE(items.image_url, excluded.image_url), "
    "is_read = excluded.is_read, is_saved = excluded.is_saved, saved_at = excluded.saved_at, "
    "note = excluded.note, "
    "doi = COALESCE(excluded.doi, items.doi), pmid = COALESCE(excluded.pmid, items.pmid), "
    "journal = COALESCE(excluded.journal, items.journal), pdf_url = COALESCE(excluded.pdf_url, items.pdf_url), "
    "citation_count = excluded.citation_count, is_open_access = excluded.is_open_access, "
    "updated_at = excluded.updated_at, deleted_at = excluded.deleted_at";

constexpr const char* kRefresh =
    "UPDATE items SET title = ?1, summary = ?2, "
    "content = CASE WHEN text_length(?3) > text_length(content) THEN ?3 ELSE content END, "
    "image_url = COALESCE(image_url, ?4), citation_count = ?5, "
    "author = CASE WHEN ?6 <> '' THEN ?6 ELSE author END, "
    "doi = COALESCE(doi, ?7), journal = COALESCE(journal, ?8), is_paper = MAX(is_paper, ?9), "
    "source_icon_url = ?10 WHERE guid = ?11";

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

base::Status merge_item(Connection& db, const Item& i) {
  return execute(db, kMerge, [&](Statement& s) {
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
  });
}

base::Status upsert_item(Connection& db, const Item& item) {
  auto found = item_by_guid(db, item.guid);
  if (!found) return base::Error{found.error()};
  // The same paper may come back under a new guid; within one source its pmid finds it.
  if (!*found && item.pmid) {
    auto guid = guid_by_pmid(db, *item.pmid, item.sourceAddress);
    if (!guid) return base::Error{guid.error()};
    if (*guid) {
      found = item_by_guid(db, **guid);
      if (!found) return base::Error{found.error()};
    }
  }
  if (!*found) return merge_item(db, item);
  const Item& stored = **found;
  // A purged article stays purged while its row is kept.
  if (stored.deletedAt) return {};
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
    s.bind(11, stored.guid);
  });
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
