#include "store/revisions.h"

#include <algorithm>
#include <limits>
#include <string_view>

#include "base/clock.h"
#include "json/writer.h"
#include "store/columns.h"
#include "store/item_queries.h"
#include "store/items.h"
#include "store/serialise.h"
#include "store/snapshot.h"
#include "store/sources.h"
#include "store/statement.h"

namespace tavlo::store {

namespace {

using detail::RowReader;
using detail::Statement;

// One row per article, source table or list table: the revision of its last
// change. A revision is the time of the change in milliseconds since the
// epoch, or one more than the revision before it when the clock gives no
// more, so that a window can ask for what changed since it asked for its
// snapshot without asking for a revision first. The log keeps no index by
// revision: a trigger runs for every row a statement writes (Mark all read's
// 25,000), and a reading scans the log, which holds at most one row per
// article.
constexpr std::string_view kLog = R"sql(
CREATE TEMP TABLE IF NOT EXISTS tavlo_item_changes (guid TEXT PRIMARY KEY, revision INTEGER NOT NULL) WITHOUT ROWID;
CREATE TEMP TABLE IF NOT EXISTS tavlo_table_changes (name TEXT PRIMARY KEY, revision INTEGER NOT NULL) WITHOUT ROWID;
CREATE TEMP TABLE IF NOT EXISTS tavlo_refresh (since INTEGER NOT NULL, done INTEGER NOT NULL,
                                               total INTEGER NOT NULL, running INTEGER NOT NULL);
)sql";

// The revision of the connection, kept beside the engine rather than in a
// table of the log, so that logging a change is one statement: the trigger's
// upsert, which moves it on as it writes. It only grows: a change rolled back
// leaves a revision unused, never one given twice.
struct Revision {
  int64_t n = 0;
};

// tavlo_revision(1) moves the revision on and answers it; tavlo_revision(0)
// answers it as it stands.
void revision_function(sqlite3_context* context, int, sqlite3_value** args) {
  auto* revision = static_cast<Revision*>(sqlite3_user_data(context));
  if (sqlite3_value_int64(args[0]) != 0)
    revision->n = std::max(base::now_ms(), std::min(revision->n, std::numeric_limits<int64_t>::max() - 1) + 1);
  sqlite3_result_int64(context, revision->n);
}

base::Status start_revision(Connection& db) {
  // Only the connection's own statements and TEMP triggers may call it, not
  // a trigger or view that came with the file.
  int rc = sqlite3_create_function_v2(
      db.get(), "tavlo_revision", 1, SQLITE_UTF8 | SQLITE_DIRECTONLY, new Revision, revision_function, nullptr,
      nullptr, [](void* revision) { delete static_cast<Revision*>(revision); });
  if (rc != SQLITE_OK) return base::Error{sqlite3_errmsg(db.get())};
  return {};
}

std::string trigger(std::string_view name, std::string_view event, std::string_view table, std::string_view body) {
  std::string out = "CREATE TEMP TRIGGER IF NOT EXISTS ";
  for (std::string_view part : {name, std::string_view(" AFTER "), event, std::string_view(" ON main."), table,
                                std::string_view(" BEGIN "), body, std::string_view(" END;\n")})
    out += part;
  return out;
}

// The row of `key` in `log` (under its primary key `column`) takes the next
// revision when `only` holds. An upsert rather than OR REPLACE: the conflict
// rule of the statement that fires a trigger overrides the trigger's own (an
// INSERT OR IGNORE into list_items would keep the old row), but not its DO
// UPDATE. The WHERE is also the parser's: an upsert's SELECT needs one.
std::string log_row(std::string_view log, std::string_view column, std::string_view key,
                    std::string_view only = "true") {
  std::string out = "INSERT INTO ";
  for (std::string_view part : {log, std::string_view(" SELECT "), key,
                                std::string_view(", tavlo_revision(1) WHERE "), only, std::string_view(" ON CONFLICT("),
                                column, std::string_view(") DO UPDATE SET revision = excluded.revision;")})
    out += part;
  return out;
}

std::string item_triggers() {
  return trigger("tavlo_item_added", "INSERT", "items", log_row("tavlo_item_changes", "guid", "NEW.guid")) +
         trigger("tavlo_item_changed", "UPDATE", "items", log_row("tavlo_item_changes", "guid", "NEW.guid")) +
         // An article whose guid itself changed is gone under the old one.
         trigger("tavlo_item_renamed", "UPDATE OF guid", "items",
                 log_row("tavlo_item_changes", "guid", "OLD.guid", "OLD.guid IS NOT NEW.guid")) +
         trigger("tavlo_item_removed", "DELETE", "items", log_row("tavlo_item_changes", "guid", "OLD.guid"));
}

// The same three triggers for each of the tables whose rows the window
// takes whole, under the name it takes them by.
std::string table_triggers(std::string_view table, std::string_view name) {
  std::string key = "'";
  key += name;
  key += "'";
  const std::string body = log_row("tavlo_table_changes", "name", key);
  std::string out;
  for (std::string_view event : {"INSERT", "UPDATE", "DELETE"})
    out += trigger("tavlo_" + std::string(table) + "_" + std::string(event), event, table, body);
  return out;
}

base::Status exec(Connection& db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK) return {};
  std::string text = error ? error : sqlite3_errmsg(db.get());
  sqlite3_free(error);
  return base::Error{std::move(text)};
}

