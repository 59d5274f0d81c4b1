/*
 * Tests for fetching sources, running many fetches at once, and stamping fetched items before they
 * are stored. FetchTest points each test at a loopback server whose routes are registered in
 * SetUp, and tests add or override routes or wrap `services.http_get` to count calls, delay them
 * or throw. `fetch_chunk` starts one thread per Source through a ThreadStarter and returns results
 * in run order, while `fetch_rolling` keeps a fixed number of fetches running and hands each
 * result to a callback. StoreTest opens a fresh SQLite file per test and reads items back by guid
 * to check what `store_items` wrote.
 */
#include "research/fetch.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "research/catalogue.h"
#include "net/services_fixture.h"
#include "store/items.h"
#include "support/temp_dir.h"

namespace tavlo::research {
namespace {

using namespace std::chrono_literals;
using testing::respond;

// Two items with distinct guids; the web tests expect exactly two items titled First and Second
// from this body.
const char kRss[] = R"(<?xml version="1.0"?><rss version="2.0"><channel><title>Blog</title>
<link>https://blog.test/</link>
<item><title>First</title><link>https://blog.test/1</link><guid>g1</guid><description>One</description></item>
<item><title>Second</title><link>https://blog.test/2</link><guid>g2</guid><description>Two</description></item>
</channel></rss>)";

// The esearch answer lists one id, so the efetch route is asked next and its title "From PubMed"
// marks a topic that was routed to PubMed.
const char kIds[] = R"({"esearchresult":{"idlist":["1"]}})";
const char kArticle[] =
    "<PubmedArticleSet><PubmedArticle><MedlineCitation><PMID>1</PMID><Article><ArticleTitle>From PubMed"
    "</ArticleTitle></Article></MedlineCitation></PubmedArticle></PubmedArticleSet>";

// The Atom body served for /api/query; its title "From arXiv" marks a topic that was routed to
// arXiv.
const char kAtom[] = R"(<?xml version="1.0"?><feed xmlns="http://www.w3.org/2005/Atom"><title>q</title>
<entry><id>http://arxiv.org/abs/1</id><title>From arXiv</title><summary>s</summary>
<link href="http://arxiv.org/abs/1"/><updated>2024-01-01T00:00:00Z</updated></entry></feed>)";

// Kind "web" makes `fetch_source` read the address directly as a feed URL.
store::Source web_source(std::string address) {
  store::Source s;
  s.address = std::move(address);
  s.title = "Blog";
  s.kind = "web";
  return s;
}

// Kind "paper" is the only kind that routes the address as a topic, as
// OnlyTheExactKindPaperIsATopic checks.
store::Source topic_source(std::string address) {
  store::Source s;
  s.address = std::move(address);
  s.title = "Topic";
  s.kind = "paper";
  return s;
}

struct FetchTest : ::testing::Test {
  testing::LoopbackServices net;
  void SetUp() override {
    net.server.on("/feed.xml", respond(200, kRss, {{"Content-Type", "application/rss+xml"}}));
    net.server.on("/eutils/esearch.fcgi", respond(200, kIds));
    net.server.on("/eutils/efetch.fcgi", respond(200, kArticle));
    net.server.on("/api/query", respond(200, kAtom));
  }
};

TEST_F(FetchTest, WebSourceIsReadAsAFeedWithoutAccept) {
  auto items = fetch_source(web_source(net.url("/feed.xml")), net.services);
  ASSERT_TRUE(items.ok()) << items.error();
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ((*items)[0].title, "First");
  EXPECT_EQ((*items)[1].title, "Second");
  const auto requests = net.server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("accept"), "*/*");
}

// The two web failures give different messages: a non-200 status reports the code, and a 200 body
// that is not RSS or Atom gives "not a feed".
TEST_F(FetchTest, WebSourceFailures) {
  net.server.on("/missing", respond(404, "no"));
  net.server.on("/page", respond(200, "<html><body>hello</body></html>"));
  auto missing = fetch_source(web_source(net.url("/missing")), net.services);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "the server answered 404");
  auto page = fetch_source(web_source(net.url("/page")), net.services);
  ASSERT_FALSE(page.ok());
  EXPECT_EQ(page.error(), "not a feed");
}

