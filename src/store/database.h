#pragma once
// The one connection to the library's SQLite file, and its opening.

#include <memory>
#include <string>

#include "base/result.h"

struct sqlite3;

namespace tavlo::store {

namespace detail {
class StatementCache;
}

// Owns an open sqlite3 handle, with the statements prepared on it, and
// closes it when it goes. Move-only.
class Connection {
 public:
  Connection();
  explicit Connection(sqlite3* db);
  ~Connection();
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* get() const { return db_; }
  explicit operator bool() const { return db_ != nullptr; }
  detail::StatementCache& statements();

 private:
  void close();

  sqlite3* db_ = nullptr;
  std::unique_ptr<detail::StatementCache> statements_;
};

// Opens (creating when missing) the database at `path`, its folders included,
// in WAL mode with every table and index in place. The error text is the
// engine's message; a file that cannot be opened gives
// "unable to open database file: " followed by the path.
base::Result<Connection> open_database(const std::string& path);

// A second connection to the database file at `path`, read-only, for one
// consistent read (a read transaction) while the Store's connection goes on
// writing: in WAL mode neither waits for the other.
base::Result<Connection> open_reader(const std::string& path);

}  // namespace tavlo::store
