// The refresh body against a loopback fixture server: order and width of the
// fetches, a dripping source, an article from two sources, failing sources
// and their last errors, the count, the purge boundaries, a source deleted
// while it is fetched, and a database refusal.

#include "lib/refresh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "lib/dispatcher.h"
#include "lib/library.h"
#include "net_fixture.h"
#include "store/items.h"

namespace tavlo::app {
namespace {

using namespace std::chrono_literals;
using testing::respond;
using testing::rss;
using testing::web_source;

constexpr int64_t kNow = 1'800'000'000'000;
constexpr int64_t kDay30 = 2'592'000'000;
constexpr int64_t kDay400 = 34'560'000'000;

// Waits until `done` holds, up to a bound far beyond any healthy run; false
// when it never did.
template <typename Done>
bool eventually(Done done) {
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class Refresh : public testing::NetFixture {
 protected:
  int items_of(const std::string& address) {
    return std::stoi(value("SELECT count(*) FROM items WHERE source_address = '" + address + "'"));
  }
};

TEST_F(Refresh, NoSourcesAnswersZeroAndStillPurges) {
  base::FakeClock clock(kNow);
  store::Item old;
  old.guid = "old";
  old.sourceAddress = "https://gone.test/feed";
  old.published = kNow - kDay30 - 1;
  {
    std::lock_guard lock(store().mutex);
    ASSERT_TRUE(store::upsert_item(store().db, old).ok());
  }
  sql("UPDATE items SET is_read = 1");
  auto count = refresh(store(), services_);
  ASSERT_TRUE(count.ok()) << count.error();
  EXPECT_EQ(*count, 0u);
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(value("SELECT deleted_at FROM items WHERE guid = 'old'"), std::to_string(kNow));
}

// Thirteen sources: fetched in title order (ASCII case ignored), at most six
// at once, each of the later ones as soon as an earlier fetch has ended
// rather than after a whole group of six.
TEST_F(Refresh, AtMostSixAtOnceInTitleOrder) {
  std::vector<std::string> titles;
  for (int i = 0; i < 13; ++i) {
    // Mixed case so that a case-sensitive order would differ.
    std::string t = std::string(1, static_cast<char>((i % 2 ? 'a' : 'A') + i)) + "-source";
    titles.push_back(t);
    std::string path = "/s" + std::to_string(i) + ".xml";
    net_.server.on(path, respond(200, rss(t, 2, "s" + std::to_string(i) + "-")).delayed(20ms));
    add(web_source(url(path), t));
  }
  std::atomic<int> in_flight{0};
  std::atomic<int> most{0};
  std::mutex m;
  std::map<std::string, int> ended_at_start;  // address: the number of fetches ended before it started
  std::atomic<int> ended{0};
  services_.http_get = [&, inner = services_.http_get](std::string_view a, std::optional<std::string_view> acc) {
    {
      std::lock_guard lock(m);
      ended_at_start.emplace(std::string(a), ended.load());
    }
    int now = ++in_flight;
    for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    auto r = inner(a, acc);
    --in_flight;
    ++ended;
    return r;
  };

  auto count = refresh(store(), services_);
  ASSERT_TRUE(count.ok()) << count.error();
  EXPECT_EQ(*count, 26u);
  EXPECT_LE(most.load(), 6);
  ASSERT_EQ(ended_at_start.size(), 13u);

  std::vector<std::string> by_title;  // the addresses in the expected order
  std::vector<int> order(13);
  for (int i = 0; i < 13; ++i) order[static_cast<size_t>(i)] = i;
  std::sort(order.begin(), order.end(), [&](int x, int y) {
    std::string a = titles[static_cast<size_t>(x)], b = titles[static_cast<size_t>(y)];
    for (auto* s : {&a, &b})
      for (char& c : *s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return a < b;
  });
  for (int i : order) by_title.push_back(url("/s" + std::to_string(i) + ".xml"));

  // The p-th source in title order starts only once p - 5 fetches have
  // ended: six at once, in that order. Those started before any fetch ended
  // are among the first six.
  for (size_t p = 0; p < by_title.size(); ++p) {
    const int before = ended_at_start.at(by_title[p]);
    EXPECT_GE(before, static_cast<int>(p) - 5) << "source " << p << " in title order";
    if (p >= 6) {
      EXPECT_GE(before, 1) << "source " << p << " in title order";
    }
  }
}

// A source that drips a byte at a time sits first in the list: the others
// are fetched and stored while it is still being read, and it ends on its
// own with its error.
TEST_F(Refresh, ADrippingSourceHoldsOnlyItsOwnPlace) {
  http_settings_.low_speed_window = 300ms;
  http_settings_.low_speed_bytes = 100;
  http_settings_.deadline = 3000ms;
  net_.server.on("/drip.xml", testing::respond_head(200).then_dripping("<", 50ms));
  add(web_source(url("/drip.xml"), "A drip"));
  for (int i = 0; i < 12; ++i) {
    std::string path = "/h" + std::to_string(i) + ".xml";
    net_.server.on(path, respond(200, rss("H", 2, "h" + std::to_string(i) + "-")));
    add(web_source(url(path), "Healthy " + std::to_string(100 + i)));
  }
  const std::string drip = url("/drip.xml");
  std::atomic<bool> others_first{false};
  before_get_ = [&](const std::string& target) {
    // The drip's fetch goes on only once every healthy source is stored; with
    // sources held in groups behind it this would never come.
    if (target != drip) return;
    others_first = eventually([&] { return value("SELECT count(*) FROM items WHERE guid LIKE 'h%'") == "24"; });
  };
  auto count = refresh(store(), services_);
  ASSERT_TRUE(count.ok()) << count.error();
  EXPECT_TRUE(others_first.load());
  EXPECT_EQ(*count, 24u);
  EXPECT_EQ(value("SELECT last_error FROM sources WHERE title = 'A drip'"),
            "could not read the response: the server sent less than 100 bytes in 300 ms");
  EXPECT_EQ(value("SELECT count(*) FROM sources WHERE last_error IS NOT NULL"), "1");
}

// The same article from two sources: whichever answers first, the copy of
// the source later in the list is the one whose texts stay, as when the
// results were written in list order.
TEST_F(Refresh, TheLaterSourcesCopyOfASharedArticleStays) {
  auto feed_with = [](const std::string& title) {
    return "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>F</title><item><title>" + title +
           "</title><guid>shared</guid><description>" + title + " text</description></item></channel></rss>";
  };
  for (bool earlier_answers_first : {true, false}) {
    sql("DELETE FROM items");
    sql("DELETE FROM sources");
    net_.server.on("/first.xml", respond(200, feed_with("From the first")));
    net_.server.on("/second.xml", respond(200, feed_with("From the second")));
    add(web_source(url("/first.xml"), "First"));
    add(web_source(url("/second.xml"), "Second"));
    // One of the two waits until the other's copy is stored.
    const std::string held = url(earlier_answers_first ? "/second.xml" : "/first.xml");
    before_get_ = [&](const std::string& target) {
      if (target == held) {
        ASSERT_TRUE(eventually([&] { return value("SELECT count(*) FROM items") == "1"; }));
      }
    };
    auto count = refresh(store(), services_);
    ASSERT_TRUE(count.ok()) << count.error();
    EXPECT_EQ(*count, 2u);  // both delivered it
    EXPECT_EQ(value("SELECT title || '|' || summary FROM items WHERE guid = 'shared'"),
              "From the second|From the second text")
        << earlier_answers_first;
    EXPECT_EQ(value("SELECT count(*) FROM sources WHERE last_error IS NOT NULL"), "0");
  }
}

TEST_F(Refresh, FailingSourceKeepsItsArticlesAndRecordsTheError) {
  net_.server.on("/flaky.xml", {respond(200, rss("Flaky", 3)), respond(500, "down"), respond(200, rss("Flaky", 3))});
  net_.server.on("/good.xml", respond(200, rss("Good", 2, "g")));
  add(web_source(url("/flaky.xml"), "Flaky"));
  store::Source muted = web_source(url("/good.xml"), "Good");
  muted.muted = true;  // fetched like any other
  add(muted);

  auto first = refresh(store(), services_);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(*first, 5u);
  EXPECT_EQ(items_of(url("/flaky.xml")), 3);
  EXPECT_EQ(items_of(url("/good.xml")), 2);
  EXPECT_EQ(value("SELECT last_error FROM sources WHERE title = 'Flaky'"), "NULL");

  auto second = refresh(store(), services_);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(*second, 2u);  // the already stored articles of Good count again
  EXPECT_EQ(value("SELECT last_error FROM sources WHERE title = 'Flaky'"), "the server answered 500");
  EXPECT_EQ(items_of(url("/flaky.xml")), 3);

  auto third = refresh(store(), services_);
  ASSERT_TRUE(third.ok()) << third.error();
  EXPECT_EQ(*third, 5u);
  EXPECT_EQ(value("SELECT last_error FROM sources WHERE title = 'Flaky'"), "NULL");
}

TEST_F(Refresh, UnreadableFeedIsAnErrorOfItsSource) {
  net_.server.on("/page", respond(200, "<html><body>no feed</body></html>"));
  add(web_source(url("/page"), "Page"));
  auto count = refresh(store(), services_);
  ASSERT_TRUE(count.ok()) << count.error();
  EXPECT_EQ(*count, 0u);
  EXPECT_EQ(value("SELECT last_error FROM sources WHERE title = 'Page'"), "not a feed");
}

// The purge's two age limits, both strict, and who it spares.
TEST_F(Refresh, PurgeBoundaries) {
  base::FakeClock clock(kNow);
  struct Row {
    const char* guid;
    int64_t published;
    bool read, saved, listed;
    std::optional<int64_t> deleted;
    const char* after;  // "live", "emptied" (marked now) or "gone"
  };
  const Row rows[] = {
      {"edge", kNow - kDay30, true, false, false, std::nullopt, "live"},
      {"older", kNow - kDay30 - 1, true, false, false, std::nullopt, "emptied"},
      {"unread", kNow - kDay400 * 2, false, false, false, std::nullopt, "live"},
      {"saved", kNow - kDay400 * 2, true, true, false, std::nullopt, "live"},
      {"listed", kNow - kDay400 * 2, true, false, true, std::nullopt, "live"},
      {"marked-edge", 0, true, false, false, kNow - kDay400, "marked"},
      {"marked-older", 0, true, false, false, kNow - kDay400 - 1, "gone"},
      {"marked-older-saved", 0, true, true, false, kNow - kDay400 - 1, "marked"},
  };
  for (const Row& r : rows) {
    store::Item it;
    it.guid = r.guid;
    it.title = r.guid;
    it.summary = "summary";
    it.content = "<p>content</p>";
    it.imageUrl = "https://site.test/i.png";
    it.sourceAddress = "https://site.test/feed";
    it.published = r.published;
    {
      std::lock_guard lock(store().mutex);
      ASSERT_TRUE(store::upsert_item(store().db, it).ok());
    }
    std::string g = std::string("'") + r.guid + "'";
    sql("UPDATE items SET is_read = " + std::to_string(r.read) + ", is_saved = " + std::to_string(r.saved) +
        ", updated_at = 7 WHERE guid = " + g);
    if (r.deleted) sql("UPDATE items SET deleted_at = " + std::to_string(*r.deleted) + " WHERE guid = " + g);
    if (r.listed) sql("INSERT INTO list_items(list_name, guid) VALUES ('L', " + g + ")");
  }

  auto count = refresh(store(), services_);
  ASSERT_TRUE(count.ok()) << count.error();
  for (const Row& r : rows) {
    std::string g = std::string("'") + r.guid + "'";
    std::string after = r.after;
    if (after == "gone") {
      EXPECT_EQ(value("SELECT count(*) FROM items WHERE guid = " + g), "0") << r.guid;
      continue;
    }
    EXPECT_EQ(value("SELECT updated_at FROM items WHERE guid = " + g), "7") << r.guid;
    if (after == "live") {
      EXPECT_EQ(value("SELECT deleted_at FROM items WHERE guid = " + g), "NULL") << r.guid;
      EXPECT_EQ(value("SELECT content FROM items WHERE guid = " + g), "<p>content</p>") << r.guid;
    } else if (after == "emptied") {
      EXPECT_EQ(value("SELECT deleted_at FROM items WHERE guid = " + g), std::to_string(kNow)) << r.guid;
      EXPECT_EQ(value("SELECT content || '|' || summary FROM items WHERE guid = " + g), "|") << r.guid;
      EXPECT_EQ(value("SELECT image_url FROM items WHERE guid = " + g), "NULL") << r.guid;
    } else {
      EXPECT_EQ(value("SELECT deleted_at FROM items WHERE guid = " + g), std::to_string(*r.deleted)) << r.guid;
    }
  }
}

// A source deleted while its feed is on the way gets nothing stored: its
// articles would otherwise come back without a source.
TEST_F(Refresh, SourceDeletedWhileFetchedGetsNothingStored) {
  net_.server.on("/doomed.xml", respond(200, rss("Doomed", 4, "d")));
  net_.server.on("/kept.xml", respond(200, rss("Kept", 2, "k")));
  add(web_source(url("/doomed.xml"), "Doomed"));
  add(web_source(url("/kept.xml"), "Kept"));
  sql("UPDATE sources SET last_error = 'earlier' WHERE title = 'Doomed'");
  const std::string doomed = url("/doomed.xml");
  before_get_ = [&](const std::string& target) {
    // The Store is free during the fetches: the deletion goes through at once.
    if (target == doomed) {
      ASSERT_TRUE(delete_source(doomed, store()).ok());
    }
  };
  auto count = refresh(store(), services_);
  ASSERT_TRUE(count.ok()) << count.error();
  EXPECT_EQ(*count, 2u);
  EXPECT_EQ(items_of(doomed), 0);
  EXPECT_EQ(items_of(url("/kept.xml")), 2);
  EXPECT_EQ(value("SELECT last_error FROM sources WHERE title = 'Doomed'"), "earlier");
}

// A refusal late in the refresh: what was written before stays, the error
// ends the command and the purge does not run.
TEST_F(Refresh, DatabaseRefusalLateInTheRefreshSkipsThePurge) {
  base::FakeClock clock(kNow);
  for (int i = 0; i < 7; ++i) {
    std::string path = "/c" + std::to_string(i) + ".xml";
    net_.server.on(path, respond(200, rss("C", 1, "c" + std::to_string(i) + "-")));
    add(web_source(url(path), "Source " + std::to_string(i)));
  }
  store::Item old;
  old.guid = "old";
  old.sourceAddress = "https://gone.test/feed";
  old.published = 0;
  {
    std::lock_guard lock(store().mutex);
    ASSERT_TRUE(store::upsert_item(store().db, old).ok());
  }
  sql("UPDATE items SET is_read = 1");
  sql("CREATE TRIGGER refuse BEFORE INSERT ON items WHEN NEW.source_address = '" + url("/c6.xml") +
      "' BEGIN SELECT RAISE(ABORT, 'no room'); END");
  // The refused source answers last.
  const std::string last = url("/c6.xml");
  before_get_ = [&](const std::string& target) {
    if (target == last) {
      ASSERT_TRUE(eventually([&] { return value("SELECT count(*) FROM items") == "7"; }));
    }
  };

  auto count = refresh(store(), services_);
  ASSERT_FALSE(count.ok());
  EXPECT_EQ(count.error(), "the database refused: no room");
  for (int i = 0; i < 6; ++i) EXPECT_EQ(items_of(url("/c" + std::to_string(i) + ".xml")), 1) << i;
  EXPECT_EQ(value("SELECT deleted_at FROM items WHERE guid = 'old'"), "NULL");
  // The Store is usable afterwards.
  EXPECT_TRUE(snapshot(store()).ok());
}

TEST_F(Refresh, ThroughTheDispatcherOnTheBlockingPool) {
  net_.server.on("/feed.xml", respond(200, rss("Feed", 3)));
  add(web_source(url("/feed.xml"), "Feed"));
  Dispatcher dispatcher;
  dispatcher.manage(store_);
  auto q = std::make_shared<ReplyQueue>();
  ASSERT_TRUE(dispatcher.dispatch_command("refresh", "{}", q));
  auto a = q->next();
  ASSERT_TRUE(a.has_value());
  EXPECT_TRUE(a->ok) << a->text;
  EXPECT_EQ(a->text, "3");
  EXPECT_EQ(a->thread, PoolKind::blocking);
}

}  // namespace
}  // namespace tavlo::app

namespace tavlo::app {
namespace {

// What the window follows a refresh with: the news since the refresh
// began, with its progress; and the forms of `since` it takes.
TEST_F(Refresh, TheNewsOfARefreshAndHowFarItIs) {
  using testing::rss;
  net_.server.on("/good.xml", respond(200, rss("Good", 2, "g")));
  net_.server.on("/bad.xml", respond(500, "no"));
  add(web_source(url("/good.xml"), "Good"));
  add(web_source(url("/bad.xml"), "Bad"));

  auto before = snapshot_or_news(std::string(""), store());
  ASSERT_TRUE(before.ok()) << before.error();
  EXPECT_NE(before->text.find(R"("items":[],"gone":[],"sources":null,"lists":null)"), std::string::npos) << before->text;
  EXPECT_TRUE(before->text.ends_with(R"("refresh":null})")) << before->text;

  ASSERT_TRUE(refresh(store(), services_).ok());
  auto news = snapshot_or_news(std::string(""), store());
  ASSERT_TRUE(news.ok()) << news.error();
  const std::string& t = news->text;
  EXPECT_NE(t.find(R"("guid":"g1")"), std::string::npos) << t;
  EXPECT_NE(t.find(R"("guid":"g2")"), std::string::npos) << t;
  EXPECT_NE(t.find(R"("lastError":"the server answered 500")"), std::string::npos) << t;
  EXPECT_NE(t.find(R"("done":2,"total":2,"running":false})"), std::string::npos) << t;

  for (const char* wrong : {"x", "-1", "12a", " 3"}) {
    auto refused = snapshot_or_news(std::string(wrong), store());
    ASSERT_FALSE(refused.ok()) << wrong;
    EXPECT_EQ(refused.error(), "`since` is not a revision") << wrong;
  }
  // Without `since`, the whole snapshot as ever.
  auto whole = snapshot_or_news(std::nullopt, store());
  ASSERT_TRUE(whole.ok());
  EXPECT_TRUE(whole->text.starts_with(R"({"sources":[)")) << whole->text;
}

}  // namespace
}  // namespace tavlo::app