base::Result<int64_t> integer(Connection& db, std::string_view sql, int64_t bound = 0) {
  auto s = Statement::prepare(db, sql);
  if (!s) return base::Error{s.error()};
  if (sql.find("?1") != std::string_view::npos) s->bind(1, bound);
  auto row = s->step();
  if (!row) return base::Error{row.error()};
  if (!*row) return int64_t{0};
  RowReader r(*s);
  return r.integer(0);
}

constexpr auto kChangedListed = detail::concat(
    "SELECT ", detail::kListedColumns,
    " FROM items WHERE deleted_at IS NULL AND guid IN (SELECT guid FROM temp.tavlo_item_changes WHERE revision > ?1)"
    " ORDER BY published DESC, rowid DESC");
constexpr std::string_view kGone =
    "SELECT c.guid FROM temp.tavlo_item_changes AS c WHERE c.revision > ?1 AND NOT EXISTS "
    "(SELECT 1 FROM main.items AS i WHERE i.guid = c.guid AND i.deleted_at IS NULL)";

}  // namespace

base::Result<int64_t> track_changes(Connection& db) {
  // The log's tables and its revision start together, once per connection:
  // the revision must not start again under triggers that are running.
  auto started = integer(db, "SELECT count(*) FROM temp.sqlite_master WHERE name = 'tavlo_item_changes'");
  if (!started) return base::Error{started.error()};
  if (*started == 0) {
    if (auto st = start_revision(db); !st) return base::Error{st.error()};
  }
  std::string sql(kLog);
  sql += item_triggers();
  sql += table_triggers("sources", "sources");
  sql += table_triggers("lists", "lists");
  sql += table_triggers("list_items", "lists");
  sql += table_triggers("settings", "settings");
  if (auto st = exec(db, sql); !st) return base::Error{st.error()};
  return integer(db, "SELECT tavlo_revision(0)");
}

base::Status begin_refresh_log(Connection& db, int64_t total) {
  auto revision = track_changes(db);
  if (!revision) return base::Error{revision.error()};
  auto s = Statement::prepare(db, "DELETE FROM temp.tavlo_refresh");
  if (!s) return base::Error{s.error()};
  if (auto done = s->step(); !done) return base::Error{done.error()};
  auto add = Statement::prepare(db, "INSERT INTO temp.tavlo_refresh VALUES (?1, 0, ?2, 1)");
  if (!add) return base::Error{add.error()};
  add->bind(1, *revision);
  add->bind(2, total);
  if (auto done = add->step(); !done) return base::Error{done.error()};
  return {};
}

