// add_topic and switch_to_journal_feed against a loopback fixture server:
// journals read from their own feed, topics answered by PubMed or arXiv, the
// repository rule and the switch's error texts.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/dispatcher.h"
#include "lib/subscribe.h"
#include "net_fixture.h"
#include "research/topic.h"
#include "store/items.h"

namespace tavlo::app {
namespace {

using testing::respond;
using testing::rss;

// Drives add_topic and switch_to_journal_feed against a NetFixture whose loopback server plays
// canned answers: the catalogued journal's feed address is routed to /lancet.xml, PubMed's esearch
// and efetch answer one id and one article, and arXiv's query answers one Atom entry. Each test
// calls the function under test with the fixture's store() and services_. It then checks which
// server paths were asked, what calls() recorded, and which rows landed in sources and items. The
// Switch subclass seeds a journal-only topic with three items to see which of them the switch
// keeps.
const char kLancetFeed[] = "https://www.thelancet.com/rssfeed/lancet_current.xml";
// One PubMed id for esearch; kNoIds, with an empty id list, lets EmptyAnswers make a PubMed topic
// that finds nothing.
const char kIds[] = R"({"esearchresult":{"idlist":["1"]}})";
const char kNoIds[] = R"({"esearchresult":{"idlist":[]}})";
// The single article is titled "From PubMed", so an item with that title shows the topic was
// answered by PubMed.
const char kArticle[] =
    "<PubmedArticleSet><PubmedArticle><MedlineCitation><PMID>1</PMID><Article><ArticleTitle>From PubMed"
    "</ArticleTitle></Article></MedlineCitation></PubmedArticle></PubmedArticleSet>";
// One arXiv entry titled "From arXiv"; kEmptyAtom below is a valid feed with no entry, which
// add_topic refuses rather than storing an empty topic.
const char kAtom[] = R"(<?xml version="1.0"?><feed xmlns="http://www.w3.org/2005/Atom"><title>q</title>
<entry><id>http://arxiv.org/abs/1</id><title>From arXiv</title><summary>s</summary>
<link href="http://arxiv.org/abs/1"/><updated>2024-01-01T00:00:00Z</updated></entry></feed>)";
const char kEmptyAtom[] = R"(<?xml version="1.0"?><feed xmlns="http://www.w3.org/2005/Atom"><title>q</title></feed>)";

class Topics : public testing::NetFixture {
 protected:
  // Each answer set here is a default: a test replaces it by calling server.on again for the same
  // path, as JournalFeedFailures and EmptyAnswers do.
  Topics() {
    route(kLancetFeed, "/lancet.xml");
    // The feed carries its own title and two items; the stored source takes the catalogue's title
    // instead, and the two items are what the item counts later expect.
    net_.server.on("/lancet.xml", respond(200, rss("Lancet's own title", 2, "l")));
    net_.server.on("/eutils/esearch.fcgi", respond(200, kIds));
    net_.server.on("/eutils/efetch.fcgi", respond(200, kArticle));
    net_.server.on("/api/query", respond(200, kAtom));
  }
  // Requests are counted by path, so each PubMed search counts once however many articles efetch
  // returns.
  size_t pubmed_asked() { return net_.server.count("/eutils/esearch.fcgi"); }
  size_t arxiv_asked() { return net_.server.count("/api/query"); }
  // Reads one SQL expression over the columns of the source with this address, as a single string
  // through value().
  std::string row(const std::string& address, const std::string& columns) {
    return value("SELECT " + columns + " FROM sources WHERE address = '" + address + "'");
  }
};

TEST_F(Topics, NothingToFollow) {
  // The second pair holds only a tab, a no-break space and an ideographic space, so blank means
  // Unicode white space and not just empty.
  for (auto [k, j] : {std::pair{"", ""}, std::pair{" \t", "\u00a0\u3000"}}) {
    auto r = add_topic(k, j, "europePMC", store(), services_);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "give a journal, some keywords, or both");
  }
  // The refusal comes before any fetch and before any row is written.
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(value("SELECT count(*) FROM sources"), "0");
}

// A repository becomes the topic address's host: one that could not be read
// back is refused before anything is asked or written.
TEST_F(Topics, UnknownRepositoryIsRefused) {
  for (std::string repo : {"", "europe PMC", "x/y", "a?b", "arx\xc3\xadv", "arxiv:", "euro#pe"}) {
    // Each bad name is tried both with keywords and with an uncatalogued journal alone, the two
    // cases that become topic addresses.
    for (auto [k, j] : {std::pair{"cells", ""}, std::pair{"", "Journal of Nowhere"}}) {
      auto r = add_topic(k, j, repo, store(), services_);
      ASSERT_FALSE(r.ok()) << repo;
      EXPECT_EQ(r.error(), "that repository is not known") << repo;
    }
  }
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(value("SELECT count(*) FROM sources"), "0");
}

