/*
 * Reads and writes the rows of sources, lists, list_items and settings through cached statements
 * whose SQL is mostly built at compile time from the field tables, so the column lists, binds and
 * row readers follow one field order. Loaders run one SELECT and turn each row into a record.
 * Lists take a second query per list to attach their member guids. Writers that touch more than
 * one table, or that must stamp a list after changing it, run inside in_transaction so a failure
 * leaves no partial change. Merges from a remote copy use an upsert whose update only fires on a
 * strictly newer updated_at, and report through sqlite3_changes whether anything was written.
 */
#include "store/sources.h"

#include "base/clock.h"
#include "store/columns.h"
#include "store/item_queries.h"
#include "store/statement.h"

namespace tavlo::store {

using detail::execute;
using detail::in_transaction;
using detail::no_params;
using detail::read_rows;
using detail::RowReader;
using detail::Statement;

namespace {

using detail::Assign;
using detail::concat;

constexpr auto kSourceColumns = detail::column_list<kSourceFields>();
constexpr auto kSelectSources = concat("SELECT ", kSourceColumns);
constexpr auto kFromLiveSources = concat(" FROM sources WHERE deleted_at IS NULL ORDER BY title COLLATE NOCASE");
constexpr auto kAllSources = concat(kSelectSources, " FROM sources");
constexpr auto kLiveSources = concat(kSelectSources, kFromLiveSources);
// last_error follows the record's columns.
constexpr int kLastErrorColumn = static_cast<int>(column_count<kSourceFields>());
constexpr auto kLiveSourcesWithErrors = concat(kSelectSources, ", last_error", kFromLiveSources);
// Plain upsert: on a conflict every column takes the incoming value, whatever the stored
// updated_at.
constexpr auto kUpsertSource =
    concat(detail::insert_or_update<kSourceFields>(), detail::assignments<kSourceFields, Assign::incoming>());
// The rules of the merge (fields.h), and only over an older row.
constexpr auto kMergeSource =
    concat(detail::insert_or_update<kSourceFields>(), detail::assignments<kSourceFields, Assign::by_rule>(),
           " WHERE excluded.updated_at > sources.updated_at");

// Lists share the sources' shape: one live ordering, an upsert that takes every incoming value,
// and a merge that only overwrites an older row.
constexpr auto kSelectLists = concat("SELECT ", detail::column_list<kListFields>());
constexpr auto kAllLists = concat(kSelectLists, " FROM lists");
constexpr auto kLiveLists = concat(kSelectLists, " FROM lists WHERE deleted_at IS NULL ORDER BY created_at");
constexpr auto kUpsertList =
    concat(detail::insert_or_update<kListFields>(), detail::assignments<kListFields, Assign::incoming>());
constexpr auto kMergeList =
    concat(detail::insert_or_update<kListFields>(), detail::assignments<kListFields, Assign::by_rule>(),
           " WHERE excluded.updated_at > lists.updated_at");

Source source_from_row(RowReader& r) { return detail::record_from_row<kSourceFields>(r); }
// Its members are attached by attach_list_guids.
ReadingList list_from_row(RowReader& r) { return detail::record_from_row<kListFields>(r); }

// A list's members live in list_items, not in its row, so each loaded list needs this second read,
// keyed by name.
base::Status attach_list_guids(Connection& db, ReadingList& list) {
  auto guids = read_rows<std::string>(
      db, "SELECT guid FROM list_items WHERE list_name = ?1", [&](Statement& s) { s.bind(1, list.name); },
      [](RowReader& r) { return r.text(0); });
  if (!guids) return base::Error{guids.error()};
  list.items = std::move(*guids);
  return {};
}

base::Result<std::vector<ReadingList>> load_lists(Connection& db, std::string_view sql) {
  auto lists = read_rows<ReadingList>(db, sql, no_params, list_from_row);
  // The failed result is returned as it is, carrying the read's error.
  if (!lists) return lists;
  // One query per list; the first failing query aborts the whole load and drops the lists already
  // read.
  for (auto& list : *lists) {
    auto st = attach_list_guids(db, list);
    if (!st) return base::Error{st.error()};
  }
  return lists;
}

// A reader's changes; ?1 is now, the stamp's (statement.h).
using detail::kLaterStamp;
constexpr auto kTouchList = concat("UPDATE lists SET updated_at = ", kLaterStamp, " WHERE name = ?2");
constexpr auto kDeleteSource =
    concat("UPDATE sources SET deleted_at = ?1, updated_at = ", kLaterStamp, " WHERE address = ?2");
constexpr auto kDeleteList = concat("UPDATE lists SET deleted_at = ?1, updated_at = ", kLaterStamp, " WHERE name = ?2");
// COALESCE keeps the first saved_at of an article saved before. The is_saved = 0 condition leaves
// an already saved article untouched, its stamp included.
constexpr auto kSaveForList = concat("UPDATE items SET is_saved = 1, saved_at = COALESCE(saved_at, ?1), updated_at = ",
                                     kLaterStamp, " WHERE guid = ?2 AND is_saved = 0");

// Marks a list changed now, so the next sync carries it.
base::Status touch_list(Connection& db, const std::string& name) {
  // Read once so that ?1 carries the same instant wherever the statement uses it.
  int64_t now = base::now_ms();
  return execute(db, kTouchList, [&](Statement& s) {
    s.bind(1, now);
    s.bind(2, name);
  });
}

}  // namespace

base::Result<std::vector<Source>> load_all_sources(Connection& db) {
  return read_rows<Source>(db, kAllSources, no_params, source_from_row);
}

base::Result<std::vector<Source>> load_active_sources(Connection& db) {
  return read_rows<Source>(db, kLiveSources, no_params, source_from_row);
}

base::Result<std::vector<std::pair<Source, std::optional<std::string>>>> load_active_sources_with_errors(
    Connection& db) {
  return read_rows<std::pair<Source, std::optional<std::string>>>(
      db, kLiveSourcesWithErrors, no_params,
      [](RowReader& r) { return std::pair(source_from_row(r), r.optional_text(kLastErrorColumn)); });
}

base::Status upsert_source(Connection& db, const Source& src) {
  return execute(db, kUpsertSource, [&](Statement& s) { detail::bind_columns<kSourceFields>(s, src); });
}

// With no stored row the insert always happens. With a stored row the update's WHERE lets it
// through only for a strictly greater updatedAt, so an equal stamp writes nothing.
base::Result<bool> merge_source_if_newer(Connection& db, const Source& src, GivenKeys keys) {
  auto st = execute(db, kMergeSource, [&](Statement& s) {
    detail::bind_columns<kSourceFields>(s, src);
    // The by-rule assignments read this mask to decide, column by column, whether to take the
    // incoming value or keep the stored one.
    s.bind(detail::kKeysParameter<kSourceFields>, int64_t{keys});
  });
  if (!st) return base::Error{st.error()};
  // The change count comes from the statement just run: one after an insert or a winning update,
  // zero when the WHERE held the row back.
  return sqlite3_changes(db.get()) > 0;
}

// Only last_error changes; updated_at stays, so recording or clearing an error does not make the
// source look changed to a sync.
base::Status set_source_error(Connection& db, const std::string& address, const std::optional<std::string>& error) {
  return execute(db, "UPDATE sources SET last_error = ?1 WHERE address = ?2", [&](Statement& s) {
    s.bind(1, error);
    s.bind(2, address);
  });
}

base::Status soft_delete_source(Connection& db, const std::string& address) {
  // The same instant serves as deleted_at and as the base of the new stamp.
  int64_t now = base::now_ms();
  return in_transaction(db, [&]() -> base::Status {
    auto st = execute(db, kDeleteSource, [&](Statement& s) {
      s.bind(1, now);
      s.bind(2, address);
    });
    if (!st) return st;
    // Saved articles of the source are kept; only the unsaved ones go, in the same transaction as
    // the mark.
    return execute(db, "DELETE FROM items WHERE source_address = ?1 AND is_saved = 0",
                   [&](Statement& s) { s.bind(1, address); });
  });
}

base::Result<std::vector<ReadingList>> load_all_lists(Connection& db) {
  return load_lists(db, kAllLists);
}

base::Result<std::vector<ReadingList>> load_active_lists(Connection& db) {
  return load_lists(db, kLiveLists);
}

base::Status upsert_list(Connection& db, const ReadingList& list) {
  return in_transaction(db, [&]() -> base::Status {
    auto st = execute(db, kUpsertList, [&](Statement& s) { detail::bind_columns<kListFields>(s, list); });
    if (!st) return st;
    // Memberships are replaced, not merged: every old row for the name goes before the record's
    // guids are inserted.
    st = execute(db, "DELETE FROM list_items WHERE list_name = ?1", [&](Statement& s) { s.bind(1, list.name); });
    if (!st) return st;
    for (const auto& guid : list.items) {
      // OR IGNORE skips a row that conflicts with a constraint instead of failing the whole
      // transaction.
      st = execute(db, "INSERT OR IGNORE INTO list_items(list_name, guid) VALUES (?1, ?2)", [&](Statement& s) {
        s.bind(1, list.name);
        s.bind(2, guid);
      });
      if (!st) return st;
    }
    return {};
  });
}

namespace {

base::Result<bool> merge_list(Connection& db, const ReadingList& list, GivenKeys keys) {
  auto st = execute(db, kMergeList, [&](Statement& s) {
    detail::bind_columns<kListFields>(s, list);
    s.bind(detail::kKeysParameter<kListFields>, int64_t{keys});
  });
  if (!st) return base::Error{st.error()};
  // No change means the stored row was as new or newer, so its memberships are left alone too.
  if (sqlite3_changes(db.get()) == 0) return false;

  // A deleted list has no members, whatever the record lists; a live one
  // whose record leaves `items` out keeps its own.
  auto deleted = detail::read_first<bool>(
      db, "SELECT deleted_at IS NOT NULL FROM lists WHERE name = ?1", [&](Statement& s) { s.bind(1, list.name); },
      [](RowReader& r) { return r.flag(0); });
  if (!deleted) return base::Error{deleted.error()};
  // No row reads as not deleted.
  const bool gone = deleted->value_or(false);
  // Live list, items key absent: the row changed but the memberships stay. For example, a record
  // carrying only the name and a new title updates the title and keeps every member.
  if (!gone && !gives(keys, position_of<kListFields>(&ReadingList::items))) return true;
  st = execute(db, "DELETE FROM list_items WHERE list_name = ?1", [&](Statement& s) { s.bind(1, list.name); });
  if (!st) return base::Error{st.error()};
  // A deleted list keeps no memberships, even when the incoming record names some.
  if (gone) return true;
  for (const auto& guid : list.items) {
    st = execute(db, "INSERT OR IGNORE INTO list_items(list_name, guid) VALUES (?1, ?2)", [&](Statement& s) {
      s.bind(1, list.name);
      s.bind(2, guid);
    });
    if (!st) return base::Error{st.error()};
  }
  return true;
}

}  // namespace

base::Result<bool> merge_list_if_newer(Connection& db, const ReadingList& list, GivenKeys keys) {
  // The row, the check of its deleted state and the membership rewrite commit together or not at
  // all.
  return in_transaction(db, [&] { return merge_list(db, list, keys); });
}

namespace {

// A change of one article's memberships, in one transaction: nothing when the
// article is not stored (a membership never names one that is not), and the
// list is stamped after it.
template <typename Change>
base::Result<bool> change_membership(Connection& db, const std::string& name, const std::string& guid,
                                     Change change) {
  return in_transaction(db, [&]() -> base::Result<bool> {
    auto stored = detail::item_stored(db, guid);
    // Passes on an error as it is, and gives false without writing when the article is not stored.
    if (!stored || !*stored) return stored;
    if (auto st = change(); !st) return base::Error{st.error()};
    // The list is stamped after the membership change, inside the same transaction, so a failed
    // stamp undoes the change.
    if (auto st = touch_list(db, name); !st) return base::Error{st.error()};
    return true;
  });
}

}  // namespace

base::Result<bool> add_item_to_list(Connection& db, const std::string& name, const std::string& guid) {
  // Taken before the transaction so the saved_at and the stamp of the article share one instant.
  int64_t now = base::now_ms();
  return change_membership(db, name, guid, [&]() -> base::Status {
    auto st = execute(db, kSaveForList, [&](Statement& s) {
      s.bind(1, now);
      s.bind(2, guid);
    });
    if (!st) return st;
    return execute(db, "INSERT OR IGNORE INTO list_items(list_name, guid) VALUES (?1, ?2)", [&](Statement& s) {
      s.bind(1, name);
      s.bind(2, guid);
    });
  });
}

base::Result<bool> remove_item_from_list(Connection& db, const std::string& name, const std::string& guid) {
  return change_membership(db, name, guid, [&] {
    return execute(db, "DELETE FROM list_items WHERE list_name = ?1 AND guid = ?2", [&](Statement& s) {
      s.bind(1, name);
      s.bind(2, guid);
    });
  });
}

base::Status soft_delete_list(Connection& db, const std::string& name) {
  int64_t now = base::now_ms();
  return in_transaction(db, [&]() -> base::Status {
    auto st = execute(db, kDeleteList, [&](Statement& s) {
      s.bind(1, now);
      s.bind(2, name);
    });
    if (!st) return st;
    return execute(db, "DELETE FROM list_items WHERE list_name = ?1", [&](Statement& s) { s.bind(1, name); });
  });
}

// read_first gives an optional row, so an error and a missing key both end as none.
std::optional<std::string> read_setting(Connection& db, const std::string& key) {
  auto value = detail::read_first<std::string>(
      db, "SELECT value FROM settings WHERE key = ?1", [&](Statement& s) { s.bind(1, key); },
      [](RowReader& r) { return r.text(0); });
  if (!value) return std::nullopt;
  return std::move(*value);
}

base::Status write_setting(Connection& db, const std::string& key, const std::string& value) {
  // One row per key: a second write of the same key replaces its value.
  return execute(db,
                 "INSERT INTO settings(key, value) VALUES (?1, ?2) "
                 "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                 [&](Statement& s) {
                   s.bind(1, key);
                   s.bind(2, value);
                 });
}