// Only host "arxiv" in that exact case, with an empty journal, goes to arXiv. Any non-empty
// journal, even "%20", and any other host go to PubMed. A non-topic address, a missing "//", or
// empty keywords with an empty journal all fail with one generic message.
TEST_F(FetchTest, TopicRouting) {
  struct Case {
    std::string address;
    std::string kind;
    std::string want_title;  // "" for the error case
  };
  const Case cases[] = {
      {"tavlo-topic://arxiv?q=cells&journal=", "paper", "From arXiv"},
      {"tavlo-topic://arxiv?q=cells&journal=Nature", "paper", "From PubMed"},
      {"tavlo-topic://arxiv?q=cells&journal=%20", "paper", "From PubMed"},  // a blank journal is a journal
      {"tavlo-topic://arXiv?q=cells&journal=", "paper", "From PubMed"},
      {"tavlo-topic://europePMC?q=cells&journal=", "paper", "From PubMed"},
      {"tavlo-topic://other?q=cells", "paper", "From PubMed"},
      {"https://blog.test/not-a-topic", "paper", ""},
      {"tavlo-topic:arxiv?q=cells", "paper", ""},
      {"tavlo-topic://europePMC?q=&journal=", "paper", ""},  // neither keywords nor journal
  };
  for (const Case& c : cases) {
    auto items = fetch_source(topic_source(c.address), net.services);
    if (c.want_title.empty()) {
      ASSERT_FALSE(items.ok()) << c.address;
      EXPECT_EQ(items.error(), "this feed could not be read");
      continue;
    }
    ASSERT_TRUE(items.ok()) << c.address << ": " << items.error();
    ASSERT_EQ(items->size(), 1u) << c.address;
    EXPECT_EQ((*items)[0].title, c.want_title) << c.address;
    // Items carry the topic address they were asked for, not the API address that served them.
    EXPECT_EQ((*items)[0].sourceAddress, c.address);
  }
}

TEST_F(FetchTest, OnlyTheExactKindPaperIsATopic) {
  // A "Paper" or "web" source is fetched as a web feed, whatever its address says.
  for (std::string kind : {"Paper", "web", ""}) {
    store::Source s = topic_source(net.url("/feed.xml"));
    s.kind = kind;
    auto items = fetch_source(s, net.services);
    ASSERT_TRUE(items.ok()) << kind;
    EXPECT_EQ(items->size(), 2u);
  }
  // A "Paper" source with a topic address takes the web path, which cannot fetch it, so arXiv is
  // never asked.
  store::Source s = topic_source("tavlo-topic://arxiv?q=x&journal=");
  s.kind = "Paper";
  auto items = fetch_source(s, net.services);
  EXPECT_FALSE(items.ok());  // not an http address
  EXPECT_EQ(net.server.count("/api/query"), 0u);
}

// Five sources go in and four results come out: the fetch that throws is dropped. Ordinary
// failures stay in their place, and the slow first source stays first.
TEST_F(FetchTest, ChunkKeepsRunOrderAndSkipsAbnormalFetches) {
  net.server.on("/slow.xml", respond(200, kRss).delayed(200ms));
  net.server.on("/bad", respond(500, ""));
  net::Services services = net.services;
  const net::HttpGet real = services.http_get;
  // Throws for /boom to stand for a fault inside the fetcher rather than an HTTP error.
  services.http_get = [real](std::string_view address, std::optional<std::string_view> accept) -> net::FetchResult {
    if (address.find("/boom") != std::string_view::npos) throw std::runtime_error("fault in the fetcher");
    return real(address, accept);
  };
  std::vector<store::Source> run = {
      web_source(net.url("/slow.xml")),
      web_source(net.url("/boom")),
      web_source(net.url("/bad")),
      topic_source("tavlo-topic://arxiv?q=x&journal="),
      topic_source("not a topic"),
  };
  // Setting extra fields checks that the whole Source is copied into the result, not just its
  // address.
  run[0].title = "slow";
  run[0].folder = "f";
  auto result = fetch_chunk(run, services);
  ASSERT_TRUE(result.ok()) << result.error();
  ASSERT_EQ(result->size(), 4u);
  EXPECT_EQ((*result)[0].source, run[0]);  // all fields of the copy
  ASSERT_TRUE((*result)[0].result.ok());
  EXPECT_EQ((*result)[0].result->size(), 2u);
  EXPECT_EQ((*result)[1].source.address, run[2].address);
  ASSERT_FALSE((*result)[1].result.ok());
  EXPECT_EQ((*result)[1].result.error(), "the server answered 500");
  EXPECT_EQ((*result)[2].source.address, run[3].address);
  ASSERT_TRUE((*result)[2].result.ok());
  EXPECT_EQ((*(*result)[2].result)[0].title, "From arXiv");
  EXPECT_EQ((*result)[3].result.error(), "this feed could not be read");
}

