#include "store/sources.h"

#include "base/clock.h"
#include "store/statement.h"

namespace tavlo::store {

using detail::execute;
using detail::no_params;
using detail::read_rows;
using detail::RowReader;
using detail::Statement;

namespace {

#define SOURCE_COLS "SELECT address, title, site_url, kind, repository, folder, muted, updated_at, deleted_at"
#define LIST_COLS "SELECT name, created_at, updated_at, deleted_at"

Source source_from_row(RowReader& r) {
  Source s;
  s.address = r.text(0);
  s.title = r.text(1);
  s.siteUrl = r.optional_text(2);
  s.kind = r.text(3);
  s.repository = r.optional_text(4);
  s.folder = r.optional_text(5);
  s.muted = r.flag(6);
  s.updatedAt = r.integer(7);
  s.deletedAt = r.optional_integer(8);
  return s;
}

ReadingList list_from_row(RowReader& r) {
  ReadingList l;
  l.name = r.text(0);
  l.createdAt = r.integer(1);
  l.updatedAt = r.integer(2);
  l.deletedAt = r.optional_integer(3);
  return l;
}

base::Status attach_list_guids(Connection& db, ReadingList& list) {
  auto guids = read_rows<std::string>(
      db, "SELECT guid FROM list_items WHERE list_name = ?1", [&](Statement& s) { s.bind(1, list.name); },
      [](RowReader& r) { return r.text(0); });
  if (!guids) return base::Error{guids.error()};
  list.items = std::move(*guids);
  return {};
}

base::Result<std::vector<ReadingList>> load_lists(Connection& db, const char* sql) {
  auto lists = read_rows<ReadingList>(db, sql, no_params, list_from_row);
  if (!lists) return lists;
  for (auto& list : *lists) {
    auto st = attach_list_guids(db, list);
    if (!st) return base::Error{st.error()};
  }
  return lists;
}

// Marks a list changed now, so the next sync carries it.
base::Status touch_list(Connection& db, const std::string& name) {
  int64_t now = base::now_ms();
  return execute(db, "UPDATE lists SET updated_at = ?1 WHERE name = ?2", [&](Statement& s) {
    s.bind(1, now);
    s.bind(2, name);
  });
}

}  // namespace

base::Result<std::vector<Source>> load_all_sources(Connection& db) {
  return read_rows<Source>(db, SOURCE_COLS " FROM sources", no_params, source_from_row);
}

base::Result<std::vector<Source>> load_active_sources(Connection& db) {
  return read_rows<Source>(db, SOURCE_COLS " FROM sources WHERE deleted_at IS NULL ORDER BY title COLLATE NOCASE",
                           no_params, source_from_row);
}

base::Result<std::vector<std::pair<Source, std::optional<std::string>>>> load_active_sources_with_errors(
    Connection& db) {
  return read_rows<std::pair<Source, std::optional<std::string>>>(
      db, SOURCE_COLS ", last_error FROM sources WHERE deleted_at IS NULL ORDER BY title COLLATE NOCASE", no_params,
      [](RowReader& r) { return std::pair(source_from_row(r), r.optional_text(9)); });
}

base::Status upsert_source(Connection& db, const Source& src) {
  return execute(db,
                 "INSERT INTO sources(address, title, site_url, kind, repository, folder, muted, updated_at, "
                 "deleted_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) "
                 "ON CONFLICT(address) DO UPDATE SET title = excluded.title, site_url = excluded.site_url, "
                 "kind = excluded.kind, repository = excluded.repository, folder = excluded.folder, "
                 "muted = excluded.muted, updated_at = excluded.updated_at, deleted_at = excluded.deleted_at",
                 [&](Statement& s) {
                   s.bind(1, src.address);
                   s.bind(2, src.title);
                   s.bind(3, src.siteUrl);
                   s.bind(4, src.kind);
                   s.bind(5, src.repository);
                   s.bind(6, src.folder);
                   s.bind(7, src.muted);
                   s.bind(8, src.updatedAt);
                   s.bind(9, src.deletedAt);
                 });
}

// The incoming value of a column, unless the record left its key out (bit
// `pos` of the parameter holding the keys it gave): then the stored one stays.
#define KEPT_UNLESS_GIVEN(keys, pos, table, col) \
  "CASE WHEN (" keys " >> " #pos ") & 1 THEN excluded." col " ELSE " table "." col " END"
#define SOURCE_GIVEN(pos, col) KEPT_UNLESS_GIVEN("?10", pos, "sources", col)

base::Result<bool> merge_source_if_newer(Connection& db, const Source& src, GivenKeys keys) {
  auto st = execute(db,
                    "INSERT INTO sources(address, title, site_url, kind, repository, folder, muted, updated_at, "
                    "deleted_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) "
                    "ON CONFLICT(address) DO UPDATE SET title = excluded.title, "
                    "site_url = " SOURCE_GIVEN(2, "site_url") ", kind = " SOURCE_GIVEN(3, "kind") ", "
                    "repository = " SOURCE_GIVEN(4, "repository") ", folder = " SOURCE_GIVEN(5, "folder") ", "
                    "muted = " SOURCE_GIVEN(6, "muted") ", updated_at = " SOURCE_GIVEN(7, "updated_at") ", "
                    "deleted_at = " SOURCE_GIVEN(8, "deleted_at") " WHERE excluded.updated_at > sources.updated_at",
                    [&](Statement& s) {
                      s.bind(1, src.address);
                      s.bind(2, src.title);
                      s.bind(3, src.siteUrl);
                      s.bind(4, src.kind);
                      s.bind(5, src.repository);
                      s.bind(6, src.folder);
                      s.bind(7, src.muted);
                      s.bind(8, src.updatedAt);
                      s.bind(9, src.deletedAt);
                      s.bind(10, int64_t{keys});
                    });
  if (!st) return base::Error{st.error()};
  return sqlite3_changes(db.get()) > 0;
}

base::Status set_source_error(Connection& db, const std::string& address, const std::optional<std::string>& error) {
  return execute(db, "UPDATE sources SET last_error = ?1 WHERE address = ?2", [&](Statement& s) {
    s.bind(1, error);
    s.bind(2, address);
  });
}

base::Status soft_delete_source(Connection& db, const std::string& address) {
  int64_t now = base::now_ms();
  auto st = execute(db, "UPDATE sources SET deleted_at = ?1, updated_at = ?1 WHERE address = ?2", [&](Statement& s) {
    s.bind(1, now);
    s.bind(2, address);
  });
  if (!st) return st;
  return execute(db, "DELETE FROM items WHERE source_address = ?1 AND is_saved = 0",
                 [&](Statement& s) { s.bind(1, address); });
}

base::Result<std::vector<ReadingList>> load_all_lists(Connection& db) {
  return load_lists(db, LIST_COLS " FROM lists");
}

base::Result<std::vector<ReadingList>> load_active_lists(Connection& db) {
  return load_lists(db, LIST_COLS " FROM lists WHERE deleted_at IS NULL ORDER BY created_at");
}

base::Status upsert_list(Connection& db, const ReadingList& list) {
  auto st = execute(db,
                    "INSERT INTO lists(name, created_at, updated_at, deleted_at) VALUES (?1, ?2, ?3, ?4) "
                    "ON CONFLICT(name) DO UPDATE SET created_at = excluded.created_at, "
                    "updated_at = excluded.updated_at, deleted_at = excluded.deleted_at",
                    [&](Statement& s) {
                      s.bind(1, list.name);
                      s.bind(2, list.createdAt);
                      s.bind(3, list.updatedAt);
                      s.bind(4, list.deletedAt);
                    });
  if (!st) return st;
  st = execute(db, "DELETE FROM list_items WHERE list_name = ?1", [&](Statement& s) { s.bind(1, list.name); });
  if (!st) return st;
  for (const auto& guid : list.items) {
    st = execute(db, "INSERT OR IGNORE INTO list_items(list_name, guid) VALUES (?1, ?2)", [&](Statement& s) {
      s.bind(1, list.name);
      s.bind(2, guid);
    });
    if (!st) return st;
  }
  return {};
}

#define LIST_GIVEN(pos, col) KEPT_UNLESS_GIVEN("?5", pos, "lists", col)

base::Result<bool> merge_list_if_newer(Connection& db, const ReadingList& list, GivenKeys keys) {
  auto st = execute(db,
                    "INSERT INTO lists(name, created_at, updated_at, deleted_at) VALUES (?1, ?2, ?3, ?4) "
                    "ON CONFLICT(name) DO UPDATE SET created_at = " LIST_GIVEN(1, "created_at") ", "
                    "updated_at = " LIST_GIVEN(3, "updated_at") ", deleted_at = " LIST_GIVEN(4, "deleted_at")
                    " WHERE excluded.updated_at > lists.updated_at",
                    [&](Statement& s) {
                      s.bind(1, list.name);
                      s.bind(2, list.createdAt);
                      s.bind(3, list.updatedAt);
                      s.bind(4, list.deletedAt);
                      s.bind(5, int64_t{keys});
                    });
  if (!st) return base::Error{st.error()};
  if (sqlite3_changes(db.get()) == 0) return false;

  // A deleted list has no members, whatever the record lists; a live one
  // whose record leaves `items` out keeps its own.
  auto deleted = detail::read_first<bool>(
      db, "SELECT deleted_at IS NOT NULL FROM lists WHERE name = ?1", [&](Statement& s) { s.bind(1, list.name); },
      [](RowReader& r) { return r.flag(0); });
  if (!deleted) return base::Error{deleted.error()};
  const bool gone = deleted->value_or(false);
  if (!gone && !gives(keys, 2)) return true;
  st = execute(db, "DELETE FROM list_items WHERE list_name = ?1", [&](Statement& s) { s.bind(1, list.name); });
  if (!st) return base::Error{st.error()};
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

base::Status add_item_to_list(Connection& db, const std::string& name, const std::string& guid) {
  int64_t now = base::now_ms();
  auto st = execute(db,
                    "UPDATE items SET is_saved = 1, saved_at = COALESCE(saved_at, ?1), updated_at = ?1 "
                    "WHERE guid = ?2 AND is_saved = 0",
                    [&](Statement& s) {
                      s.bind(1, now);
                      s.bind(2, guid);
                    });
  if (!st) return st;
  st = execute(db, "INSERT OR IGNORE INTO list_items(list_name, guid) VALUES (?1, ?2)", [&](Statement& s) {
    s.bind(1, name);
    s.bind(2, guid);
  });
  if (!st) return st;
  return touch_list(db, name);
}

base::Status remove_item_from_list(Connection& db, const std::string& name, const std::string& guid) {
  auto st = execute(db, "DELETE FROM list_items WHERE list_name = ?1 AND guid = ?2", [&](Statement& s) {
    s.bind(1, name);
    s.bind(2, guid);
  });
  if (!st) return st;
  return touch_list(db, name);
}

base::Status soft_delete_list(Connection& db, const std::string& name) {
  int64_t now = base::now_ms();
  auto st = execute(db, "UPDATE lists SET deleted_at = ?1, updated_at = ?1 WHERE name = ?2", [&](Statement& s) {
    s.bind(1, now);
    s.bind(2, name);
  });
  if (!st) return st;
  return execute(db, "DELETE FROM list_items WHERE list_name = ?1", [&](Statement& s) { s.bind(1, name); });
}

std::optional<std::string> read_setting(Connection& db, const std::string& key) {
  auto value = detail::read_first<std::string>(
      db, "SELECT value FROM settings WHERE key = ?1", [&](Statement& s) { s.bind(1, key); },
      [](RowReader& r) { return r.text(0); });
  if (!value) return std::nullopt;
  return std::move(*value);
}

base::Status write_setting(Connection& db, const std::string& key, const std::string& value) {
  return execute(db,
                 "INSERT INTO settings(key, value) VALUES (?1, ?2) "
                 "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                 [&](Statement& s) {
                   s.bind(1, key);
                   s.bind(2, value);
                 });
}

base::Status purge_items(Connection& db) {
  int64_t now = base::now_ms();
  auto st = execute(db,
                    "UPDATE items SET deleted_at = ?2, content = '', summary = '', image_url = NULL "
                    "WHERE deleted_at IS NULL AND is_read = 1 AND is_saved = 0 AND published < ?1 "
                    "AND guid NOT IN (SELECT guid FROM list_items)",
                    [&](Statement& s) {
                      s.bind(1, now - kPurgeAfterMs);
                      s.bind(2, now);
                    });
  if (!st) return st;
  return execute(db, "DELETE FROM items WHERE deleted_at IS NOT NULL AND deleted_at < ?1 AND is_saved = 0",
                 [&](Statement& s) { s.bind(1, now - kRemoveAfterMs); });
}

}  // namespace tavlo::store