namespace {

base::Status purge_at(Connection& db, int64_t now) {
  // Stage one empties an article rather than deleting its row, and stamps deleted_at with now so
  // stage two can age it. Articles that are saved or named in any list are skipped.
  auto st = execute(db,
                    "UPDATE items SET deleted_at = ?2, content = '', summary = '', image_url = NULL "
                    "WHERE deleted_at IS NULL AND is_read = 1 AND is_saved = 0 AND published < ?1 "
                    "AND guid NOT IN (SELECT guid FROM list_items)",
                    [&](Statement& s) {
                      // With now = 40,000,000,000 ms the cutoff is 37,408,000,000: only articles
                      // published before it are emptied.
                      s.bind(1, now - kPurgeAfterMs);
                      s.bind(2, now);
                    });
  if (!st) return st;
  // Same now: rows emptied before 5,440,000,000 ms and still unsaved are removed for good.
  return execute(db, "DELETE FROM items WHERE deleted_at IS NOT NULL AND deleted_at < ?1 AND is_saved = 0",
                 [&](Statement& s) { s.bind(1, now - kRemoveAfterMs); });
}

}  // namespace

base::Status purge_items(Connection& db) {
  // One clock reading for both stages, so an article emptied now is measured against the same
  // instant.
  int64_t now = base::now_ms();
  return in_transaction(db, [&] { return purge_at(db, now); });
}

}  // namespace tavlo::store