// With an empty run the ThreadStarter must never be called.
TEST_F(FetchTest, EmptyRunStartsNothing) {
  int started = 0;
  auto result = fetch_chunk({}, net.services, [&](std::function<void()> body) {
    ++started;
    return std::thread(std::move(body));
  });
  ASSERT_TRUE(result.ok());
  EXPECT_TRUE(result->empty());
  EXPECT_EQ(started, 0);
}

// The third start throws `resource_unavailable_try_again`. `fetch_chunk` must not start the
// fourth, must join the two running threads, and only then return an error.
TEST_F(FetchTest, RefusedThreadFailsTheRunAfterJoiningTheOthers) {
  net.server.on("/slow.xml", respond(200, kRss).delayed(200ms));
  net::Services services = net.services;
  const net::HttpGet real = services.http_get;
  // Held by shared_ptr so the copy inside `services.http_get` and the test read the same counter.
  auto finished = std::make_shared<std::atomic<int>>(0);
  services.http_get = [real, finished](std::string_view a, std::optional<std::string_view> accept) {
    auto r = real(a, accept);
    ++*finished;
    return r;
  };
  int started = 0;
  const ThreadStarter refuse_third = [&](std::function<void()> body) {
    if (++started == 3) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(std::move(body));
  };
  // Four copies of the 200 ms route, so the first two are still running when the third start is
  // refused.
  std::vector<store::Source> run(4, web_source(net.url("/slow.xml")));
  auto result = fetch_chunk(run, services, refuse_third);
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error().find("could not be started"), std::string::npos) << result.error();
  EXPECT_EQ(started, 3);       // nothing after the refusal
  EXPECT_EQ(finished->load(), 2);  // both started threads ran to their end before the answer
}

// Waits until `done` holds, up to a bound far beyond any healthy run; false
// when it never did.
template <typename Done>
bool eventually(Done done) {
  // Sixty seconds is only a safety bound; a healthy run ends long before it.
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// A rolling run keeps its width and hands each result over as it arrives: a
// Source that is still being read holds only its own place.
TEST_F(FetchTest, RollingRunKeepsItsWidthAndDeliversAsResultsArrive) {
  std::vector<store::Source> run;
  // The query parameter makes each address distinct, so `run[0]` can be recognised by its address
  // alone.
  for (int i = 0; i < 6; ++i) run.push_back(web_source(net.url("/feed.xml?n=" + std::to_string(i))));
  net::Services services = net.services;
  const net::HttpGet real = services.http_get;
  std::mutex m;
  std::vector<size_t> delivered;
  std::atomic<int> in_flight{0}, most{0};
  std::atomic<bool> waited_for_the_others{false};
  // Counts the calls in flight and keeps the highest count seen, which the width check at the end
  // relies on.
  services.http_get = [&](std::string_view a, std::optional<std::string_view> accept) {
    const int now = ++in_flight;
    // On failure `compare_exchange_weak` reloads `seen`, so the loop retries until `most` is at
    // least `now`. For example, with most=1 and now=2, it stores 2 and stops.
    for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    // The first Source answers only once the five after it were handed over.
    if (a == run[0].address)
      waited_for_the_others = eventually([&] {
        std::lock_guard lock(m);
        return delivered.size() == 5;
      });
    auto r = real(a, accept);
    --in_flight;
    return r;
  };
  auto status = fetch_rolling(
      run, 2,
      [&](size_t i, FetchedSource fetched) {
        EXPECT_EQ(fetched.source.address, run[i].address);
        EXPECT_TRUE(fetched.result.ok());
        std::lock_guard lock(m);
        delivered.push_back(i);
        // An empty Status counts as success, so the run goes on.
        return base::Status{};
      },
      services);
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_TRUE(waited_for_the_others.load());
  // The width is never exceeded, not even while the first fetch is held.
  EXPECT_LE(most.load(), 2);
  ASSERT_EQ(delivered.size(), 6u);
  EXPECT_EQ(delivered.back(), 0u);
  // Started in run order: the others one at a time behind the held first.
  EXPECT_EQ(std::vector<size_t>(delivered.begin(), delivered.end() - 1), (std::vector<size_t>{1, 2, 3, 4, 5}));
}

// A failed hand-over stops the run: nothing starts after it, the fetches
// still running (the one that took the freed place among them) are waited
// for and their results dropped.
TEST_F(FetchTest, AFailedDeliveryStopsTheRun) {
  // The 100 ms delay makes feed.xml finish first, so its delivery, the one that fails, happens
  // while slow.xml is still running.
  net.server.on("/slow.xml", respond(200, kRss).delayed(100ms));
  std::vector<store::Source> run = {web_source(net.url("/feed.xml")), web_source(net.url("/slow.xml"))};
  for (int i = 0; i < 4; ++i) run.push_back(web_source(net.url("/feed.xml?later=" + std::to_string(i))));
  int deliveries = 0;
  auto status = fetch_rolling(
      run, 2,
      [&](size_t, FetchedSource) {
        ++deliveries;
        return base::Status{base::Error{"the database refused: full"}};
      },
      net.services);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "the database refused: full");
  EXPECT_EQ(deliveries, 1);
  // Three requests: the two first places, plus the one started into the place freed before the
  // failed delivery returned.
  EXPECT_EQ(net.server.requests().size(), 3u);
}