namespace {
base::Status run(Connection& db, std::string_view sql) {
  auto s = Statement::prepare(db, sql);
  if (!s) return base::Error{s.error()};
  if (auto done = s->step(); !done) return base::Error{done.error()};
  return {};
}
}  // namespace

base::Status count_refreshed(Connection& db) {
  return run(db, "UPDATE temp.tavlo_refresh SET done = min(done + 1, total)");
}

base::Status end_refresh_log(Connection& db) { return run(db, "UPDATE temp.tavlo_refresh SET running = 0"); }

base::Result<std::string> changes_json(Connection& db, std::optional<int64_t> asked) {
  auto revision = track_changes(db);
  if (!revision) return base::Error{revision.error()};
  struct Refresh {
    int64_t since, done, total;
    bool running;
  };
  std::optional<Refresh> refresh;
  {
    auto s = Statement::prepare(db, "SELECT since, done, total, running FROM temp.tavlo_refresh");
    if (!s) return base::Error{s.error()};
    auto row = s->step();
    if (!row) return base::Error{row.error()};
    if (*row) {
      RowReader r(*s);
      refresh = Refresh{r.integer(0), r.integer(1), r.integer(2), r.flag(3)};
    }
  }
  const int64_t since = asked ? *asked : refresh ? refresh->since : *revision;
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.member("revision", *revision);

  auto items = detail::read_rows<Item>(
      db, kChangedListed, [&](Statement& s) { s.bind(1, since); },
      [](RowReader& r) { return detail::record_from_row<kItemFields>(r); });
  if (!items) return base::Error{items.error()};
  w.key("items");
  w.begin_array();
  for (const Item& item : *items) serialise_item(w, item);
  w.end_array();

  auto gone = detail::read_rows<std::string>(
      db, kGone, [&](Statement& s) { s.bind(1, since); }, [](RowReader& r) { return std::string(r.text_view(0)); });
  if (!gone) return base::Error{gone.error()};
  w.key("gone");
  w.begin_array();
  for (const std::string& guid : *gone) w.string(guid);
  w.end_array();

  auto changed = [&](std::string_view name) -> base::Result<bool> {
    auto s = Statement::prepare(db, "SELECT revision > ?1 FROM temp.tavlo_table_changes WHERE name = ?2");
    if (!s) return base::Error{s.error()};
    s->bind(1, since);
    s->bind(2, name);
    auto row = s->step();
    if (!row) return base::Error{row.error()};
    if (!*row) return false;
    RowReader r(*s);
    return r.flag(0);
  };
  // A table the window takes whole: all its rows when any changed, else null.
  auto whole = [&](std::string_view name, auto load, auto write) -> base::Status {
    auto was = changed(name);
    if (!was) return base::Error{was.error()};
    w.key(name);
    if (!*was) {
      w.null();
      return {};
    }
    auto rows = load(db);
    if (!rows) return base::Error{rows.error()};
    w.begin_array();
    for (const auto& row : *rows) write(row);
    w.end_array();
    return {};
  };
  auto sources = whole("sources", load_active_sources_with_errors,
                       [&](const auto& row) { serialise_snapshot_source(w, row.first, row.second); });
  if (!sources) return base::Error{sources.error()};
  auto lists = whole("lists", load_active_lists, [&](const ReadingList& list) { serialise_reading_list(w, list); });
  if (!lists) return base::Error{lists.error()};
  w.member("syncFolder", read_setting(db, "syncFolder"));
  auto last = read_setting(db, "lastSync");
  w.member("lastSync", last ? parse_last_sync(*last) : std::nullopt);
  w.key("refresh");
  if (refresh) {
    w.begin_object();
    w.member("since", refresh->since);
    w.member("done", refresh->done);
    w.member("total", refresh->total);
    w.member("running", refresh->running);
    w.end_object();
  } else {
    w.null();
  }
  w.end_object();
  return out;
}

}  // namespace tavlo::store
