#pragma once
// Internal to src/store: one prepared statement, finalised when it goes, and
// the column readers that turn a row into record fields.

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "store/database.h"

namespace tavlo::store::detail {

// The statements a connection has prepared, each kept for its next use
// (reset, its values unbound): the engine's parse of a statement costs about
// as much as the commit of a small write. Keyed by the constant SQL text.
class StatementCache {
 public:
  StatementCache() = default;
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;
  ~StatementCache();

  // The kept statement for `sql`, now in use, or nullptr when there is none
  // free (a nested use of the same text prepares one of its own).
  sqlite3_stmt* take(std::string_view sql);
  // Keeps `stmt`, prepared from `sql`, for the next use, unless one is kept
  // already (then it is finalised).
  void give_back(std::string_view sql, sqlite3_stmt* stmt);

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  struct Kept {
    sqlite3_stmt* stmt = nullptr;
    bool in_use = false;
  };
  std::unordered_map<std::string, Kept, Hash, std::equal_to<>> kept_;
};

class Statement {
 public:
  // Prepares `sql` (a constant text with ?N parameters) on `db`.
  static base::Result<Statement> prepare(Connection& db, std::string_view sql);

  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  // Hands the statement back to its connection's cache.
  ~Statement();

  // Texts are bound with their byte length: they may hold NUL.
  void bind(int index, std::string_view text);
  void bind(int index, const std::string& text) { bind(index, std::string_view(text)); }
  void bind(int index, const std::optional<std::string>& text);
  void bind(int index, int64_t value);
  void bind(int index, const std::optional<int64_t>& value);
  void bind(int index, bool flag) { bind(index, int64_t{flag ? 1 : 0}); }
  void bind_null(int index);

  // One step: true when it gave a row, false when the statement is done.
  base::Result<bool> step();
  // Steps to the end (for statements that give no rows).
  base::Status run();

  sqlite3_stmt* get() const { return stmt_; }

 private:
  Statement(sqlite3* db, sqlite3_stmt* stmt, StatementCache* cache, std::string_view sql)
      : db_(db), stmt_(stmt), cache_(cache), sql_(sql) {}
  void note_bind(int rc);

  sqlite3* db_;
  sqlite3_stmt* stmt_;
  StatementCache* cache_;
  std::string_view sql_;
  std::optional<std::string> bind_error_;
};

// Reads the columns of the current row by position. The first bad value is
// kept in `error` (naming the column); later reads then give defaults.
class RowReader {
 public:
  explicit RowReader(const Statement& s) : stmt_(s.get()) {}

  std::string text(int col) { return std::string(text_view(col)); }
  std::optional<std::string> optional_text(int col);
  // The same, without a copy: valid until the next step.
  std::string_view text_view(int col);
  std::optional<std::string_view> optional_text_view(int col);
  int64_t integer(int col);
  std::optional<int64_t> optional_integer(int col);
  bool flag(int col) { return integer(col) != 0; }

  const std::optional<std::string>& error() const { return error_; }

 private:
  bool expect(int col, int type, const char* wanted);

  sqlite3_stmt* stmt_;
  std::optional<std::string> error_;
};

// The engine's message for the connection's last failure.
inline base::Error engine_error(Connection& db) { return base::Error{sqlite3_errmsg(db.get())}; }

// Called after each statement that ran to its end, on the thread that ran
// it, so that tests can look at the database from beside an operation
// between two of its statements. nullptr: none.
using StatementHook = void (*)(sqlite3* db, std::string_view sql);
void set_statement_hook_for_tests(StatementHook hook);

// The steps of a transaction. BEGIN IMMEDIATE takes the file's write lock at
// once (waiting the busy time-out for another process), so that a transaction
// never fails half-way for want of it. A commit that fails is rolled back.
base::Status begin_immediate(Connection& db);
base::Status commit(Connection& db);
void roll_back(Connection& db);

// Runs `body` (giving a Status or a Result) as one transaction: nothing that
// reads the file beside it (another connection, another process) sees part
// of it, and a failure undoes all of it and is answered with its own text.
// Inside a transaction already open, `body` is part of that one.
template <typename Body>
auto in_transaction(Connection& db, Body&& body) -> decltype(body()) {
  if (!sqlite3_get_autocommit(db.get())) return body();
  if (auto st = begin_immediate(db); !st) return base::Error{st.error()};
  auto result = body();
  if (!result) {
    roll_back(db);
    return result;
  }
  if (auto st = commit(db); !st) return base::Error{st.error()};
  return result;
}

// The stamp of a change: now (always ?1), or the stored updated_at plus one
// when that is not less, so that each change of a record carries a later
// stamp than the one before it, two within one millisecond too (another
// device takes a record only when its stamp is later than its own). The
// largest value stays as it is.
inline constexpr char kLaterStamp[] = "MAX(?1, MIN(updated_at, 9223372036854775806) + 1)";

// For statements that take no parameters.
inline void no_params(Statement&) {}

// One statement with its parameters bound by `bind`, run to the end.
template <typename Bind>
base::Status execute(Connection& db, std::string_view sql, Bind&& bind) {
  auto s = Statement::prepare(db, sql);
  if (!s) return base::Error{s.error()};
  bind(*s);
  return s->run();
}

// Runs a query and maps each row with `map`; the first bad row fails it all.
template <typename T, typename Bind, typename Map>
base::Result<std::vector<T>> read_rows(Connection& db, std::string_view sql, Bind&& bind, Map&& map) {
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

// The first row of a query mapped with `map`, or nothing when it gives none.
template <typename T, typename Bind, typename Map>
base::Result<std::optional<T>> read_first(Connection& db, std::string_view sql, Bind&& bind, Map&& map) {
  auto s = Statement::prepare(db, sql);
  if (!s) return base::Error{s.error()};
  bind(*s);
  auto row = s->step();
  if (!row) return base::Error{row.error()};
  if (!*row) return std::optional<T>{};
  RowReader r(*s);
  T value = map(r);
  if (r.error()) return base::Error{*r.error()};
  return std::optional<T>(std::move(value));
}

}  // namespace tavlo::store::detail