// Each test gets a new database file in its own temporary directory, so no test sees another's
// rows.
struct StoreTest : ::testing::Test {
  testing::TempDir dir;
  store::Connection db;
  void SetUp() override {
    auto opened = store::open_database(dir.file("tavlo.db"));
    ASSERT_TRUE(opened.ok()) << opened.error();
    db = std::move(*opened);
  }
  // Items differ only by guid; the title is derived from it ("T a"), and the timestamps are fixed.
  store::Item item(std::string guid) {
    store::Item i;
    i.guid = std::move(guid);
    i.title = "T " + i.guid;
    i.published = 1'700'000'000'000;
    i.updatedAt = 1'700'000'000'000;
    return i;
  }
  // Returns nullopt both when no row matches and when the lookup fails, and a failed lookup also
  // fails the test.
  std::optional<store::Item> stored(const std::string& guid) {
    auto found = store::item_by_guid(db, guid);
    EXPECT_TRUE(found.ok()) << found.error();
    return found.ok() ? *found : std::nullopt;
  }
};

// siteUrl wins over the address. Port, userinfo, path, query and fragment are dropped, and the
// host is lowercased. An empty, relative or non-HTTP site gives no icon, and there is no fallback
// to the address. A Unicode host becomes its ASCII form, and a bracketed IPv6 host keeps its
// brackets. PLOS hosts get an https icon path of their own.
TEST_F(StoreTest, FaviconRules) {
  struct Case {
    std::optional<std::string> site;
    std::string address;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"http://news.test:8080/blog", "https://feeds.test/x", "http://news.test/favicon.ico"},
      {std::nullopt, "https://User:pw@Feeds.TEST:444/rss?x#y", "https://feeds.test/favicon.ico"},
      {"", "https://feeds.test/x", std::nullopt},
      {"/relative/path", "https://feeds.test/x", std::nullopt},
      {"mailto:someone@news.test", "https://feeds.test/x", std::nullopt},
      {"file:///home/x", "https://feeds.test/x", std::nullopt},
      {"ftp://files.test/pub", "https://feeds.test/x", std::nullopt},
      {"javascript://host/%0Aalert(1)", "https://feeds.test/x", std::nullopt},
      {"https://b\u00fccher.test/", "x", "https://xn--bcher-kva.test/favicon.ico"},
      {"http://journals.plos.org/plosone", "x", "https://journals.plos.org/resource/img/favicon.ico"},
      {std::nullopt, "https://journals.plos.org/plosone/feed/atom", "https://journals.plos.org/resource/img/favicon.ico"},
      {"http://[::1]:99/", "x", "http://[::1]/favicon.ico"},
  };
  for (const Case& c : cases) {
    store::Source s = web_source(c.address);
    s.siteUrl = c.site;
    // The site, or "(none)", plus the address identify the failing row.
    EXPECT_EQ(source_icon_url(s), c.want) << c.site.value_or("(none)") << " " << c.address;
  }
  // The PLOS rows of the catalogue carry the host the icon rule knows.
  EXPECT_EQ(find_journal("PLOS ONE")->site_url, "https://journals.plos.org");
}

