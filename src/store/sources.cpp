#include "store/sources.h"

#include "base/clock.h"
#include "store/statement.h"

namespace tavlo::store {

using detail::RowReader;
using detail::Statement;

namespace {

#define SOURCE_COLS "SELECT address, title, site_url, kind, repository, folder, muted, updated_at, deleted_at"
#define LIST_COLS "SELECT name, created_at, updated_at, deleted_at"

template <typename Bind>
base::Status execute(Connection& db, const char* sql, Bind&& bind) {
  auto s = Statement::prepare(db, sql);
  if (!s) return base::Error{s.error()};
  bind(*s);
  return s->run();
}

// Runs a query and maps each row with `map`; the first bad row fails it all.
template <typename T, typename Bind, typename Map>
base::Result<std::vector<T>> read_rows(Connection& db, const char* sql, Bind&& bind, Map&& map) {
  auto s = Statement::prepare(db, sql);
  if (!s) return base::Error{s.error()};
  bind(*s);
  std::vector<T> rows;
  for (;;) {
    auto row = s->step();
    if (!row) return base::Error{row.error()};
    if (!*row) return rows;
    RowReader r(*s);
    T value = map(r);
    if (r.error()) return base::Error{*r.error()};
    rows.push_back(std::move(value));
  }
}

void no_params(Statement&) {}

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

}  // namespace

base::Result<std::vector<Source>> load_all_sources(Connection& db) {
  return read_rows<Source>(db, SOURCE_COLS " FROM sources", no_params, source_from_row);
}

base::Result<std::vector<Source>> load_active_sources(Connection& db) {
  return read_rows<Source>(db, SOURCE_COLS " FROM sources WHERE deleted_at IS NULL ORDER BY title COLLATE NOCASE",
                           no_params, source_from_row);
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
  int64_t later = base::now_ms();
  return execute(db, "UPDATE lists SET updated_at = ?1 WHERE name = ?2", [&](Statement& s) {
    s.bind(1, later);
    s.bind(2, name);
  });
}

base::Status remove_item_from_list(Connection& db, const std::string& name, const std::string& guid) {
  auto st = execute(db, "DELETE FROM list_items WHERE list_name = ?1 AND guid = ?2", [&](Statement& s) {
    s.bind(1, name);
    s.bind(2, guid);
  });
  if (!st) return st;
  int64_t now = base::now_ms();
  return execute(db, "UPDATE lists SET updated_at = ?1 WHERE name = ?2", [&](Statement& s) {
    s.bind(1, now);
    s.bind(2, name);
  });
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
  auto s = Statement::prepare(db, "SELECT value FROM settings WHERE key = ?1");
  if (!s) return std::nullopt;
  s->bind(1, key);
  auto row = s->step();
  if (!row || !*row) return std::nullopt;
  RowReader r(*s);
  std::string value = r.text(0);
  if (r.error()) return std::nullopt;
  return value;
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
