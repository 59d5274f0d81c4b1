// add_source against a loopback fixture server: the request sequence for a
// direct feed, announced feeds and guessed paths, the error texts, and the
// row it writes.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "lib/dispatcher.h"
#include "lib/subscribe.h"
#include "net_fixture.h"

namespace tavlo::app {
namespace {

using std::chrono::milliseconds;
using testing::respond;
using testing::respond_head;
using testing::rss;

class AddSource : public testing::NetFixture {
 protected:
  // Returns the address of each fetch the fixture recorded, in call order, so a whole request
  // sequence can be compared at once.
  std::vector<std::string> asked() {
    std::vector<std::string> out;
    for (const auto& c : calls()) out.push_back(c.address);
    return out;
  }
  // Announces each given href in the head as an alternate RSS link, in the given order and
  // inserted as written. Discovery tests use it to control which candidates exist and in what
  // document order.
  std::string page_announcing(const std::vector<std::string>& feeds) {
    std::string p = "<html><head><title>Blog</title>";
    for (const auto& f : feeds) p += "<link rel=\"alternate\" type=\"application/rss+xml\" href=\"" + f + "\">";
    return p + "</head><body>hello</body></html>";
  }
};

TEST_F(AddSource, NotAWebAddressMakesNoRequest) {
  // The inputs are blank text, a scheme with no host and schemes that are not web ones. Each must
  // be refused before any network use, which the recorded calls and the server's connection count
  // both confirm.
  for (std::string input : {"", "   \t ", "http://", "ftp://127.0.0.1:1/feed", "file:///etc/passwd",
                            "javascript:alert(1)//x"}) {
    auto r = add_source(input, store(), services_);
    ASSERT_FALSE(r.ok()) << input;
    EXPECT_EQ(r.error(), "that does not look like a web address") << input;
  }
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(net_.server.connections(), 0u);
}

// A typed feed: asked once with the Accept header, then once more, plainly,
// as the only candidate.
TEST_F(AddSource, DirectFeedIsRequestedTwice) {
  net_.server.on("/feed.xml", respond(200, rss("The Blog", 3)));
  const std::string a = url("/feed.xml");
  // before_get_ runs before each fetch. Taking and releasing the Store's mutex there proves that
  // add_source does not hold the Store while it waits on the network.
  before_get_ = [&](const std::string&) {
    // The Store stays free while the requests are under way.
    ASSERT_TRUE(store().mutex.try_lock());
    store().mutex.unlock();
  };
  // The spaces and the line feed around the address are expected to be trimmed: both calls record
  // a itself.
  auto r = add_source("  " + a + "\n", store(), services_);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "The Blog");

  auto c = calls();
  // First call: the feed Accept header, sent as-is. Second call: the same address with no Accept
  // header, fetched as the chosen candidate.
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].address, a);
  EXPECT_EQ(c[0].accept, std::string(kFeedAccept));
  EXPECT_EQ(kFeedAccept.size(), 58u);
  EXPECT_EQ(c[1].address, a);
  EXPECT_EQ(c[1].accept, std::nullopt);
  auto sent = net_.server.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].header("accept"), std::string(kFeedAccept));
  EXPECT_NE(sent[1].header("accept"), std::string(kFeedAccept));

  // The stored row takes its title from the feed and starts with no repository or folder, unmuted
  // and not deleted.
  EXPECT_EQ(value("SELECT title || '|' || site_url || '|' || kind FROM sources WHERE address = '" + a + "'"),
            "The Blog|https://site.test/|web");
  EXPECT_EQ(value("SELECT repository IS NULL AND folder IS NULL AND muted = 0 AND deleted_at IS NULL "
                  "FROM sources WHERE address = '" + a + "'"),
            "1");
  // Each of the three feed entries becomes an item that carries the source's address and title.
  EXPECT_EQ(value("SELECT count(*) FROM items WHERE source_address = '" + a + "' AND source_title = 'The Blog'"), "3");
}

