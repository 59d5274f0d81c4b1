#pragma once
// A Store on a temporary database and the outside services on a loopback
// fixture server, with every request recorded. Catalogue feed addresses can be
// routed to paths of the server; nothing else leaves 127.0.0.1.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/startup.h"
#include "net/http.h"
#include "net/services_fixture.h"
#include "store/records.h"
#include "store/sources.h"
#include "store/store.h"
#include "support/temp_dir.h"

namespace tavlo::testing {

struct GetCall {
  std::string address;  // as the body asked for it
  std::optional<std::string> accept;
};

class NetFixture : public ::testing::Test {
 protected:
  NetFixture() {
    auto s = app::open_store(dir_.path() / "tavlo.db");
    EXPECT_TRUE(s.ok()) << s.error();
    store_ = *s;
    services_ = net_.services;
    services_.http_get = [this](std::string_view address, std::optional<std::string_view> accept) {
      std::string target(address);
      {
        std::lock_guard lock(mutex_);
        calls_.push_back({target, accept ? std::optional<std::string>(std::string(*accept)) : std::nullopt});
        if (auto it = routes_.find(target); it != routes_.end()) target = it->second;
      }
      if (before_get_) before_get_(target);
      if (!target.starts_with("http://127.0.0.1:")) {
        ADD_FAILURE() << "a request left the loopback server: " << target;
        return net::FetchResult(net::FetchError{std::nullopt, "not a loopback address"});
      }
      return net::http_get_text(target, accept, http_settings_);
    };
  }

  // Requests for `address` go to `path` on the fixture server.
  void route(const std::string& address, const std::string& path) { routes_[address] = net_.url(path); }

  std::vector<GetCall> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  std::string url(std::string_view path) const { return net_.url(path); }
  store::Store& store() { return *store_; }

  void sql(const std::string& statement) {
    std::lock_guard lock(store_->mutex);
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(store_->db.get(), statement.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << (error ? error : "") << " in " << statement;
  }

  // The first column of the first row as text, "NULL" for null, "" without a row.
  std::string value(const std::string& query) {
    std::lock_guard lock(store_->mutex);
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(store_->db.get(), query.c_str(), -1, &st, nullptr), SQLITE_OK) << query;
    std::string out;
    if (sqlite3_step(st) == SQLITE_ROW) {
      if (sqlite3_column_type(st, 0) == SQLITE_NULL) {
        out = "NULL";
      } else {
        const unsigned char* t = sqlite3_column_text(st, 0);
        out.assign(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(st, 0)));
      }
    }
    sqlite3_finalize(st);
    return out;
  }

  void add(const store::Source& source) {
    std::lock_guard lock(store_->mutex);
    ASSERT_TRUE(store::upsert_source(store_->db, source).ok());
  }

  TempDir dir_;
  LoopbackServices net_;
  std::shared_ptr<store::Store> store_;
  net::Services services_;
  // The settings of every request: the program's own unless a test shortens them.
  net::HttpSettings http_settings_;
  // Runs before each request is made (on the requesting thread).
  std::function<void(const std::string& target)> before_get_;

 private:
  mutable std::mutex mutex_;
  std::vector<GetCall> calls_;
  std::map<std::string, std::string> routes_;
};

// An RSS document of `count` articles with guids "{prefix}1".."{prefix}{count}".
inline std::string rss(const std::string& title, int count, const std::string& prefix = "a") {
  std::string out = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel>";
  if (!title.empty()) out += "<title>" + title + "</title>";
  out += "<link>https://site.test/</link>";
  for (int i = 1; i <= count; ++i) {
    std::string n = std::to_string(i);
    out += "<item><title>Article " + n + "</title><link>https://site.test/" + prefix + n + "</link><guid>" + prefix +
           n + "</guid><description>Text " + n + "</description><pubDate>Mon, 01 Jan 2024 00:00:00 GMT</pubDate></item>";
  }
  out += "</channel></rss>";
  return out;
}

inline store::Source web_source(std::string address, std::string title) {
  store::Source s;
  s.address = std::move(address);
  s.title = std::move(title);
  s.kind = "web";
  s.updatedAt = 1;
  return s;
}

}  // namespace tavlo::testing
