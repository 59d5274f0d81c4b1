// The commands over the research services, through dispatch_command with
// the service addresses on a loopback server.

#include <gtest/gtest.h>

#include "lib/dispatcher.h"
#include "research/catalogue.h"
#include "support/http_server.h"

namespace tavlo::app {
namespace {

using namespace std::chrono_literals;

// The three research service bases point at paths of the loopback server. No handler is registered
// here, so a test that adds none gets 404 from every service.
class Papers : public ::testing::Test {
 protected:
  Papers() {
    base::ServiceEndpoints e;
    e.arxiv_query_base = server_.url("/arxiv");
    e.europepmc_search_base = server_.url("/epmc");
    e.eutils_base = server_.url("/eutils/");
    for (const auto* a : {&e.arxiv_query_base, &e.europepmc_search_base, &e.eutils_base}) {
      EXPECT_TRUE(a->starts_with("http://127.0.0.1:")) << *a;
    }
    dispatcher_ = std::make_unique<Dispatcher>(standard_commands(), DispatcherOptions{.endpoints = e});
  }

  // Dispatches one command and waits for its single answer. A missing answer fails the expectation
  // and yields a default Answer, so the caller's checks still run.
  Answer run(std::string_view name, std::string_view args) {
    auto q = std::make_shared<ReplyQueue>();
    EXPECT_TRUE(dispatcher_->dispatch_command(name, args, q));
    auto a = q->next();
    EXPECT_TRUE(a.has_value());
    return a.value_or(Answer{});
  }

  // The request targets the server received, in arrival order.
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : server_.requests()) out.push_back(r.target);
    return out;
  }

  testing::HttpServer server_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

// journal_feed is answered synchronously: one reply is pending before dispatch_command returns,
// next(0ms) takes it, and its thread is none. An unknown name answers null, a catalogue alias
// answers title and host, and no request is made.
TEST_F(Papers, JournalFeedIsAnsweredBeforeDispatchReturns) {
  auto q = std::make_shared<ReplyQueue>();
  ASSERT_TRUE(dispatcher_->dispatch_command("journal_feed", "{}", q));
  ASSERT_EQ(q->pending(), 1u);
  auto a = q->next(0ms);
  EXPECT_FALSE(a->ok);
  EXPECT_EQ(a->text, "invalid args `name` for command `journal_feed`: command journal_feed missing required key name");
  EXPECT_EQ(a->thread, PoolKind::none);

  ASSERT_TRUE(dispatcher_->dispatch_command("journal_feed", R"({"name":"no journal of that name at all"})", q));
  a = q->next(0ms);
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->ok);
  EXPECT_EQ(a->text, "null");

  // Takes the first catalogue entry and its first alias, so the expected text follows whatever the
  // catalogue holds.
  const auto& entry = research::JOURNAL_CATALOGUE[0];
  std::string args = R"({"name":")" + std::string(entry.aliases[0]) + R"("})";
  ASSERT_TRUE(dispatcher_->dispatch_command("journal_feed", args, q));
  a = q->next(0ms);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->text, R"({"title":")" + std::string(entry.name) + R"(","host":")" +
                         std::string(research::journal_site_host(entry)) + R"("})");
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(Papers, SearchPapersTrimsAndAsksNothingUnderThreeBytes) {
  // After trimming, each query is under three bytes. The third keeps only é, which is two UTF-8
  // bytes once the no-break space and U+3000 are gone. So the answer is [] on the blocking pool,
  // with no request.
  for (const char* q : {R"({"query":"  ab \t"})", R"({"query":""})", R"({"query":"\u00a0\u00e9\u3000"})"}) {
    auto a = run("search_papers", q);
    EXPECT_TRUE(a.ok) << a.text;
    EXPECT_EQ(a.text, "[]") << q;
    EXPECT_EQ(a.thread, PoolKind::blocking);
  }
  EXPECT_TRUE(server_.requests().empty());

  // Both services failing is a failure, with what each said.
  for (const char* q : {R"({"query":"  abc  "})", R"({"query":" \u20ac "})"}) {
    auto a = run("search_papers", q);
    EXPECT_FALSE(a.ok) << a.text;
    EXPECT_EQ(a.text, "neither arXiv nor Europe PMC answered (arXiv: the server answered 404; Europe PMC: the server "
                      "answered 404)");
  }
  auto sent = targets();
  ASSERT_FALSE(sent.empty());
  bool saw_abc = false, saw_euro = false;
  for (const auto& t : sent) {
    saw_abc |= t.find("abc") != std::string::npos;
    saw_euro |= t.find("%E2%82%AC") != std::string::npos;
    // The padding was trimmed before encoding, so no target carries an encoded space before abc.
    EXPECT_EQ(t.find("%20abc"), std::string::npos) << t;
    EXPECT_EQ(t.find("+abc"), std::string::npos) << t;
  }
  EXPECT_TRUE(saw_abc);
  EXPECT_TRUE(saw_euro) << ::testing::PrintToString(sent);
  EXPECT_EQ(run("search_papers", "{}").text,
            "invalid args `query` for command `search_papers`: command search_papers missing required key query");
}