// A catalogued journal alone is a web source on the journal's own feed; the
// repository makes no difference.
TEST_F(Topics, CataloguedJournalAloneIsAWebSource) {
  // An empty repository passes here though it is refused above: a catalogued journal alone never
  // becomes a topic address, so the repository is not checked.
  for (std::string repo : {"europePMC", "arxiv", ""}) {
    // Blank keywords count as none, and "the LANCET" still finds the catalogue entry, whose own
    // title is returned.
    auto r = add_topic(" ", "the LANCET", repo, store(), services_);
    ASSERT_TRUE(r.ok()) << repo << ": " << r.error();
    EXPECT_EQ(*r, "The Lancet");
  }
  EXPECT_EQ(pubmed_asked() + arxiv_asked(), 0u);
  // Every fetch is the journal's own feed, and none sets its own Accept header.
  for (const auto& c : calls()) {
    EXPECT_EQ(c.address, kLancetFeed);
    EXPECT_FALSE(c.accept.has_value());
  }
  // Three adds of the same journal leave one source row, not three.
  EXPECT_EQ(value("SELECT count(*) FROM sources"), "1");
  EXPECT_EQ(row(kLancetFeed, "title || '|' || site_url || '|' || kind || '|' || coalesce(repository, 'none')"),
            "The Lancet|https://www.thelancet.com|web|none");
  EXPECT_EQ(value("SELECT count(*) FROM items WHERE journal = 'The Lancet' AND source_title = 'The Lancet'"), "2");
}

TEST_F(Topics, JournalFeedFailures) {
  // The two answers are played in turn, one per request: the first add sees the 500, the second
  // gets an HTML page.
  net_.server.on("/lancet.xml", {respond(500, "down"), respond(200, "<html>moved</html>")});
  auto down = add_topic("", "Lancet", "europePMC", store(), services_);
  ASSERT_FALSE(down.ok());
  EXPECT_EQ(down.error(), "the server answered 500");
  auto unreadable = add_topic("", "Lancet", "europePMC", store(), services_);
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error(), "not a feed");
  // Neither failure leaves a source behind.
  EXPECT_EQ(value("SELECT count(*) FROM sources"), "0");
}

TEST_F(Topics, CataloguedJournalWithKeywordsIsAPubMedTopic) {
  // Keywords with a journal go to PubMed even when arxiv is named, since arXiv is never asked for
  // a journal.
  auto r = add_topic("gene drive", "Lancet", "arxiv", store(), services_);
  ASSERT_TRUE(r.ok()) << r.error();
  // The title capitalises the keywords and joins them to the journal as typed with a middle dot
  // (U+00B7 in UTF-8).
  EXPECT_EQ(*r, "Gene drive \xc2\xb7 Lancet");
  EXPECT_EQ(pubmed_asked(), 1u);
  EXPECT_EQ(arxiv_asked(), 0u);
  const std::string address = research::topic_address({"gene drive", "Lancet", "arxiv"});
  // The named repository is stored even though PubMed answered, and a topic has no site_url.
  EXPECT_EQ(row(address, "kind || '|' || repository || '|' || coalesce(site_url, 'none') || '|' || title"),
            "paper|arxiv|none|Gene drive \xc2\xb7 Lancet");
  EXPECT_EQ(value("SELECT title || '|' || is_paper FROM items WHERE source_address = '" + address + "'"),
            "From PubMed|1");
}

TEST_F(Topics, RoutingBetweenArxivAndPubMed) {
  struct Case {
    const char* repository;
    const char* journal;
    bool arxiv;
  };
  // Only the exact lowercase "arxiv" with an empty journal goes to arXiv; other casings and a
  // journal of one space go to PubMed, and the repository is stored as given.
  const Case cases[] = {{"arxiv", "", true}, {"ARXIV", "", false}, {"arXiv", "", false},
                        {"europePMC", "", false}, {"arxiv", " ", false}};
  for (const Case& c : cases) {
    // The server's counts add up across the loop, so each case compares differences.
    size_t pubmed = pubmed_asked(), arxiv = arxiv_asked();
    auto r = add_topic("cells", c.journal, c.repository, store(), services_);
    ASSERT_TRUE(r.ok()) << c.repository << ": " << r.error();
    EXPECT_EQ(arxiv_asked() - arxiv, c.arxiv ? 1u : 0u) << c.repository;
    EXPECT_EQ(pubmed_asked() - pubmed, c.arxiv ? 0u : 1u) << c.repository;
    const std::string address = research::topic_address({"cells", c.journal, c.repository});
    EXPECT_EQ(row(address, "repository"), c.repository);
  }
}

