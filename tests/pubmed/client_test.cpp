/*
 * Tests the PubMed client against the loopback fixture server. The pure parts are the search term
 * and the esearch and efetch addresses. fetch_pubmed first asks esearch for a JSON list of ids,
 * and only when that list holds string ids does it ask efetch for XML articles. Each test
 * registers canned answers per path on net.server, then checks the recorded requests, their
 * targets and accept headers, and how many calls or connections each path saw. The ncbi_get tests
 * check that only status 429 is retried, with growing back-off, and that every try waits for its
 * own slot at the gate.
 */
#include "pubmed/client.h"

#include <gtest/gtest.h>

#include <chrono>

#include "base/clock.h"
#include "net/services_fixture.h"
#include "support/temp_dir.h"

namespace tavlo::pubmed {
namespace {

using namespace std::chrono_literals;
using testing::respond;

// An esearch answer with two string ids, so fetch_pubmed goes on to call efetch. The expected
// efetch target joins the ids as 12345%2C67890, with the comma escaped.
const char kIds[] = R"({"header":{"type":"esearch"},"esearchresult":{"count":"2","idlist":["12345","67890"]}})";

// One record with just a PMID and a title, which is enough for the reader to produce an item. Both
// values are pasted in unescaped, so they must not hold XML markup characters.
std::string article(std::string_view pmid, std::string_view title) {
  return "<PubmedArticle><MedlineCitation><PMID>" + std::string(pmid) + "</PMID><Article><ArticleTitle>" +
         std::string(title) + "</ArticleTitle></Article></MedlineCitation></PubmedArticle>";
}

// The journal, stripped of quotes and trimmed, becomes a [Journal] clause. The keywords appear
// twice, once as a title/abstract phrase and once as an author phrase, joined by OR and put behind
// the journal with AND.
TEST(PubmedSearchTerm, Templates) {
  EXPECT_EQ(pubmed_search_term("gene drive", "Nature"),
            "\"Nature\"[Journal] AND (\"gene drive\"[tiab] OR \"gene drive\"[au])");
  // Blank keywords leave only the journal clause, and the journal's surrounding quotes and
  // trailing space are removed.
  EXPECT_EQ(pubmed_search_term("  ", "\"Nature\" "), "\"Nature\"[Journal]");
  // With no journal the keywords are only trimmed: their own quotes and field tag stay as typed,
  // unlike the quote rule used when a journal is present.
  EXPECT_EQ(pubmed_search_term(" \"crispr\"[ti] cas9 ", ""), "\"crispr\"[ti] cas9");
  // Inner quotes become spaces rather than vanishing, so the keywords say "hi" turn into the
  // phrase say  hi, with two spaces.
  EXPECT_EQ(pubmed_search_term("say \"hi\"", "Cell"), "\"Cell\"[Journal] AND (\"say  hi\"[tiab] OR \"say  hi\"[au])");
  // An ideographic space counts as blank, and a journal made of quotes and a space cleans down to
  // nothing, so the whole term is empty.
  EXPECT_EQ(pubmed_search_term(" \u3000", "\"\" "), "");
}

// Each address is eutils_base plus the tool path and a fixed query: sorted by date, at most 30
// ids, JSON for esearch, XML for efetch, and tool=tavlo. The term is form-encoded, with spaces as
// + and brackets, quotes and parentheses percent-escaped.
TEST(PubmedAddresses, ExactQueries) {
  base::ServiceEndpoints e;
  e.eutils_base = "https://eutils.test/entrez/eutils/";
  EXPECT_EQ(esearch_address(pubmed_search_term("gene drive", "Nature"), e),
            "https://eutils.test/entrez/eutils/esearch.fcgi?db=pubmed&term="
            "%22Nature%22%5BJournal%5D+AND+%28%22gene+drive%22%5Btiab%5D+OR+%22gene+drive%22%5Bau%5D%29"
            "&sort=date&retmax=30&retmode=json&tool=tavlo");
  // Ids are joined with a comma before encoding, which is why %2C appears between them.
  EXPECT_EQ(efetch_address({"12345", "67890"}, e),
            "https://eutils.test/entrez/eutils/efetch.fcgi?db=pubmed&id=12345%2C67890&retmode=xml&tool=tavlo");
}

// Runs both steps. The items keep the order of the efetch answer and carry the given source
// address. With no DOI, the link is pubmed_article_base plus the PMID and a slash.
TEST(FetchPubmed, SearchesThenFetchesWithTheRightHeaders) {
  testing::LoopbackServices net;
  net.server.on("/eutils/esearch.fcgi", respond(200, kIds, {{"Content-Type", "application/json"}}));
  net.server.on("/eutils/efetch.fcgi",
                respond(200, "<PubmedArticleSet>" + article("12345", "One") + article("67890", "Two") +
                                 "</PubmedArticleSet>"));
  const auto items = fetch_pubmed("gene drive", "Nature", "tavlo-topic://x", net.services);
  ASSERT_TRUE(items.ok()) << items.error();
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ((*items)[0].title, "One");
  EXPECT_EQ((*items)[1].pmid, "67890");
  EXPECT_EQ((*items)[1].sourceAddress, "tavlo-topic://x");
  EXPECT_EQ((*items)[1].link, "https://pubmed.test/67890/");

  // Exactly two requests are made, and each asks for the format its step parses: JSON from esearch
  // and XML from efetch.
  const auto requests = net.server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target,
            "/eutils/esearch.fcgi?db=pubmed&term="
            "%22Nature%22%5BJournal%5D+AND+%28%22gene+drive%22%5Btiab%5D+OR+%22gene+drive%22%5Bau%5D%29"
            "&sort=date&retmax=30&retmode=json&tool=tavlo");
  EXPECT_EQ(requests[0].header("accept"), "application/json");
  EXPECT_EQ(requests[1].target, "/eutils/efetch.fcgi?db=pubmed&id=12345%2C67890&retmode=xml&tool=tavlo");
  EXPECT_EQ(requests[1].header("accept"), "application/xml");
}

// Without a journal the trimmed keywords are encoded as they stand, including the quotes, the
// field tag and the plus sign. The + goes out as %2B so the server does not read it as a space.
TEST(FetchPubmed, KeywordsAloneTravelAsTyped) {
  testing::LoopbackServices net;
  net.server.on("/eutils/esearch.fcgi", respond(200, R"({"esearchresult":{"idlist":[]}})"));
  const auto items = fetch_pubmed("  \"gut\"[ti] + x ", "", "a", net.services);
  ASSERT_TRUE(items.ok()) << items.error();
  EXPECT_TRUE(items->empty());
  const auto requests = net.server.requests();
  ASSERT_EQ(requests.size(), 1u);  // no ids: no efetch
  EXPECT_EQ(requests[0].target,
            "/eutils/esearch.fcgi?db=pubmed&term=%22gut%22%5Bti%5D+%2B+x&sort=date&retmax=30&retmode=json&tool=tavlo");
}

// Each pair cleans to an empty term: a tab, a no-break space, and journals made only of quotes and
// spaces. fetch_pubmed then returns an empty list, and the server sees no connection across all
// three calls.
TEST(FetchPubmed, BlankTopicMakesNoRequest) {
  testing::LoopbackServices net;
  const std::pair<const char*, const char*> blank[] = {{"", ""}, {" \t", "\"\""}, {"\u00a0", " \" "}};
  for (const auto& [keywords, journal] : blank) {
    const auto items = fetch_pubmed(keywords, journal, "a", net.services);
    ASSERT_TRUE(items.ok());
    EXPECT_TRUE(items->empty());
  }
  EXPECT_EQ(net.server.connections(), 0u);
}

// The service reports a refused search inside an answer of status 200; an
// answer without an id list is no answer either. Only an id list without ids
// is a search without hits.
TEST(FetchPubmed, SearchAnswersWithoutIds) {
  // Each case pairs an esearch body with the exact error it must give, or with nullopt where the
  // search must succeed without items.
  struct Case {
    std::string body;
    std::optional<std::string> error;  // none: the empty list
  };
  // The expected message keeps 300 of these 400 characters and adds an ellipsis, so a long refusal
  // text is cut to 300.
  const std::string long_text(400, 'e');
  // An ERROR field wins even over an id list, and its text is trimmed. A top-level error string is
  // read too, and an ERROR that is not a string gives the message without detail. An id list that
  // is not an array, or no id list at all, is an error. An empty array, or one whose entries are
  // not strings, is a search without hits.
  const Case cases[] = {
      {R"({"esearchresult":{"ERROR":"bad term"}})", "PubMed refused the search: bad term"},
      {R"({"header":{},"esearchresult":{"ERROR":" Search Backend failed ","idlist":["1"]}})",
       "PubMed refused the search: Search Backend failed"},
      {R"({"error":"API rate limit exceeded","count":"11"})", "PubMed refused the search: API rate limit exceeded"},
      {R"({"esearchresult":{"ERROR":{"code":7}}})", "PubMed refused the search"},
      {R"({"esearchresult":{"ERROR":")" + long_text + R"("}})",
       "PubMed refused the search: " + std::string(300, 'e') + "\u2026"},
      {R"({"esearchresult":{"idlist":"12345"}})", "PubMed answered the search without a list of ids"},
      {R"({"esearchresult":{"count":"0"}})", "PubMed answered the search without a list of ids"},
      {R"([1,2,3])", "PubMed answered the search without a list of ids"},
      {R"({})", "PubMed answered the search without a list of ids"},
      // Answers that are no JSON say what they were.
      {"<?xml version=\"1.0\"?>\n<ERROR>API rate limit exceeded</ERROR>",
       "PubMed refused the request: API rate limit exceeded"},
      {"<!DOCTYPE html><html><body><h1>502 Bad Gateway</h1></body></html>", "PubMed answered with an HTML page"},
      {"", "PubMed answered with an empty answer"},
      {R"({"esearchresult":{"count":"2","idlist":["1",)", "the PubMed answer is cut short"},
      {"Too Many Requests", "PubMed answered with plain text: Too Many Requests"},
      {R"({"esearchresult":{"idlist":[]}})", std::nullopt},
      {R"({"esearchresult":{"ERROR":null,"idlist":[],"errorlist":{"phrasesnotfound":["zzz"]}}})", std::nullopt},
      {R"({"esearchresult":{"idlist":[1, null, {"a":1}]}})", std::nullopt},
  };
  // A fresh fixture for each case, so the efetch count below sees only this case's requests.
  for (const Case& c : cases) {
    testing::LoopbackServices net;
    net.server.on("/eutils/esearch.fcgi", respond(200, c.body));
    const auto items = fetch_pubmed("x", "", "a", net.services);
    if (c.error) {
      ASSERT_FALSE(items.ok()) << c.body;
      EXPECT_EQ(items.error(), *c.error) << c.body;
    } else {
      ASSERT_TRUE(items.ok()) << c.body << ": " << items.error();
      EXPECT_TRUE(items->empty()) << c.body;
    }
    // No case may reach efetch: errors stop before it, and lists without string ids leave nothing
    // to fetch.
    EXPECT_EQ(net.server.count("/eutils/efetch.fcgi"), 0u) << c.body;
  }
}

// An efetch answer of the wrong kind is a failure, not a set of no papers;
// a set without records is an empty list.
TEST(FetchPubmed, EfetchAnswersOfTheWrongKindFail) {
  // fails decides whether want is compared with the error. want keeps its empty default for the
  // cases that must give an empty list.
  struct Case {
    std::string body;
    bool fails;
    const char* want = "";
  };
  // An HTML page, any JSON, an eFetchResult with or without ERROR, plain text and an empty body
  // all fail. A PubmedArticleSet without readable records is an empty list, even behind a comment,
  // a byte order mark or a DOCTYPE, or when it holds only a book record.
  const Case cases[] = {
      {"<!DOCTYPE html><html><head><title>Service unavailable</title></head><body>Try later</body></html>", true,
       "PubMed answered with an HTML page"},
      {R"({"error":"efetch is down"})", true, "PubMed refused the request: efetch is down"},
      {R"({"result":[]})", true, "PubMed answered with JSON, not XML"},
      {"<?xml version=\"1.0\"?><eFetchResult><ERROR>Empty id list</ERROR></eFetchResult>", true,
       "PubMed refused the request: Empty id list"},
      {"<?xml version=\"1.0\"?><eFetchResult><Other/></eFetchResult>", true,
       "PubMed did not answer with a set of articles"},
      {"Internal error", true, "PubMed answered with plain text: Internal error"},
      {"", true, "PubMed answered with an empty answer"},
      {"<?xml version=\"1.0\"?><!-- a note --><PubmedArticleSet></PubmedArticleSet>", false},
      {"\xEF\xBB\xBF\n<?xml version=\"1.0\"?>\n<!DOCTYPE PubmedArticleSet>\n<PubmedArticleSet/>", false},
      {"<PubmedArticleSet><PubmedBookArticle/></PubmedArticleSet>", false},
  };
  for (const Case& c : cases) {
    testing::LoopbackServices net;
    net.server.on("/eutils/esearch.fcgi", respond(200, kIds));
    // The text/html content type is sent in every case, valid XML included, so the verdict rests
    // on the body and not on this header.
    net.server.on("/eutils/efetch.fcgi", respond(200, c.body, {{"Content-Type", "text/html"}}));
    const auto items = fetch_pubmed("x", "", "a", net.services);
    if (c.fails) {
      ASSERT_FALSE(items.ok()) << c.body;
      EXPECT_EQ(items.error(), c.want) << c.body;
    } else {
      ASSERT_TRUE(items.ok()) << c.body << ": " << items.error();
      EXPECT_TRUE(items->empty()) << c.body;
    }
  }
}

// Ids that are not strings are skipped rather than refused: of 1, 2, 3 and null, only the strings
// 1 and 3 go to efetch, joined as 1%2C3.
TEST(FetchPubmed, OnlyStringIdsAreSent) {
  testing::LoopbackServices net;
  net.server.on("/eutils/esearch.fcgi", respond(200, R"({"esearchresult":{"idlist":["1",2,"3",null]}})"));
  net.server.on("/eutils/efetch.fcgi", respond(200, "<PubmedArticleSet/>"));
  const auto items = fetch_pubmed("x", "", "a", net.services);
  ASSERT_TRUE(items.ok());
  EXPECT_TRUE(items->empty());
  const auto requests = net.server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].target, "/eutils/efetch.fcgi?db=pubmed&id=1%2C3&retmode=xml&tool=tavlo");
}