TEST_F(Papers, SearchPapersAnswersAnArrayOfItems) {
  // Only arXiv answers, with one Atom entry, while Europe PMC still answers 404. One service
  // answering is enough for an ok array of item objects.
  server_.on("/arxiv", testing::respond(200, R"(<?xml version="1.0" encoding="UTF-8"?>
<feed xmlns="http://www.w3.org/2005/Atom"><title>arXiv query</title>
<entry><id>http://arxiv.org/abs/2401.00001v1</id><title>A paper on graphs</title>
<summary>What we found.</summary><published>2024-01-02T00:00:00Z</published>
<link href="http://arxiv.org/abs/2401.00001v1"/><author><name>A. Writer</name></author></entry>
</feed>)", {{"Content-Type", "application/atom+xml"}}));
  auto a = run("search_papers", R"({"query":"graphs"})");
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_TRUE(a.text.starts_with(R"([{"guid":")")) << a.text;
  EXPECT_NE(a.text.find(R"("title":"A paper on graphs")"), std::string::npos) << a.text;
  EXPECT_TRUE(a.text.ends_with("}]")) << a.text;
}

TEST_F(Papers, JournalSuggestionsLookUpTheTrimmedPrefix) {
  auto plain = run("journal_suggestions", R"({"prefix":"Nat"})");
  ASSERT_TRUE(plain.ok) << plain.text;
  EXPECT_EQ(plain.thread, PoolKind::blocking);
  size_t asked = server_.requests().size();
  // Tabs, spaces and U+3000 around "Nat" trim away, so the second call must give the same text and
  // send the same targets in the same order.
  auto padded = run("journal_suggestions", R"({"prefix":" \t Nat\u3000 "})");
  ASSERT_TRUE(padded.ok) << padded.text;
  EXPECT_EQ(padded.text, plain.text);
  EXPECT_TRUE(plain.text.starts_with("[")) << plain.text;
  auto sent = targets();
  // The second round sent exactly as many requests as the first.
  ASSERT_EQ(sent.size(), 2 * asked);
  for (size_t i = 0; i < asked; ++i) EXPECT_EQ(sent[i], sent[asked + i]);
}

// The catalogue's own matches come without a request, so the window can show
// them while the reader types; the whole answer starts with the same rows.
TEST_F(Papers, JournalSuggestionsFromTheCatalogueAloneAskNothing) {
  // catalogueOnly true answers from the catalogue alone, equal to serialising
  // catalogue_suggestions of the trimmed prefix.
  auto alone = run("journal_suggestions", R"({"prefix":" Lanc ","catalogueOnly":true})");
  ASSERT_TRUE(alone.ok) << alone.text;
  EXPECT_EQ(alone.thread, PoolKind::blocking);
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_EQ(alone.text, research::serialise_journal_suggestions(research::catalogue_suggestions("Lanc")));
  EXPECT_NE(alone.text.find(R"("abbreviation":"Lancet","title":"The Lancet","fromSite":"thelancet.com")"),
            std::string::npos)
      << alone.text;

  // Left out, null or false: the whole answer, which asks the NLM Catalog.
  for (const char* args : {R"({"prefix":"Lanc"})", R"({"prefix":"Lanc","catalogueOnly":null})",
                           R"({"prefix":"Lanc","catalogueOnly":false})"}) {
    // Each of these forms must send at least one request beyond those already made.
    size_t asked = server_.requests().size();
    auto whole = run("journal_suggestions", args);
    ASSERT_TRUE(whole.ok) << whole.text;
    EXPECT_GT(server_.requests().size(), asked) << args;
    // No NLM answer here: the catalogue's rows are all there is.
    EXPECT_EQ(whole.text, alone.text) << args;
  }
  // A prefix with no catalogue match gives an empty array.
  EXPECT_EQ(run("journal_suggestions", R"({"prefix":"x","catalogueOnly":true})").text, "[]");
}

}  // namespace
}  // namespace tavlo::app