TEST_F(AddSource, RefusedAcceptHeaderFallsBackToThePlainRequest) {
  // A list of answers is served in turn. The 406 goes to the Accept request and the 200 to the
  // plain retry, and a third plain call fetches the candidate.
  net_.server.on("/feed.xml", {respond(406, "no"), respond(200, rss("Blog", 1))});
  auto r = add_source(url("/feed.xml"), store(), services_);
  ASSERT_TRUE(r.ok()) << r.error();
  auto c = calls();
  ASSERT_EQ(c.size(), 3u);
  EXPECT_TRUE(c[0].accept.has_value());
  EXPECT_FALSE(c[1].accept.has_value());
  EXPECT_FALSE(c[2].accept.has_value());
}

TEST_F(AddSource, BothFirstRequestsFailingGiveTheSecondMessage) {
  net_.server.on("/x", {respond(500, "a"), respond(404, "b")});
  auto r = add_source(url("/x"), store(), services_);
  ASSERT_FALSE(r.ok());
  // After a 500 and then a 404, the error reported is the second request's.
  EXPECT_EQ(r.error(), "the server answered 404");
  EXPECT_EQ(calls().size(), 2u);
  EXPECT_EQ(value("SELECT count(*) FROM sources"), "0");
}

TEST_F(AddSource, BareHostAndFeedSchemeAreReadOverHttps) {
  const std::string host = url("/").substr(std::string("http://").size());  // "127.0.0.1:port/"
  route("https://" + host, "/feed.xml");
  route("https://" + host + "feed.xml", "/feed.xml");
  net_.server.on("/feed.xml", respond(200, rss("Blog", 1)));

  // The host is typed without its trailing slash. Both the first request and the stored address
  // are expected to be https with the slash added.
  auto bare = add_source(host.substr(0, host.size() - 1), store(), services_);
  ASSERT_TRUE(bare.ok()) << bare.error();
  EXPECT_EQ(calls().front().address, "https://" + host);
  EXPECT_EQ(value("SELECT count(*) FROM sources WHERE address = 'https://" + host + "'"), "1");

  auto feed = add_source("feed://" + host + "feed.xml", store(), services_);
  ASSERT_TRUE(feed.ok()) << feed.error();
  // The feed scheme is expected to be read as https at the same host and path.
  EXPECT_EQ(calls().back().address, "https://" + host + "feed.xml");
}

// Announced feeds in document order, at most six tried, the first that
// parses wins.
TEST_F(AddSource, AnnouncedFeedsInOrder) {
  // Of the eight announced feeds, f1 answers 404, f2 is HTML and f3 is the first that parses. f4
  // also parses but is never asked.
  std::vector<std::string> feeds;
  for (int i = 1; i <= 8; ++i) feeds.push_back("/f" + std::to_string(i) + ".xml");
  net_.server.on("/", respond(200, page_announcing(feeds)));
  net_.server.on("/f1.xml", respond(404, ""));
  net_.server.on("/f2.xml", respond(200, "<html>not a feed</html>"));
  net_.server.on("/f3.xml", respond(200, rss("Third", 2)));
  net_.server.on("/f4.xml", respond(200, rss("Fourth", 2)));

  auto r = add_source(url("/"), store(), services_);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "Third");
  // The page is asked once, then each candidate in document order until one parses.
  EXPECT_EQ(asked(), (std::vector<std::string>{url("/"), url("/f1.xml"), url("/f2.xml"), url("/f3.xml")}));
  EXPECT_EQ(value("SELECT address FROM sources"), url("/f3.xml"));
}

TEST_F(AddSource, OnlySixCandidatesAreTried) {
  std::vector<std::string> feeds;
  for (int i = 1; i <= 8; ++i) feeds.push_back("/f" + std::to_string(i) + ".xml");
  net_.server.on("/", respond(200, page_announcing(feeds)));
  // Only f7 would parse, but it is the seventh candidate. The server never sees a request for it,
  // and nothing is stored.
  net_.server.on("/f7.xml", respond(200, rss("Seventh", 2)));
  auto r = add_source(url("/"), store(), services_);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "no feed was found at that address");
  EXPECT_EQ(calls().size(), 7u);  // the page, then six candidates
  EXPECT_EQ(net_.server.count("/f7.xml"), 0u);
  EXPECT_EQ(value("SELECT count(*) FROM sources"), "0");
  EXPECT_EQ(value("SELECT count(*) FROM items"), "0");
}

