/*
 * Wraps the SQLite C interface: Statement::prepare takes a prepared statement from the
 * connection's StatementCache when a free one exists, or prepares a new one. The Statement's
 * destructor resets it, clears its binds and hands it back to the cache. Bind calls only record
 * their first failure, which the next step returns. RowReader checks each column's storage class
 * before reading and keeps the first mismatch as its error, so a caller can read a whole row and
 * check once. The transaction helpers run BEGIN IMMEDIATE, COMMIT and ROLLBACK directly, and a
 * test hook sees every statement that ran to completion.
 */
#include "store/statement.h"

#include <atomic>
#include <limits>
#include <utility>

#include "base/utf8.h"

namespace tavlo::store::detail {

namespace {
std::atomic<StatementHook> g_statement_hook{nullptr};

base::Status run_control(Connection& db, const char* sql) {
  if (sqlite3_exec(db.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) return engine_error(db);
  return {};
}
}  // namespace

void set_statement_hook_for_tests(StatementHook hook) { g_statement_hook.store(hook); }

// IMMEDIATE takes the write lock at the start, so a busy database fails here rather than at the
// first write.
base::Status begin_immediate(Connection& db) { return run_control(db, "BEGIN IMMEDIATE"); }

base::Status commit(Connection& db) {
  auto st = run_control(db, "COMMIT");
  // Leaves the connection outside any transaction, so the next begin does not fail because this
  // one is still open.
  if (!st) roll_back(db);
  return st;
}

void roll_back(Connection& db) {
  // Some failures (a full disk, an I/O error) have rolled it back already;
  // the failure that led here is what the caller answers.
  if (!sqlite3_get_autocommit(db.get())) (void)run_control(db, "ROLLBACK");
}

StatementCache::~StatementCache() {
  for (auto& [sql, kept] : kept_) sqlite3_finalize(kept.stmt);
}

sqlite3_stmt* StatementCache::take(std::string_view sql) {
  auto it = kept_.find(sql);
  // A statement already taken gives null, so a nested use of the same SQL prepares its own copy.
  if (it == kept_.end() || it->second.in_use) return nullptr;
  it->second.in_use = true;
  return it->second.stmt;
}

void StatementCache::give_back(std::string_view sql, sqlite3_stmt* stmt) {
  // Neither a failed step nor a bound text may outlive the use.
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  auto [it, added] = kept_.try_emplace(std::string(sql));
  // A second copy of SQL whose kept statement is still taken finds the slot owned by that
  // statement and is finalized, leaving one statement cached per text.
  if (added || it->second.stmt == stmt) {
    it->second = Kept{stmt, false};
  } else {
    sqlite3_finalize(stmt);
  }
}

base::Result<Statement> Statement::prepare(Connection& db, std::string_view sql) {
  StatementCache& cache = db.statements();
  if (sqlite3_stmt* kept = cache.take(sql)) return Statement(db.get(), kept, &cache, sql);
  sqlite3_stmt* stmt = nullptr;
  // PERSISTENT tells the engine the statement will be kept and reused across many calls.
  if (sqlite3_prepare_v3(db.get(), sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                         nullptr) != SQLITE_OK) {
    // On failure stmt is null, and finalizing null does nothing.
    sqlite3_finalize(stmt);
    return engine_error(db);
  }
  return Statement(db.get(), stmt, &cache, sql);
}

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_),
      stmt_(std::exchange(other.stmt_, nullptr)),
      cache_(other.cache_),
      sql_(other.sql_),
      bind_error_(std::move(other.bind_error_)) {}

Statement::~Statement() {
  if (stmt_) cache_->give_back(sql_, stmt_);
}

void Statement::note_bind(int rc) {
  // The first failed bind (a text beyond the engine's limit) fails the step.
  if (rc != SQLITE_OK && !bind_error_) bind_error_ = sqlite3_errmsg(db_);
}

void Statement::bind(int index, std::string_view text) {
  // A null pointer would bind NULL, so an empty view still points somewhere.
  const char* p = text.data() ? text.data() : "";
  // SQLITE_STATIC copies nothing, so the text must stay alive until the statement is stepped;
  // give_back's clearing drops the pointer after use.
  note_bind(sqlite3_bind_text64(stmt_, index, p, text.size(), SQLITE_STATIC, SQLITE_UTF8));
}

void Statement::bind(int index, const std::optional<std::string>& text) {
  if (text)
    bind(index, std::string_view(*text));
  else
    bind_null(index);
}

void Statement::bind(int index, int64_t value) { note_bind(sqlite3_bind_int64(stmt_, index, value)); }

void Statement::bind(int index, const std::optional<int64_t>& value) {
  if (value)
    bind(index, *value);
  else
    bind_null(index);
}

void Statement::bind_null(int index) { note_bind(sqlite3_bind_null(stmt_, index)); }

base::Result<bool> Statement::step() {
  // A failed bind would leave a parameter unset, so the step is refused before it runs.
  if (bind_error_) return base::Error{*bind_error_};
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return base::Error{sqlite3_errmsg(db_)};
}

base::Status Statement::run() {
  for (;;) {
    auto r = step();
    if (!r) return base::Error{r.error()};
    if (!*r) break;
  }
  // The hook runs only after every row was stepped without error, never for a failed run.
  if (auto hook = g_statement_hook.load(std::memory_order_relaxed)) hook(db_, sql_);
  return {};
}

namespace {

const char* class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "an integer";
    case SQLITE_FLOAT: return "a real number";
    case SQLITE_TEXT: return "a text";
    case SQLITE_BLOB: return "a blob";
    default: return "NULL";
  }
}

}  // namespace

bool RowReader::expect(int col, int type, const char* wanted) {
  // After the first error every later read returns an empty value, and the error names only the
  // first bad column.
  if (error_) return false;
  int got = sqlite3_column_type(stmt_, col);
  if (got == type) return true;
  // Reads as, for example, "column title holds NULL where a text is required".
  error_ = std::string("column ") + sqlite3_column_name(stmt_, col) + " holds " + class_name(got) + " where " +
           wanted + " is required";
  return false;
}

std::string_view RowReader::text_view(int col) {
  if (!expect(col, SQLITE_TEXT, "a text")) return {};
  // The view points into the engine's memory, valid only until the statement is stepped or reset.
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  std::string_view s(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(stmt_, col)));
  if (!base::is_valid_utf8(s)) {
    error_ = std::string("column ") + sqlite3_column_name(stmt_, col) + " holds text that is not valid UTF-8";
    return {};
  }
  return s;
}

std::optional<std::string> RowReader::optional_text(int col) {
  // NULL is tested before expect, so it gives none rather than an error.
  if (sqlite3_column_type(stmt_, col) == SQLITE_NULL) return std::nullopt;
  return text(col);
}

std::optional<std::string_view> RowReader::optional_text_view(int col) {
  if (sqlite3_column_type(stmt_, col) == SQLITE_NULL) return std::nullopt;
  return text_view(col);
}

int64_t RowReader::integer(int col) {
  // A mismatched column reads as 0, with the error kept for the caller.
  if (!expect(col, SQLITE_INTEGER, "an integer")) return 0;
  return sqlite3_column_int64(stmt_, col);
}

std::optional<int64_t> RowReader::optional_integer(int col) {
  if (sqlite3_column_type(stmt_, col) == SQLITE_NULL) return std::nullopt;
  return integer(col);
}

}  // namespace tavlo::store::detail