TEST_F(Topics, UncataloguedJournalAloneIsAPubMedTopic) {
  auto r = add_topic("", "journal of nowhere", "europePMC", store(), services_);
  ASSERT_TRUE(r.ok()) << r.error();
  // An uncatalogued journal is not matched, so it becomes a PubMed topic titled with only its
  // first letter capitalised.
  EXPECT_EQ(*r, "Journal of nowhere");
  EXPECT_EQ(pubmed_asked(), 1u);
  EXPECT_EQ(row(research::topic_address({"", "journal of nowhere", "europePMC"}), "kind"), "paper");
}

TEST_F(Topics, EmptyAnswers) {
  net_.server.on("/eutils/esearch.fcgi", respond(200, kNoIds));
  // A search with no ids still adds the topic, with no items.
  auto pubmed = add_topic("nothing at all", "", "europePMC", store(), services_);
  ASSERT_TRUE(pubmed.ok()) << pubmed.error();
  EXPECT_EQ(value("SELECT count(*) FROM sources"), "1");
  EXPECT_EQ(value("SELECT count(*) FROM items"), "0");

  net_.server.on("/api/query", respond(200, kEmptyAtom));
  auto arxiv = add_topic("nothing at all", "", "arxiv", store(), services_);
  // An empty arXiv answer is refused, so the source count stays at the one PubMed topic.
  ASSERT_FALSE(arxiv.ok());
  EXPECT_EQ(arxiv.error(), "the feed contains no articles");
  EXPECT_EQ(value("SELECT count(*) FROM sources"), "1");
}

// A muted, soft-deleted topic at the same address is brought back live and unmuted, with the new
// title, instead of being refused as a duplicate.
TEST_F(Topics, AddingATopicAgainMakesItActive) {
  const std::string address = research::topic_address({"cells", "", "arxiv"});
  store::Source old;
  old.address = address;
  old.title = "Old";
  old.kind = "paper";
  old.repository = "arxiv";
  old.muted = true;
  old.deletedAt = 3;
  add(old);
  auto r = add_topic("cells", "", "arxiv", store(), services_);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(row(address, "title || '|' || muted || '|' || coalesce(deleted_at, 'live')"), "Cells|0|live");
}

// A plain web source, a topic with keywords, an uncatalogued journal, an arXiv topic and an
// unreadable topic address all lack a journal feed; each is refused without a fetch or a delete.
TEST_F(Topics, SwitchRefusesWhatHasNoJournalFeed) {
  add(testing::web_source(url("/feed.xml"), "Web"));
  for (std::string address : {url("/feed.xml"), research::topic_address({"cells", "Lancet", "europePMC"}),
                              research::topic_address({"", "Journal of Nowhere", "europePMC"}),
                              research::topic_address({"cells", "", "arxiv"}), std::string("tavlo-topic://x")}) {
    auto r = switch_to_journal_feed(address, store(), services_);
    ASSERT_FALSE(r.ok()) << address;
    EXPECT_EQ(r.error(), "this feed has no journal feed to move to") << address;
  }
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(value("SELECT count(*) FROM sources WHERE deleted_at IS NULL"), "1");
}

class Switch : public Topics {
 protected:
  // A catalogued journal alone would become a web source through add_topic, so the topic row is
  // added directly. Its three items differ only by saved or read state.
  Switch() {
    store::Source topic;
    topic.address = address_;
    topic.title = "Lancet";
    topic.kind = "paper";
    topic.repository = "europePMC";
    add(topic);
    for (std::string guid : {"kept", "read", "unread"}) {
      store::Item it;
      it.guid = guid;
      it.sourceAddress = address_;
      // store().db is used directly, so the store's mutex is held around each upsert.
      std::lock_guard lock(store().mutex);
      EXPECT_TRUE(store::upsert_item(store().db, it).ok());
    }
    sql("UPDATE items SET is_saved = 1 WHERE guid = 'kept'");
    sql("UPDATE items SET is_read = 1 WHERE guid = 'read'");
  }
  // Member initialisers run before the constructor body, so address_ is already set when the
  // constructor uses it.
  const std::string address_ = research::topic_address({"", "Lancet", "europePMC"});
};

TEST_F(Switch, MovesAJournalTopicToTheJournalFeed) {
  auto r = switch_to_journal_feed(address_, store(), services_);
  ASSERT_TRUE(r.ok()) << r.error();
  // On success the result is the address of the new web source.
  EXPECT_EQ(*r, kLancetFeed);
  EXPECT_EQ(row(kLancetFeed, "title || '|' || kind || '|' || coalesce(deleted_at, 'live')"), "The Lancet|web|live");
  // The old topic is soft-deleted, not removed.
  EXPECT_NE(row(address_, "coalesce(deleted_at, 'live')"), "live");
  // Only the saved item stays on the old topic; the new feed holds just its own two items, so the
  // read and unread items are not moved there.
  EXPECT_EQ(value("SELECT group_concat(guid) FROM items WHERE source_address = '" + address_ + "'"), "kept");
  EXPECT_EQ(value("SELECT count(*) FROM items WHERE source_address = '" + std::string(kLancetFeed) + "'"), "2");
  EXPECT_EQ(pubmed_asked(), 0u);
}