TEST(FetchPubmed, Failures) {
  {
    testing::LoopbackServices net;
    net.server.on("/eutils/esearch.fcgi", respond(200, "<html>not json</html>"));
    const auto items = fetch_pubmed("x", "", "a", net.services);
    ASSERT_FALSE(items.ok());
    EXPECT_EQ(items.error(), "PubMed answered with an HTML page");
  }
  {
    testing::LoopbackServices net;
    // Text after the JSON value makes the answer unreadable, so the search fails and efetch is
    // never called despite the id.
    net.server.on("/eutils/esearch.fcgi", respond(200, R"({"esearchresult":{"idlist":["1"]}} trailing)"));
    EXPECT_FALSE(fetch_pubmed("x", "", "a", net.services).ok());
    EXPECT_EQ(net.server.count("/eutils/efetch.fcgi"), 0u);
  }
  {
    testing::LoopbackServices net;
    // A 500 fails after a single request with the message "the server answered 500"; only 429 is
    // retried.
    net.server.on("/eutils/esearch.fcgi", respond(500, "oops"));
    const auto items = fetch_pubmed("x", "", "a", net.services);
    ASSERT_FALSE(items.ok());
    EXPECT_EQ(items.error(), "the server answered 500");
    EXPECT_EQ(net.server.count("/eutils/esearch.fcgi"), 1u);  // no retry
  }
  {
    testing::LoopbackServices net;
    net.server.on("/eutils/esearch.fcgi", respond(200, kIds));
    // An error status from efetch fails the whole fetch, also after a single request, even though
    // the search succeeded.
    net.server.on("/eutils/efetch.fcgi", respond(404, "gone"));
    const auto items = fetch_pubmed("x", "", "a", net.services);
    ASSERT_FALSE(items.ok());
    EXPECT_EQ(items.error(), "the server answered 404");
    EXPECT_EQ(net.server.count("/eutils/efetch.fcgi"), 1u);
  }
}