// A page announcing nothing: the six usual paths beside the page.
TEST_F(AddSource, GuessedPathsBesideThePage) {
  // The page announces nothing, so the usual paths are guessed in its folder /blog/. The query and
  // the fragment are dropped.
  net_.server.on("/blog/post.html", respond(200, "<html><head></head><body>post</body></html>"));
  net_.server.on("/blog/atom.xml", respond(200, rss("", 1)));  // no title: the address names it
  auto r = add_source(url("/blog/post.html?x=1#top"), store(), services_);
  ASSERT_TRUE(r.ok()) << r.error();
  const std::string w = url("/blog/atom.xml");
  // The feed has no title, so both the answer and the stored title are the feed's address.
  EXPECT_EQ(*r, w);
  EXPECT_EQ(asked(), (std::vector<std::string>{url("/blog/post.html?x=1#top"), url("/blog/feed"), url("/blog/rss"),
                                               url("/blog/rss.xml"), url("/blog/feed.xml"), w}));
  EXPECT_EQ(value("SELECT title FROM sources WHERE address = '" + w + "'"), w);
}

TEST_F(AddSource, GuessedPathsUnderTheHostAndNoneAnswering) {
  // /blog has no trailing slash, so its folder is the root and the guesses go under the host. No
  // guess answers, so all six are tried.
  net_.server.on("/blog", respond(200, "<html>nothing here</html>"));
  auto r = add_source(url("/blog"), store(), services_);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "no feed was found at that address");
  EXPECT_EQ(asked(), (std::vector<std::string>{url("/blog"), url("/feed"), url("/rss"), url("/rss.xml"),
                                               url("/feed.xml"), url("/atom.xml"), url("/index.xml")}));
}

TEST_F(AddSource, AddingADeletedSourceBringsItBack) {
  net_.server.on("/feed.xml", respond(200, rss("New title", 1)));
  const std::string a = url("/feed.xml");
  // A muted, foldered, deleted row with an error is seeded. Adding the same address again is
  // expected to revive it with the new title, unmuted, with no folder, while keeping last_error.
  store::Source old = testing::web_source(a, "Old");
  old.folder = "News";
  old.muted = true;
  old.deletedAt = 5;
  add(old);
  sql("UPDATE sources SET last_error = 'earlier'");
  auto r = add_source(a, store(), services_);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(value("SELECT title || '|' || muted || '|' || coalesce(folder, 'none') || '|' || "
                  "coalesce(deleted_at, 'live') || '|' || last_error FROM sources"),
            "New title|0|none|live|earlier");
}

TEST_F(AddSource, ThroughTheDispatcher) {
  net_.server.on("/feed.xml", respond(200, rss("Quoted \"Blog\"", 1)));
  Dispatcher dispatcher;
  dispatcher.manage(store_);
  auto run = [&](std::string args) {
    auto q = std::make_shared<ReplyQueue>();
    EXPECT_TRUE(dispatcher.dispatch_command("add_source", args, q));
    return q->next().value_or(Answer{false, "<none>"});
  };
  auto a = run("{\"input\":\"" + url("/feed.xml") + "\"}");
  EXPECT_TRUE(a.ok) << a.text;
  // The title comes back as a JSON string with its inner quotes escaped, and the answer comes from
  // the blocking pool.
  EXPECT_EQ(a.text, "\"Quoted \\\"Blog\\\"\"");
  EXPECT_EQ(a.thread, PoolKind::blocking);
  auto missing = run("{}");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.text,
            "invalid args `input` for command `add_source`: command add_source missing required key input");
}

// A site on a bad day: every wait of the addition ends by the one deadline,
// and a candidate that keeps silent or trickles does not keep a later one
// from being tried.
struct SlowCase {
  // The label that SCOPED_TRACE shows when a case fails.
  const char* name;
  // Paths under the case's own folder on the server, and their answers;
  // any other path answers 404.
  std::vector<std::pair<std::string, testing::Answer>> answers;
  std::string outcome;  // the feed's title, or the start of the error text
  // Whether a source row is expected to be written, which drives the running count checked after
  // each case.
  bool added;
};

