#pragma once
// The one connection to the library's SQLite file, and its opening.

#include <string>

#include "base/result.h"

struct sqlite3;

namespace tavlo::store {

// Owns an open sqlite3 handle and closes it when it goes. Move-only.
class Connection {
 public:
  Connection() = default;
  explicit Connection(sqlite3* db) : db_(db) {}
  ~Connection();
  Connection(Connection&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* get() const { return db_; }
  explicit operator bool() const { return db_ != nullptr; }

 private:
  sqlite3* db_ = nullptr;
};

// Opens (creating when missing) the database at `path`, its folders included,
// in WAL mode with every table and index in place. The error text is the
// engine's message; a file that cannot be opened gives
// "unable to open database file: " followed by the path.
base::Result<Connection> open_database(const std::string& path);

}  // namespace tavlo::store
