#include "store/items.h"

#include <algorithm>

#include "base/clock.h"
#include "store/columns.h"
#include "store/item_queries.h"
#include "store/statement.h"

namespace tavlo::store {

using detail::execute;
using detail::RowReader;
using detail::Statement;

namespace {

using detail::concat;

constexpr auto kColumns = detail::column_list<kItemFields>();
constexpr auto kItemByGuid = concat("SELECT ", kColumns, " FROM items WHERE guid = ?1");
constexpr auto kSavedFull =
    concat("SELECT ", kColumns, " FROM items WHERE deleted_at IS NULL AND is_saved = 1 ORDER BY saved_at DESC");

constexpr auto kInsert = detail::insert_or_update<kItemFields>();

// Every column by its merge rule (fields.h), but the saved state and
// deletedAt, which the two merges below set each in their own way.
constexpr auto kMergeInto = concat(kInsert, detail::assignments<kItemFields, detail::Assign::by_rule>(), ", ");

// The incoming saved state and deletedAt, unless the record left their keys out.
constexpr auto kMerge = concat(kMergeInto, detail::assignments<kItemFields, detail::Assign::own>());

// A remote record that wins, in one statement with its comparison: the same
// rules, and a row that the merge leaves deleted is not saved, so that the
// purge removes it in time and no saved article stays hidden. What the merge
// leaves in deleted_at: the record's value when it gives the key; NULL when
// the record saves the article (an older phone edition leaves deletedAt out
// of such a record); else the stored value. An unsaved row has no save time
// unless the record gives one.
constexpr auto kGivesDeleted = detail::key_given<kItemFields, &Item::deletedAt>();
constexpr auto kGivesSaved = detail::key_given<kItemFields, &Item::isSaved>();
constexpr auto kGivesSavedAt = detail::key_given<kItemFields, &Item::savedAt>();
constexpr auto kMergedDeleted = concat("(CASE WHEN ", kGivesDeleted, " THEN excluded.deleted_at WHEN ", kGivesSaved,
                                       " AND excluded.is_saved THEN NULL ELSE items.deleted_at END)");
constexpr auto kMergedSaved = concat("(CASE WHEN ", kMergedDeleted, " IS NOT NULL THEN 0 ELSE ",
                                     detail::given_value<kItemFields, &Item::isSaved>(), " END)");
constexpr auto kMergeIfNewer =
    concat(kMergeInto, "is_saved = ", kMergedSaved, ", saved_at = CASE WHEN ", kMergedSaved, " = 0 AND (",
           kMergedDeleted, " IS NOT NULL OR NOT ", kGivesSavedAt, ") THEN NULL ELSE ",
           detail::given_value<kItemFields, &Item::savedAt>(), " END, deleted_at = ", kMergedDeleted,
           " WHERE excluded.updated_at > items.updated_at");

// A fetched item: a new row, or the refresh update of its stored live row.
// Its rules are the refresh's own, in the order of the update below.
constexpr auto kStoreFetched = concat(
    kInsert,
    "title = excluded.title, summary = excluded.summary, "
    "content = CASE WHEN text_length(excluded.content) > text_length(items.content) "
    "THEN excluded.content ELSE items.content END, "
    "image_url = COALESCE(items.image_url, excluded.image_url), citation_count = excluded.citation_count, "
    "author = CASE WHEN excluded.author <> '' THEN excluded.author ELSE items.author END, "
    "doi = COALESCE(items.doi, excluded.doi), journal = COALESCE(items.journal, excluded.journal), "
    "is_paper = MAX(items.is_paper, excluded.is_paper), source_icon_url = excluded.source_icon_url "
    "WHERE items.deleted_at IS NULL");

// The same refresh update of the live row that a pmid found under another guid.
constexpr const char* kRefresh =
    "UPDATE items SET title = ?1, summary = ?2, "
    "content = CASE WHEN text_length(?3) > text_length(content) THEN ?3 ELSE content END, "
    "image_url = COALESCE(image_url, ?4), citation_count = ?5, "
    "author = CASE WHEN ?6 <> '' THEN ?6 ELSE author END, "
    "doi = COALESCE(doi, ?7), journal = COALESCE(journal, ?8), is_paper = MAX(is_paper, ?9), "
    "source_icon_url = ?10 WHERE guid = ?11 AND deleted_at IS NULL";

constexpr const char* kGuidStored = "SELECT 1 FROM items WHERE guid = ?1";

// A reader's changes; ?1 is now, the stamp's (statement.h).
using detail::kLaterStamp;
constexpr auto kUpdateRead = concat("UPDATE items SET is_read = ?2, updated_at = ", kLaterStamp, " WHERE guid = ?3");
constexpr auto kMarkRead = concat("UPDATE items SET is_read = 1, updated_at = ", kLaterStamp, " WHERE rowid = ?2");
constexpr const char* kRowOfGuid = "SELECT rowid FROM items WHERE guid = ?1";
constexpr auto kUpdateNote = concat("UPDATE items SET note = ?2, updated_at = ", kLaterStamp, " WHERE guid = ?3");
constexpr auto kStampListsOfItem = concat("UPDATE lists SET updated_at = ", kLaterStamp,
                                          " WHERE name IN (SELECT list_name FROM list_items WHERE guid = ?2)");
constexpr auto kUpdateSaved =
    concat("UPDATE items SET is_saved = ?2, saved_at = ?3, updated_at = ", kLaterStamp, " WHERE guid = ?4");
constexpr const char* kGuidByPmid = "SELECT guid FROM items WHERE pmid = ?1 AND source_address = ?2 LIMIT 1";

Item item_from_row(RowReader& r) { return detail::record_from_row<kItemFields>(r); }

base::Result<std::vector<Item>> read_items(Connection& db, std::string_view sql) {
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

base::Status run_merge(Connection& db, std::string_view sql, const Item& item, GivenKeys keys) {
  return execute(db, sql, [&](Statement& s) {
    detail::bind_columns<kItemFields>(s, item);
    s.bind(detail::kKeysParameter<kItemFields>, int64_t{keys});
  });
}

}  // namespace

base::Status merge_item(Connection& db, const Item& item, GivenKeys keys) { return run_merge(db, kMerge, item, keys); }

base::Result<bool> merge_item_if_newer(Connection& db, const Item& item, GivenKeys keys) {
  auto st = execute(db, kMergeIfNewer, [&](Statement& s) {
    detail::bind_columns<kItemFields>(s, item);
    // A new row that the record says is deleted is stored unsaved, like a merged one.
    if (item.deletedAt) {
      s.bind(detail::parameter_of<kItemFields, &Item::isSaved>(), false);
      s.bind_null(detail::parameter_of<kItemFields, &Item::savedAt>());
    }
    s.bind(detail::kKeysParameter<kItemFields>, int64_t{keys});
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
  return execute(db, kStoreFetched, [&](Statement& s) { detail::bind_columns<kItemFields>(s, item); });
}

base::Result<std::vector<Item>> listed_items(Connection& db) { return read_items(db, detail::kListedItems); }
base::Result<std::vector<Item>> load_saved_items(Connection& db) { return read_items(db, detail::kSavedItems); }
base::Result<std::vector<Item>> load_saved_items_full(Connection& db) { return read_items(db, kSavedFull); }

base::Status update_item_read(Connection& db, const std::string& guid, bool read) {
  int64_t now = base::now_ms();
  return execute(db, kUpdateRead, [&](Statement& s) {
    s.bind(1, now);
    s.bind(2, read);
    s.bind(3, guid);
  });
}

base::Status mark_item_read(Connection& db, const std::vector<std::string>& guids) {
  int64_t now = base::now_ms();
  // One transaction: one commit for the lot, and no reader sees part of it.
  return detail::in_transaction(db, [&]() -> base::Status {
    // The rows are written in the table's own order, whatever order the
    // window lists them in (newest first, from many feeds): each page of the
    // table is then written once, where a scattered order writes the same
    // pages again as they leave the cache. A guid given twice is one row.
    std::vector<int64_t> rows;
    rows.reserve(guids.size());
    for (const auto& guid : guids) {
      auto row = detail::read_first<int64_t>(
          db, kRowOfGuid, [&](Statement& s) { s.bind(1, guid); }, [](RowReader& r) { return r.integer(0); });
      if (!row) return base::Error{row.error()};
      if (*row) rows.push_back(**row);
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (int64_t row : rows) {
      auto st = execute(db, kMarkRead, [&](Statement& s) {
        s.bind(1, now);
        s.bind(2, row);
      });
      if (!st) return st;
    }
    return {};
  });
}

base::Result<bool> update_item_note(Connection& db, const std::string& guid, const std::optional<std::string>& note) {
  int64_t now = base::now_ms();
  auto st = execute(db, kUpdateNote, [&](Statement& s) {
    s.bind(1, now);
    s.bind(2, note);
    s.bind(3, guid);
  });
  if (!st) return base::Error{st.error()};
  return sqlite3_changes(db.get()) > 0;  // the guid matches at most its own row
}

base::Result<bool> update_item_saved(Connection& db, const std::string& guid, bool saved) {
  int64_t now = base::now_ms();
  return detail::in_transaction(db, [&]() -> base::Result<bool> {
    auto stored = detail::item_stored(db, guid);
    if (!stored || !*stored) return stored;
    // The lists are found through the memberships that the next statement removes.
    auto st = execute(db, kStampListsOfItem, [&](Statement& s) {
      s.bind(1, now);
      s.bind(2, guid);
    });
    if (!st) return base::Error{st.error()};
    st = execute(db, "DELETE FROM list_items WHERE guid = ?1", [&](Statement& s) { s.bind(1, guid); });
    if (!st) return base::Error{st.error()};
    st = execute(db, kUpdateSaved, [&](Statement& s) {
      s.bind(1, now);
      s.bind(2, saved);
      s.bind(3, saved ? std::optional<int64_t>(now) : std::nullopt);
      s.bind(4, guid);
    });
    if (!st) return base::Error{st.error()};
    return true;
  });
}

base::Result<bool> detail::item_stored(Connection& db, const std::string& guid) {
  auto found = detail::read_first<bool>(
      db, kGuidStored, [&](Statement& s) { s.bind(1, guid); }, [](RowReader&) { return true; });
  if (!found) return base::Error{found.error()};
  return found->has_value();
}

}  // namespace tavlo::store