TEST_F(AddSource, EndsByItsDeadline) {
  // drip sends a 200 head at once, then trickles "<" every 20 ms. silent sends a head and then
  // nothing more.
  const auto drip = respond_head(200, {{"Content-Type", "application/rss+xml"}}).then_dripping("<", milliseconds(20));
  const auto silent = respond_head(200).then_hang();
  const std::string nothing = "<html><head></head><body>no feed named</body></html>";
  const std::vector<SlowCase> cases = {
      {"every usual path trickles",
       {{"/", respond(200, nothing)}, {"/feed", drip}, {"/rss", drip}, {"/rss.xml", drip}, {"/feed.xml", drip},
        {"/atom.xml", drip}, {"/index.xml", drip}},
       "no feed was found at that address within 800 ms", false},
      {"the usual paths fail but the last trickles: its failure is named",
       {{"/", respond(200, nothing)}, {"/index.xml", drip}},
       "no feed was found at that address within 800 ms (the last failure: the server answered 404)", false},
      {"the typed address trickles", {{"/", drip}}, "the add took longer than 800 ms", false},
      {"a silent first candidate loses to a later feed",
       {{"/", respond(200, page_announcing({"quiet.xml", "good.xml"}))},
        {"/quiet.xml", silent},
        {"/good.xml", respond(200, rss("Good", 2))}},
       "Good", true},
  };
  int added = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    const SlowCase& c = cases[i];
    SCOPED_TRACE(c.name);
    // Each case gets its own folder, so answers registered for earlier cases cannot serve it.
    const std::string folder = "/case" + std::to_string(i);
    for (const auto& [path, answer] : c.answers) net_.server.on(folder + path, answer);
    // The 800 ms in the expected texts is the first of the two limits given here.
    auto r = add_source_within(url(folder + "/"), store(), services_, AddLimits{milliseconds(800), milliseconds(40)});
    EXPECT_EQ(r.ok(), c.added);
    const std::string got = r.ok() ? *r : r.error();
    EXPECT_TRUE(got.starts_with(c.outcome)) << got;
    // Rows from earlier cases remain, so the expected count is the running total of added cases.
    added += c.added ? 1 : 0;
    EXPECT_EQ(value("SELECT count(*) FROM sources"), std::to_string(added));
  }
}

// Cancel: a blank input ends the addition under way, which then stores nothing.
TEST_F(AddSource, ABlankInputCancelsTheAddUnderWay) {
  net_.server.on("/", respond(200, page_announcing({"/slow.xml"})));
  // The candidate's answer is held back 1.5 s, which leaves time to cancel while it is under way.
  net_.server.on("/slow.xml", respond(200, rss("Slow", 2)).delayed(milliseconds(1500)));
  auto running = std::async(std::launch::async, [&] { return add_source(url("/"), store(), services_); });
  // Polls up to 500 times at 10 ms, 5 s in all, until the fixture has seen the /slow.xml request.
  // The cancel then lands while that request is open.
  for (int i = 0; i < 500 && net_.server.count("/slow.xml") == 0; ++i) std::this_thread::sleep_for(milliseconds(10));
  ASSERT_EQ(net_.server.count("/slow.xml"), 1u);

  // The blank input is itself refused as not an address, yet it also ends the add in progress.
  auto blank = add_source("  ", store(), services_);
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error(), "that does not look like a web address");
  auto r = running.get();
  ASSERT_FALSE(r.ok());
  // The cancelled add reports its own error and writes neither a source nor any item.
  EXPECT_EQ(r.error(), "the add was cancelled");
  EXPECT_EQ(value("SELECT count(*) FROM sources"), "0");
  EXPECT_EQ(value("SELECT count(*) FROM items"), "0");

  // The next addition is not touched by the cancel before it.
  auto again = add_source(url("/"), store(), services_);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(*again, "Slow");
}

}  // namespace
}  // namespace tavlo::app
