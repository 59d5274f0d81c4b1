#pragma once
// A fresh database per test, with raw SQL helpers for setting up rows the
// statements under test would never write.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "store/database.h"
#include "store/records.h"
#include "store/serialise.h"
#include "support/temp_dir.h"

namespace tavlo::store::testing {

class DbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_database(dir.file("tavlo.db"));
    ASSERT_TRUE(opened) << opened.error();
    db = std::move(*opened);
  }

  void exec(const std::string& sql) {
    char* err = nullptr;
    ASSERT_EQ(sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  }

  // The first column of the first row as text ("~" for NULL, "" for no row).
  std::string scalar(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sqlite3_errmsg(db.get());
    std::string out;
    if (sqlite3_step(s) == SQLITE_ROW) {
      const unsigned char* t = sqlite3_column_text(s, 0);
      out = t ? std::string(reinterpret_cast<const char*>(t), sqlite3_column_bytes(s, 0)) : "~";
    }
    sqlite3_finalize(s);
    return out;
  }

  tavlo::testing::TempDir dir;
  Connection db;
};

inline Item make_item(const std::string& guid, int64_t published = 1000, const std::string& source = "src") {
  Item i;
  i.guid = guid;
  i.title = "Title " + guid;
  i.summary = "Summary";
  i.content = "Content";
  i.published = published;
  i.sourceAddress = source;
  i.sourceTitle = "Source";
  i.updatedAt = 1;
  return i;
}

inline std::string json_of(const Item& i) {
  std::string out;
  serialise_item(out, i);
  return out;
}

}  // namespace tavlo::store::testing
