#include "store/database.h"

#include <sqlite3.h>

#include <filesystem>
#include <utility>

#include "base/utf8.h"
#include "store/statement.h"

namespace tavlo::store {

Connection::Connection() = default;
Connection::Connection(sqlite3* db) : db_(db) {}
Connection::~Connection() { close(); }

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), statements_(std::move(other.statements_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    statements_ = std::move(other.statements_);
  }
  return *this;
}

detail::StatementCache& Connection::statements() {
  if (!statements_) statements_ = std::make_unique<detail::StatementCache>();
  return *statements_;
}

void Connection::close() {
  // Its statements go before the handle.
  statements_.reset();
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

namespace {

// Every statement has IF NOT EXISTS: on an existing file the batch changes
// nothing, except that a file made before the last two indexes gets them.
// Those hold only the rows that the purge's two statements can touch, so the
// purge that ends every refresh reads those rows and not the whole table.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS sources (
  address    TEXT PRIMARY KEY,
  title      TEXT NOT NULL,
  site_url   TEXT,
  kind       TEXT NOT NULL DEFAULT 'web',
  repository TEXT,
  folder     TEXT,
  muted      INTEGER NOT NULL DEFAULT 0,
  last_error TEXT,
  updated_at INTEGER NOT NULL DEFAULT 0,
  deleted_at INTEGER
);
CREATE TABLE IF NOT EXISTS items (
  guid            TEXT PRIMARY KEY,
  title           TEXT NOT NULL,
  summary         TEXT NOT NULL DEFAULT '',
  content         TEXT NOT NULL DEFAULT '',
  author          TEXT NOT NULL DEFAULT '',
  link            TEXT,
  image_url       TEXT,
  published       INTEGER NOT NULL,
  is_read         INTEGER NOT NULL DEFAULT 0,
  is_saved        INTEGER NOT NULL DEFAULT 0,
  saved_at        INTEGER,
  note            TEXT,
  doi             TEXT,
  pmid            TEXT,
  journal         TEXT,
  pdf_url         TEXT,
  citation_count  INTEGER NOT NULL DEFAULT 0,
  is_open_access  INTEGER NOT NULL DEFAULT 0,
  source_address  TEXT NOT NULL,
  source_title    TEXT NOT NULL DEFAULT '',
  source_icon_url TEXT,
  is_paper        INTEGER NOT NULL DEFAULT 0,
  updated_at      INTEGER NOT NULL DEFAULT 0,
  deleted_at      INTEGER
);
CREATE INDEX IF NOT EXISTS items_by_source ON items(source_address);
CREATE INDEX IF NOT EXISTS items_by_published ON items(published DESC);
CREATE INDEX IF NOT EXISTS items_by_pmid ON items(pmid);
CREATE TABLE IF NOT EXISTS lists (
  name       TEXT PRIMARY KEY,
  created_at INTEGER NOT NULL DEFAULT 0,
  updated_at INTEGER NOT NULL DEFAULT 0,
  deleted_at INTEGER
);
CREATE TABLE IF NOT EXISTS list_items (
  list_name TEXT NOT NULL,
  guid      TEXT NOT NULL,
  PRIMARY KEY (list_name, guid)
);
CREATE TABLE IF NOT EXISTS settings (
  key   TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS items_purgeable ON items(published)
  WHERE deleted_at IS NULL AND is_read = 1 AND is_saved = 0;
CREATE INDEX IF NOT EXISTS items_removable ON items(deleted_at)
  WHERE deleted_at IS NOT NULL AND is_saved = 0;
)sql";

// text_length(x): the number of characters of a text over its whole byte
// length. The engine's own length() stops at the first NUL, and a feed may
// deliver one, which would make a long stored text look short.
void text_length(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  size_t n = static_cast<size_t>(sqlite3_value_bytes(argv[0]));
  sqlite3_result_int64(ctx, p ? static_cast<sqlite3_int64>(base::count_scalars(std::string_view(p, n))) : 0);
}

}  // namespace

base::Result<Connection> open_database(const std::string& path) {
  // A folder that cannot be made shows up as the open's own error.
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
  }

  sqlite3* raw = nullptr;
  // The Store's mutex serialises every use, so the engine's own is left out.
  int rc = sqlite3_open_v2(path.c_str(), &raw,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  Connection db(raw);
  if (rc != SQLITE_OK) {
    std::string message = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    return base::Error{message + ": " + path};
  }
  sqlite3_busy_timeout(db.get(), 5000);
  sqlite3_create_function_v2(db.get(), "text_length", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                             nullptr, text_length, nullptr, nullptr, nullptr);

  // A file system without WAL support keeps the previous journal mode.
  sqlite3_exec(db.get(), "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
  // In WAL mode every commit stays atomic without waiting for the disk; a
  // power cut may lose the last commits, never the file's consistency.
  sqlite3_exec(db.get(), "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
  // No memory map of the file: a file cut short under a map (a full disk, a
  // network share, another program) ends the process with SIGBUS, which no
  // handler can turn back into an error of the statement that read it.
  // Without one, every command gets the engine's error text.
  sqlite3_exec(db.get(), "PRAGMA mmap_size = 0", nullptr, nullptr, nullptr);

  if (sqlite3_exec(db.get(), kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
    std::string message = sqlite3_errmsg(db.get());
    return base::Error{message};  // `db` closes on the way out
  }
  return db;
}

base::Result<Connection> open_reader(const std::string& path) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  Connection db(raw);
  if (rc != SQLITE_OK) {
    std::string message = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    return base::Error{message + ": " + path};
  }
  sqlite3_busy_timeout(db.get(), 5000);
  sqlite3_exec(db.get(), "PRAGMA mmap_size = 0", nullptr, nullptr, nullptr);
  return db;
}

}  // namespace tavlo::store