// The test data holds two finished records and a third that is cut off, and fetch_pubmed still
// returns the finished two. The first guid is built from its DOI; the second has none and uses its
// PMID.
TEST(FetchPubmed, CutOffEfetchAnswerKeepsFinishedRecords) {
  base::FakeClock clock(1'700'000'000'000);
  testing::LoopbackServices net;
  net.server.on("/eutils/esearch.fcgi", respond(200, kIds));
  net.server.on("/eutils/efetch.fcgi", respond(200, testing::read_test_data("pubmed/efetch_three.xml")));
  const auto items = fetch_pubmed("", "Nat Med", "a", net.services);
  ASSERT_TRUE(items.ok()) << items.error();
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ((*items)[0].guid, "europepmc:10.1000/XYZ");
  EXPECT_EQ((*items)[1].guid, "europepmc:123");
}

TEST(NcbiGet, RetriesOnly429WithBackoff) {
  testing::LoopbackServices net;
  net.server.on("/busy", respond(429, "slow down"));
  // /flaky answers 429 twice and then 200, so the third try succeeds and its body is returned.
  net.server.on("/flaky", {respond(429, ""), respond(429, ""), respond(200, "fine")});
  net.server.on("/gone", respond(404, ""));
  net.server.on("/broken", respond(500, ""));

  const auto start = std::chrono::steady_clock::now();
  // A steady 429 is tried three times, and the last answer is returned as an error that keeps the
  // status.
  auto busy = ncbi_get(net.url("/busy"), "application/json", net.services);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error().status, 429);
  EXPECT_EQ(busy.error().message, "the server answered 429");
  EXPECT_EQ(net.server.count("/busy"), 3u);
  EXPECT_GE(took, 60ms);  // back-offs of one and two units (20 ms each unit)

  auto flaky = ncbi_get(net.url("/flaky"), "application/xml", net.services);
  ASSERT_TRUE(flaky.ok());
  EXPECT_EQ(flaky.value(), "fine");
  EXPECT_EQ(net.server.count("/flaky"), 3u);

  // 404 and 500 are not retried: each path sees exactly one request.
  EXPECT_FALSE(ncbi_get(net.url("/gone"), "application/json", net.services).ok());
  EXPECT_FALSE(ncbi_get(net.url("/broken"), "application/json", net.services).ok());
  EXPECT_EQ(net.server.count("/gone"), 1u);
  EXPECT_EQ(net.server.count("/broken"), 1u);
  // Every request, retries included, carries an accept header.
  for (const auto& r : net.server.requests()) EXPECT_TRUE(r.header("accept").has_value());
}

TEST(NcbiGet, TransportFailureIsNotRetried) {
  testing::LoopbackServices net;
  std::string address;
  {
    // The server is destroyed at the end of this block, so its port is closed by the time ncbi_get
    // connects.
    testing::HttpServer gone;
    address = gone.url("/x");
  }
  ASSERT_TRUE(address.starts_with("http://127.0.0.1:"));
  auto r = ncbi_get(address, "application/json", net.services);
  ASSERT_FALSE(r.ok());
  // A transport failure has no HTTP status, and it is not retried.
  EXPECT_FALSE(r.error().status);
}

TEST(NcbiGet, EveryTryTakesASlotAtTheGate) {
  testing::LoopbackServices net;
  // The gate is replaced by one that spaces requests 50 ms apart, and the back-off shrinks to 1
  // ms. The elapsed time can then only come from the gate: two gaps between three tries.
  net::NcbiGate slow_gate(50ms);
  net.services.gate = &slow_gate;
  net.services.ncbi_backoff = 1ms;
  net.server.on("/busy", respond(429, ""));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(ncbi_get(net.url("/busy"), "application/json", net.services).ok());
  // Three tries, each at least one spacing after the previous one.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
}

}  // namespace
}  // namespace tavlo::pubmed