// Every item gets the source's address, title and icon, replacing any icon it had. A catalogued
// journal fills only items without their own, and a web source leaves isPaper as the parser set
// it.
TEST_F(StoreTest, StampsWebItems) {
  store::Source s = web_source("https://www.nature.com/nm.rss");  // catalogued: Nature Medicine
  s.siteUrl = "https://www.nature.com";
  std::vector<store::Item> items = {item("a"), item("b")};
  items[0].journal = "Own Journal";
  items[1].isPaper = true;  // a web item keeps the parser's flag
  items[0].sourceIconUrl = "https://stale.test/i.ico";
  ASSERT_TRUE(store_items(db, s, items).ok());
  auto a = stored("a");
  auto b = stored("b");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->sourceAddress, s.address);
  EXPECT_EQ(a->sourceTitle, "Blog");
  EXPECT_EQ(a->sourceIconUrl, "https://www.nature.com/favicon.ico");
  EXPECT_EQ(a->journal, "Own Journal");
  EXPECT_FALSE(a->isPaper);
  EXPECT_EQ(b->journal, "Nature Medicine");
  EXPECT_TRUE(b->isPaper);
  EXPECT_EQ(b->sourceIconUrl, "https://www.nature.com/favicon.ico");
}

// A trailing slash is enough to miss the catalogue entry, so the lookup needs the exact address.
TEST_F(StoreTest, CatalogueJournalNeedsTheExactFeedAddress) {
  store::Source s = web_source("https://www.nature.com/nm.rss/");
  ASSERT_TRUE(store_items(db, s, {item("a")}).ok());
  EXPECT_FALSE(stored("a")->journal);
}

// A topic item loses any icon and is always marked as a paper, whatever siteUrl says.
TEST_F(StoreTest, StampsTopicItems) {
  store::Source s = topic_source("tavlo-topic://europePMC?q=x&journal=");
  s.siteUrl = "https://www.nature.com";
  std::vector<store::Item> items = {item("p")};
  items[0].sourceIconUrl = "https://x.test/i.ico";
  ASSERT_TRUE(store_items(db, s, items).ok());
  auto p = stored("p");
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->sourceIconUrl);
  EXPECT_TRUE(p->isPaper);
  EXPECT_EQ(p->sourceTitle, "Topic");
  EXPECT_EQ(p->sourceAddress, s.address);
}

// An empty list succeeds and writes no rows.
TEST_F(StoreTest, EmptyListStoresNothing) {
  EXPECT_TRUE(store_items(db, web_source("https://x.test/"), {}).ok());
  auto listed = store::listed_items(db);
  ASSERT_TRUE(listed.ok());
  EXPECT_TRUE(listed->empty());
}

// The trigger aborts only the insert of "c". Items are written one at a time without rolling back
// the earlier ones, so a and b stay, and d and e are never tried. The SQLite message is prefixed
// with "the database refused: ".
TEST_F(StoreTest, RefusalPartWayKeepsEarlierItems) {
  char* err = nullptr;
  // A BEFORE INSERT trigger with `RAISE(ABORT)` fails just that statement, leaving the connection
  // open for the final check.
  ASSERT_EQ(sqlite3_exec(db.get(),
                         "CREATE TRIGGER refuse_c BEFORE INSERT ON items WHEN NEW.guid = 'c' "
                         "BEGIN SELECT RAISE(ABORT, 'no room for c'); END;",
                         nullptr, nullptr, &err),
            SQLITE_OK)
      << (err ? err : "");
  std::vector<store::Item> items = {item("a"), item("b"), item("c"), item("d"), item("e")};
  auto status = store_items(db, web_source("https://x.test/"), items);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "the database refused: no room for c");
  EXPECT_TRUE(stored("a"));
  EXPECT_TRUE(stored("b"));
  EXPECT_FALSE(stored("c"));
  EXPECT_FALSE(stored("d"));
  EXPECT_FALSE(stored("e"));
  // The connection stays usable.
  EXPECT_TRUE(store_items(db, web_source("https://x.test/"), {item("f")}).ok());
}

}  // namespace
}  // namespace tavlo::research