TEST_F(Switch, FailedFetchLeavesTheTopicAlone) {
  // The journal feed fails, so nothing is written: the topic, its three items and the single
  // source row stay as seeded.
  net_.server.on("/lancet.xml", respond(503, "busy"));
  auto r = switch_to_journal_feed(address_, store(), services_);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "the server answered 503");
  EXPECT_EQ(row(address_, "coalesce(deleted_at, 'live')"), "live");
  EXPECT_EQ(value("SELECT count(*) FROM items"), "3");
  EXPECT_EQ(value("SELECT count(*) FROM sources"), "1");
}

TEST_F(Switch, RefusedDeletionKeepsTheNewSourceAndTheTopic) {
  // The trigger aborts any change to deleted_at, so the new source is written and then the topic's
  // soft delete fails, with SQLite's message in the error.
  sql("CREATE TRIGGER refuse BEFORE UPDATE OF deleted_at ON sources BEGIN SELECT RAISE(ABORT, 'read only'); END");
  auto r = switch_to_journal_feed(address_, store(), services_);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "the database refused: read only");
  EXPECT_EQ(row(address_, "coalesce(deleted_at, 'live')"), "live");
  // The new web source is not rolled back when the delete is refused.
  EXPECT_EQ(row(kLancetFeed, "coalesce(deleted_at, 'live')"), "live");
}

TEST_F(Topics, ThroughTheDispatcher) {
  Dispatcher dispatcher;  // the real HTTP routine: only loopback addresses here
  dispatcher.manage(store_);
  auto run = [&](std::string_view name, std::string args) {
    auto q = std::make_shared<ReplyQueue>();
    EXPECT_TRUE(dispatcher.dispatch_command(name, args, q));
    return q->next().value_or(Answer{false, "<none>"});
  };
  // A missing journal key fails argument checking before add_topic runs.
  auto missing = run("add_topic", R"({"keywords":"cells","repository":"arxiv"})");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.text,
            "invalid args `journal` for command `add_topic`: command add_topic missing required key journal");
  // add_topic's own refusal text comes through the dispatcher unchanged.
  auto refused = run("add_topic", R"({"keywords":"cells","journal":"","repository":"x y"})");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.text, "that repository is not known");
  auto nothing = run("switch_to_journal_feed", R"({"address":"https://example.test/feed"})");
  EXPECT_FALSE(nothing.ok);
  EXPECT_EQ(nothing.text, "this feed has no journal feed to move to");
  // The switch is run on the blocking pool even when it refuses at once.
  EXPECT_EQ(nothing.thread, PoolKind::blocking);
}

}  // namespace
}  // namespace tavlo::app

namespace tavlo::app {
namespace {

// Answered on the calling thread, before dispatch_command returns.
TEST(JournalFeedCommand, AnsweredAtOnce) {
  Dispatcher dispatcher;
  struct Case {
    const char* args;
    bool ok;
    const char* text;
  };
  // Names match regardless of case, surrounding blanks, a trailing dot or a leading article. An
  // unmatched or empty name is still ok, with JSON null as the answer.
  const Case cases[] = {
      {R"({"name":"the lancet"})", true, R"({"title":"The Lancet","host":"thelancet.com"})"},
      {R"({"name":"  LANCET. "})", true, R"({"title":"The Lancet","host":"thelancet.com"})"},
      {R"({"name":"Journal of Nowhere"})", true, "null"},
      {R"({"name":""})", true, "null"},
      {"{}", false, "invalid args `name` for command `journal_feed`: command journal_feed missing required key name"},
  };
  for (const Case& c : cases) {
    auto q = std::make_shared<ReplyQueue>();
    ASSERT_TRUE(dispatcher.dispatch_command("journal_feed", c.args, q));
    // A zero timeout means the answer must already be queued when dispatch_command returns.
    auto a = q->next(std::chrono::milliseconds(0));
    ASSERT_TRUE(a.has_value()) << c.args;
    EXPECT_EQ(a->ok, c.ok) << c.args;
    EXPECT_EQ(a->text, c.text) << c.args;
    // No pool was used, so the answer reports PoolKind::none.
    EXPECT_EQ(a->thread, PoolKind::none) << c.args;
  }
}

}  // namespace
}  // namespace tavlo::app
