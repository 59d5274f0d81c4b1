/*
 * Tests the Europe PMC client and the search that joins it with arXiv. It covers the search
 * address and query text, reading a JSON answer into store::Item values, the keys that decide when
 * two results are one paper, the newest-first sort, and search_papers. search_papers asks arXiv
 * and then Europe PMC over the loopback fixture, keeps the first copy of each paper and sorts the
 * rest by date. A FakeClock fixes the present, so any item without a usable date gets kNow as its
 * publication time, and updatedAt is kNow as well. A search is an error when neither service
 * answers, and otherwise returns whatever papers came back.
 */
#include "research/europepmc.h"

#include <gtest/gtest.h>

#include "base/clock.h"
#include "html/text.h"
#include "net/services_fixture.h"
#include "support/temp_dir.h"

namespace tavlo::research {
namespace {

using testing::respond;

// Milliseconds since the epoch, the unit of every published and updatedAt value checked here.
constexpr int64_t kNow = 1717200000000;  // 2024-06-01T00:00:00Z

// Test hosts make each built link checkable. The DOI and PubMed bases end in "/", and the
// identifier is appended to them.
base::ServiceEndpoints test_endpoints() {
  base::ServiceEndpoints e;
  e.europepmc_search_base = "https://epmc.test/europepmc/webservices/rest/search";
  e.doi_resolver_base = "https://doi.test/";
  e.pubmed_article_base = "https://pubmed.test/";
  e.europepmc_article_base = "https://epmc.test/articles/";
  return e;
}

// Reads one result object with the source address "search:europepmc" and the test endpoints.
std::optional<store::Item> parse(std::string_view json) {
  return parse_europepmc_result(json, "search:europepmc", test_endpoints());
}

// The query is TITLE_ABS:"<phrase>" AND HAS_ABSTRACT:Y, form-encoded with "+" for blanks, while
// the fixed sort parameter keeps its own "%20".
TEST(EuropePmcAddress, QueryAndFixedRest) {
  const auto e = test_endpoints();
  EXPECT_EQ(europepmc_search_address("gene drive", e),
            "https://epmc.test/europepmc/webservices/rest/search"
            "?query=TITLE_ABS%3A%22gene+drive%22+AND+HAS_ABSTRACT%3AY"
            "&format=json&resultType=core&pageSize=30&sort=FIRST_PDATE_D%20desc");
  // Quotes in the query are sent as they are.
  EXPECT_EQ(europepmc_query_text("say \"hi\""), "TITLE_ABS:\"say \"hi\"\" AND HAS_ABSTRACT:Y");
  // An empty query gives an empty query text.
  EXPECT_EQ(europepmc_query_text(""), "");
  // An empty phrase leaves query= empty, and the other parameters stay the same.
  EXPECT_EQ(europepmc_search_address("", e),
            "https://epmc.test/europepmc/webservices/rest/search"
            "?query=&format=json&resultType=core&pageSize=30&sort=FIRST_PDATE_D%20desc");
}

TEST(ParseEuropePmcResult, FullRecord) {
  base::FakeClock clock(kNow);
  // The answer is read with FakeClock in scope, so the undated record below gets kNow.
  const auto answer = read_europepmc_answer(testing::read_test_data("europepmc/search.json"), "search:europepmc",
                                            test_endpoints());
  ASSERT_TRUE(answer) << answer.error();
  const std::vector<store::Item>& items = *answer;
  ASSERT_EQ(items.size(), 3u);  // the blank title and the number are skipped

  const store::Item& a = items[0];
  // The guid is "europepmc:" and then the DOI when there is one, else the PMID, else the title as
  // written. This record has both a DOI and a PMID, and the DOI wins.
  EXPECT_EQ(a.guid, "europepmc:10.1000/EPMC.1");
  // Entities in titles are decoded ("a &amp; b" gives "a & b"), but inline tags such as <i> stay
  // in the title.
  EXPECT_EQ(a.title, "Gene drive suppression in <i>Anopheles</i>");
  // "<h4>Background</h4>First &amp; foremost.<br/>Second line.": the heading
  // labels its section.
  EXPECT_EQ(a.content, "Background: First & foremost.\n\nSecond line.");
  EXPECT_NE(a.content.find("First & foremost."), std::string::npos) << a.content;
  EXPECT_EQ(a.summary, html::excerpt(a.content));
  EXPECT_EQ(a.author, "Doe J, Roe R.");
  // With a DOI the link goes through the DOI resolver. The PDF address is the article base plus
  // the PMC id plus "?pdf=render".
  EXPECT_EQ(a.link, "https://doi.test/10.1000/EPMC.1");
  EXPECT_EQ(a.doi, "10.1000/EPMC.1");
  EXPECT_EQ(a.pmid, "111");
  EXPECT_EQ(a.journal, "Nat Genet");
  EXPECT_EQ(a.pdfUrl, "https://epmc.test/articles/PMC9001?pdf=render");
  // An ISO date counts as midnight UTC of that day.
  EXPECT_EQ(a.published, 1709424000000);  // 2024-03-03
  EXPECT_EQ(a.citationCount, 12);
  EXPECT_TRUE(a.isOpenAccess);
  EXPECT_EQ(a.sourceAddress, "search:europepmc");
  EXPECT_EQ(a.sourceTitle, "");
  EXPECT_FALSE(a.imageUrl);
  EXPECT_FALSE(a.note);
  EXPECT_FALSE(a.sourceIconUrl);
  EXPECT_FALSE(a.savedAt);
  EXPECT_FALSE(a.deletedAt);
  EXPECT_FALSE(a.isRead);
  EXPECT_FALSE(a.isSaved);
  EXPECT_TRUE(a.isPaper);
  EXPECT_EQ(a.updatedAt, kNow);

  const store::Item& b = items[1];
  EXPECT_EQ(b.guid, "europepmc:222");
  // Without a DOI the link is the PubMed base, then the PMID, then "/".
  EXPECT_EQ(b.link, "https://pubmed.test/222/");
  EXPECT_FALSE(b.doi);
  EXPECT_FALSE(b.pdfUrl);
  EXPECT_EQ(b.journal, "Journal of Things");  // no abbreviation: the title
  EXPECT_EQ(b.citationCount, 0);              // 12.5 is no integer
  EXPECT_FALSE(b.isOpenAccess);
  EXPECT_EQ(b.content, "");
  EXPECT_EQ(b.author, "");

  // Empty identifiers are no identifiers: the guid falls back to the title
  // as written, and there is neither link nor PDF.
  const store::Item& c = items[2];
  EXPECT_EQ(c.guid, "europepmc:a &amp; b");
  EXPECT_EQ(c.title, "a & b");
  EXPECT_FALSE(c.doi);
  EXPECT_FALSE(c.pmid);
  EXPECT_FALSE(c.link);
  EXPECT_FALSE(c.pdfUrl);
  EXPECT_EQ(c.published, kNow);  // the date does not parse
}

// A structured abstract keeps every section, each heading beside its text.
TEST(ParseEuropePmcResult, AbstractSections) {
  // Each <h4> heading becomes a "Heading: " prefix on its section, and sections are parted by a
  // blank line. A numeric reference decodes to its character, <sup>/<sub> digits become
  // superscript and subscript digits, and other tags are dropped. A heading with no text after it
  // stands alone.
  const auto r = parse(R"({"title":"T","abstractText":"<h4>Objective</h4>To assess X in cancer.<h4>Design</h4>)"
                       R"(Cohort study.<h4>Results</h4>HR 0.8 (95% CI 0.7&#x2013;0.9); 10<sup>3</sup> cells; )"
                       R"(CO<sub>2</sub> <i>in vivo</i>.<h4>Conclusion</h4>"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->content,
            "Objective: To assess X in cancer.\n\nDesign: Cohort study.\n\n"
            "Results: HR 0.8 (95% CI 0.7\u20130.9); 10\u00B3 cells; CO\u2082 in vivo.\n\nConclusion");
  // The summary is the first section only.
  EXPECT_EQ(r->summary, "Objective: To assess X in cancer.");
}

TEST(ParseEuropePmcResult, ControlCharactersLeaveOneLineFields) {
  const auto r = parse(R"({"title":"A\u0008 title","authorString":"Doe\u0001 J","abstractText":"Sum\u001bmary.",)"
                       R"("journalInfo":{"journal":{"medlineAbbreviation":"J\u0007 Med"}}})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->title, "A title");
  EXPECT_EQ(r->author, "Doe J");
  EXPECT_EQ(r->journal, "J Med");
  EXPECT_EQ(r->summary, "Summary.");
  // A title made only of control characters is empty after cleaning, so no item is made.
  EXPECT_FALSE(parse(R"({"title":"\u0008\u0001"})"));
}

TEST(ParseEuropePmcResult, EmptyIdentifiersDoNotCollapsePapers) {
  // An empty DOI counts as no DOI. Otherwise both papers would share the guid "europepmc:" and be
  // taken for one paper.
  const auto a = parse(R"({"title":"One","doi":"","pmid":"7"})");
  const auto b = parse(R"({"title":"Two","doi":""})");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->guid, "europepmc:7");
  EXPECT_EQ(a->link, "https://pubmed.test/7/");
  EXPECT_EQ(b->guid, "europepmc:Two");
  EXPECT_NE(a->guid, b->guid);
}

TEST(ParseEuropePmcResult, Title) {
  // A result needs a string title with something besides White_Space, inside a JSON object. An
  // array or a bare string gives nothing.
  EXPECT_FALSE(parse(R"({"doi":"10.1/x"})"));
  EXPECT_FALSE(parse(R"({"title":null})"));
  EXPECT_FALSE(parse(R"({"title":7})"));
  EXPECT_FALSE(parse(R"({"title":" \u3000\n "})"));  // White_Space only
  EXPECT_FALSE(parse("[]"));
  EXPECT_FALSE(parse("\"title\""));
  // Leading no-break spaces and trailing tabs are trimmed, and the guid is built from the trimmed
  // title.
  const auto t = parse(R"({"title":"\u00a0Spaced\t"})");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->title, "Spaced");
  EXPECT_EQ(t->guid, "europepmc:Spaced");
  // The last of two members named alike counts.
  const auto dup = parse(R"({"title":"First","title":"Second"})");
  ASSERT_TRUE(dup);
  EXPECT_EQ(dup->title, "Second");
}

TEST(ParseEuropePmcResult, CitedByCount) {
  struct Case {
    std::string_view member;
    int64_t want;
  };
  // Only a JSON integer that fits in int64 counts, negatives included. One past INT64_MAX, a
  // fraction, a string, null or a missing member all give 0.
  const Case cases[] = {
      {R"("citedByCount":12)", 12},
      {R"("citedByCount":-4)", -4},
      {R"("citedByCount":9223372036854775807)", INT64_MAX},
      {R"("citedByCount":9223372036854775808)", 0},
      {R"("citedByCount":12.5)", 0},
      {R"("citedByCount":"12")", 0},
      {R"("citedByCount":null)", 0},
      {R"("other":1)", 0},
  };
  for (const Case& c : cases) {
    const auto item = parse("{\"title\":\"T\"," + std::string(c.member) + "}");
    ASSERT_TRUE(item) << c.member;
    EXPECT_EQ(item->citationCount, c.want) << c.member;
  }
}

TEST(ParseEuropePmcResult, OpenAccess) {
  struct Case {
    std::string_view value;
    bool want;
  };
  // Open access only for the exact strings "Y" or "y": other words, padding, booleans, null and
  // the empty string all give false.
  const Case cases[] = {{R"("Y")", true},  {R"("y")", true},  {R"("N")", false}, {R"("yes")", false},
                        {R"(" Y")", false}, {"true", false},   {"null", false},   {R"("")", false}};
  for (const Case& c : cases) {
    const auto item = parse("{\"title\":\"T\",\"isOpenAccess\":" + std::string(c.value) + "}");
    ASSERT_TRUE(item) << c.value;
    EXPECT_EQ(item->isOpenAccess, c.want) << c.value;
  }
}

TEST(ParseEuropePmcResult, Journal) {
  struct Case {
    std::string_view journal_info;
    std::optional<std::string> want;
  };
  // The abbreviation is used when present, and the title only when the key is missing. journalInfo
  // and its journal member must both be objects, or there is no journal.
  const Case cases[] = {
      {R"({"journal":{"medlineAbbreviation":"Nat Genet","title":"Nature genetics"}})", "Nat Genet"},
      {R"({"journal":{"title":"Nature genetics"}})", "Nature genetics"},
      // A medlineAbbreviation that is there hides the title, even when it is
      // empty, null or no string.
      {R"({"journal":{"medlineAbbreviation":"","title":"Nature genetics"}})", std::nullopt},
      {R"({"journal":{"medlineAbbreviation":null,"title":"Nature genetics"}})", std::nullopt},
      {R"({"journal":{"medlineAbbreviation":5,"title":"Nature genetics"}})", std::nullopt},
      {R"({"journal":{"title":""}})", std::nullopt},
      {R"({"journal":{"title":["x"]}})", std::nullopt},
      {R"({"journal":"Nature"})", std::nullopt},
      {R"([{"journal":{"title":"x"}}])", std::nullopt},
      {R"(null)", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto item = parse("{\"title\":\"T\",\"journalInfo\":" + std::string(c.journal_info) + "}");
    ASSERT_TRUE(item) << c.journal_info;
    EXPECT_EQ(item->journal, c.want) << c.journal_info;
  }
}

TEST(ParseEuropePmcResult, PublishedDate) {
  base::FakeClock clock(kNow);
  struct Case {
    std::string_view member;
    int64_t want;
  };
  // Only the yyyy-mm-dd form parses. Another date format, a number or a missing member gives kNow,
  // and updatedAt is kNow in every case.
  const Case cases[] = {
      {R"("firstPublicationDate":"2024-03-03")", 1709424000000},
      {R"("firstPublicationDate":"03/03/2024")", kNow},
      {R"("firstPublicationDate":20240303)", kNow},
      {R"("other":"2024-03-03")", kNow},
  };
  for (const Case& c : cases) {
    const auto item = parse("{\"title\":\"T\"," + std::string(c.member) + "}");
    ASSERT_TRUE(item) << c.member;
    EXPECT_EQ(item->published, c.want) << c.member;
    EXPECT_EQ(item->updatedAt, kNow);
  }
}

// An answer without results says what it was instead.
TEST(ReadEuropePmcAnswer, BodiesWithoutResults) {
  // Each body is classed by what it is: empty or blank, an HTML page, XML carrying an ERROR
  // element (its text with line breaks collapsed), other XML, JSON cut short, JSON with trailing
  // bytes, or JSON whose resultList.result is not an array.
  const std::pair<std::string_view, std::string_view> bodies[] = {
      {"", "Europe PMC answered with an empty answer"},
      {" \r\n", "Europe PMC answered with an empty answer"},
      {"not json", "Europe PMC answered with plain text: not json"},
      {"<!DOCTYPE html><html><body>Down for maintenance</body></html>", "Europe PMC answered with an HTML page"},
      {"<?xml version=\"1.0\"?><eSearchResult><ERROR>API rate limit\n exceeded</ERROR></eSearchResult>",
       "Europe PMC refused the request: API rate limit exceeded"},
      {"<responseWrapper><version>6.9</version></responseWrapper>", "Europe PMC answered with XML, not JSON"},
      {R"({"resultList":{"result":[{"title":"T"}]})", "the Europe PMC answer is cut short"},
      {R"({"resultList":{"result":[{"title":"T"}]}} trailing)", "Europe PMC answered with broken JSON: "},
      {R"({"resultList":{"result":{"title":"T"}}})", "Europe PMC answered without a list of results"},
      {R"({"resultList":{"result":null}})", "Europe PMC answered without a list of results"},
      {R"({"resultList":[]})", "Europe PMC answered without a list of results"},
      {R"({"hitCount":0})", "Europe PMC answered without a list of results"},
      {R"([{"title":"T"}])", "Europe PMC answered without a list of results"},
      // The later resultList replaces the earlier one.
      {R"({"resultList":{"result":[{"title":"T"}]},"resultList":{}})", "Europe PMC answered without a list of results"},
  };
  for (const auto& [body, want] : bodies) {
    const auto answer = read_europepmc_answer(body, "a");
    ASSERT_FALSE(answer) << body;
    // A wanted message ending in ": " is followed by the parser's own detail, so only its
    // beginning is compared.
    if (want.ends_with(": "))
      EXPECT_TRUE(answer.error().starts_with(want)) << answer.error();
    else
      EXPECT_EQ(answer.error(), want) << body;
  }
  // Entries that are not objects (null, a string) are skipped without failing the answer, leaving
  // the two titled results.
  const auto two = read_europepmc_answer(R"({"resultList":{"result":[{"title":"T"},null,"x",{"title":"U"}]}})", "a");
  ASSERT_TRUE(two) << two.error();
  EXPECT_EQ(two->size(), 2u);
  // An empty result array is a good answer with no papers, not a failure.
  const auto none = read_europepmc_answer(R"({"hitCount":0,"resultList":{"result":[]}})", "a");
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->empty());
}

// Builds an item with only a guid, a DOI and a publication time, the fields that deduplication and
// sorting read.
store::Item item_with(std::string guid, std::optional<std::string> doi, int64_t published = 0) {
  store::Item i;
  i.guid = std::move(guid);
  i.doi = std::move(doi);
  i.published = published;
  return i;
}

// dedupe_search_result returns true and records the key when the paper is new. The key is the
// lower-cased DOI when the DOI is non-empty, otherwise the lower-cased guid. DOIs and guids share
// one list, so a guid can collide with an earlier DOI.
TEST(DedupeSearchResult, Keys) {
  std::vector<std::string> seen;
  EXPECT_TRUE(dedupe_search_result(seen, item_with("http://arxiv.org/abs/1", "10.1000/ABC")));
  EXPECT_FALSE(dedupe_search_result(seen, item_with("europepmc:10.1000/abc", "10.1000/abc")));  // DOI case
  EXPECT_TRUE(dedupe_search_result(seen, item_with("europepmc:Title", std::nullopt)));
  EXPECT_FALSE(dedupe_search_result(seen, item_with("europepmc:TITLE", std::nullopt)));  // guid case
  // A guid equal to an earlier lower-cased DOI is the same key.
  EXPECT_FALSE(dedupe_search_result(seen, item_with("10.1000/abc", std::nullopt)));
  // An empty DOI names no paper: the guids keep these apart.
  EXPECT_TRUE(dedupe_search_result(seen, item_with("a", "")));
  EXPECT_TRUE(dedupe_search_result(seen, item_with("b", "")));
  // Full Unicode lower case.
  EXPECT_TRUE(dedupe_search_result(seen, item_with("europepmc:ΣΟΦΙΑ", std::nullopt)));
  EXPECT_FALSE(dedupe_search_result(seen, item_with("europepmc:σοφια", std::nullopt)));
  // Duplicates add nothing. Each key is kept as first recorded, lower-cased, in the order first
  // seen.
  const std::vector<std::string> want = {"10.1000/abc", "europepmc:title", "a", "b", "europepmc:σοφια"};
  EXPECT_EQ(seen, want);
}

// DOIs are one paper whatever the case of their ASCII letters; other
// letters are not folded (a Kelvin sign is no "k").
TEST(DedupeSearchResult, DoisDifferingInAsciiCase) {
  std::vector<std::string> seen;
  EXPECT_TRUE(dedupe_search_result(seen, item_with("http://arxiv.org/abs/1", "10.1103/PhysRevD.9.1")));
  // Whatever the ASCII case, these DOIs fold to one key.
  EXPECT_FALSE(dedupe_search_result(seen, item_with("europepmc:10.1103/physrevd.9.1", "10.1103/physrevd.9.1")));
  EXPECT_FALSE(dedupe_search_result(seen, item_with("europepmc:x", "10.1103/PHYSREVD.9.1")));
  EXPECT_TRUE(dedupe_search_result(seen, item_with("europepmc:10.1/k", "10.1/k")));
  // The Kelvin sign, "É" and "é" are all new keys: only ASCII letters of a DOI are folded, while a
  // guid is folded in full Unicode as the sigma case above shows.
  EXPECT_TRUE(dedupe_search_result(seen, item_with("europepmc:10.1/\u212A", "10.1/\u212A")));
  EXPECT_TRUE(dedupe_search_result(seen, item_with("europepmc:10.1/\u00C9", "10.1/\u00C9")));
  EXPECT_TRUE(dedupe_search_result(seen, item_with("europepmc:10.1/\u00E9", "10.1/\u00E9")));
}

// Sorted by published, highest first, keeping input order on ties: b and d (9), then a and c (5),
// then e (−1) give "bdace".
TEST(SortItemsNewestFirst, StableOnTies) {
  std::vector<store::Item> items = {item_with("a", std::nullopt, 5), item_with("b", std::nullopt, 9),
                                    item_with("c", std::nullopt, 5), item_with("d", std::nullopt, 9),
                                    item_with("e", std::nullopt, -1)};
  sort_items_newest_first(items);
  std::string order;
  for (const auto& i : items) order += i.guid;
  EXPECT_EQ(order, "bdace");
}

// The path and query the fixture must receive for the Europe PMC search of "gene drive".
const char* const kEuropePmcTarget =
    "/epmc/search?query=TITLE_ABS%3A%22gene+drive%22+AND+HAS_ABSTRACT%3AY"
    "&format=json&resultType=core&pageSize=30&sort=FIRST_PDATE_D%20desc";

// Puts a result into one string, one guid per line or "failed: " plus the error, so order and
// failure compare in one check.
std::string guids(const base::Result<std::vector<store::Item>>& items) {
  if (!items) return "failed: " + items.error();
  std::string out;
  for (const auto& i : *items) out += i.guid + "\n";
  return out;
}

// arXiv is asked first. Its copy of a paper takes the DOI key first, so Europe PMC's copy with
// that DOI is dropped, and then everything is sorted newest first.
TEST(SearchPapers, BothServices) {
  base::FakeClock clock(kNow);
  testing::LoopbackServices net;
  net.server.on("/api/query", respond(200, testing::read_test_data("europepmc/arxiv_with_doi.atom"),
                                      {{"Content-Type", "application/atom+xml"}}));
  net.server.on("/epmc/search", respond(200, testing::read_test_data("europepmc/search.json"),
                                        {{"Content-Type", "application/json"}}));
  const auto found = search_papers("gene drive", net.services);
  ASSERT_TRUE(found) << found.error();
  const std::vector<store::Item>& items = *found;

  const auto requests = net.server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[0].target.starts_with("/api/query?")) << requests[0].target;  // arXiv first
  EXPECT_EQ(requests[1].target, kEuropePmcTarget);
  EXPECT_EQ(requests[1].header("accept"), "application/json");

  // The arXiv copy of the paper with the DOI wins; then newest first.
  EXPECT_EQ(guids(items),
            "europepmc:a &amp; b\n"             // no date: the time of the search
            "europepmc:222\n"                   // 2024-03-05
            "http://arxiv.org/abs/2403.00001v1\n"  // 2024-03-03, DOI 10.1000/epmc.1
            "http://arxiv.org/abs/2403.00002v1\n");  // 2024-03-01
  // Two arXiv papers plus three from Europe PMC, less the one duplicate, make 4.
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[2].sourceAddress, "search:arxiv");
  EXPECT_EQ(items[2].doi, "10.1000/epmc.1");
  EXPECT_EQ(items[0].sourceAddress, "search:europepmc");
}

// arXiv gives the DOI of a paper's published version as arxiv:doi, in the
// publisher's case; Europe PMC gives it lower-cased: one paper.
TEST(SearchPapers, OnePaperFromBothServicesWhateverTheDoisCase) {
  base::FakeClock clock(kNow);
  testing::LoopbackServices net;
  net.server.on("/api/query", respond(200, R"(<?xml version="1.0" encoding="UTF-8"?>
<feed xmlns="http://www.w3.org/2005/Atom" xmlns:arxiv="http://arxiv.org/schemas/atom">
  <title>ArXiv Query</title>
  <entry>
    <id>http://arxiv.org/abs/2401.00007v2</id>
    <published>2024-01-02T00:00:00Z</published>
    <title>Black holes</title>
    <summary>Abstract.</summary>
    <arxiv:doi>10.1103/PhysRevD.109.024001</arxiv:doi>
    <link href="http://arxiv.org/abs/2401.00007v2" rel="alternate"/>
  </entry>
</feed>)"));
  net.server.on("/epmc/search", respond(200, R"({"resultList":{"result":[
      {"title":"Black holes","doi":"10.1103/physrevd.109.024001","firstPublicationDate":"2024-02-01"},
      {"title":"Other","doi":"10.1103/physrevd.109.024002","firstPublicationDate":"2024-01-01"}]}})"));
  // The arXiv copy, dated 2024-01-02, is kept with its own date even though Europe PMC dates the
  // same paper a month later, and it sorts ahead of "Other" from 2024-01-01.
  const auto found = search_papers("black holes", net.services);
  ASSERT_TRUE(found) << found.error();
  const std::vector<store::Item>& items = *found;
  EXPECT_EQ(guids(items), "http://arxiv.org/abs/2401.00007v2\neuropepmc:10.1103/physrevd.109.024002\n");
  ASSERT_FALSE(items.empty());
  EXPECT_EQ(items[0].doi, "10.1103/PhysRevD.109.024001");  // the ids and DOIs as each service wrote them
}

TEST(SearchPapers, OneOrBothServicesFailing) {
  base::FakeClock clock(kNow);
  {
    testing::LoopbackServices net;  // arXiv down
    net.server.on("/api/query", respond(503, "busy"));
    net.server.on("/epmc/search", respond(200, testing::read_test_data("europepmc/search.json")));
    // With arXiv failing, Europe PMC's three papers come back alone, newest first.
    EXPECT_EQ(guids(search_papers("gene drive", net.services)),
              "europepmc:a &amp; b\neuropepmc:222\neuropepmc:10.1000/EPMC.1\n");
  }
  {
    testing::LoopbackServices net;  // Europe PMC answers nonsense
    net.server.on("/api/query", respond(200, testing::read_test_data("europepmc/arxiv_with_doi.atom")));
    net.server.on("/epmc/search", respond(200, "<html>maintenance</html>"));
    EXPECT_EQ(guids(search_papers("gene drive", net.services)),
              "http://arxiv.org/abs/2403.00001v1\nhttp://arxiv.org/abs/2403.00002v1\n");
  }
  {
    testing::LoopbackServices net;  // both down, one of them cut off mid-answer
    net.server.on("/api/query", respond(500, ""));
    // The raw answer promises 100 bytes and sends 5, so reading the body fails. The error names
    // both services' reasons inside parentheses.
    net.server.on("/epmc/search", testing::raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"res"));
    const auto found = search_papers("gene drive", net.services);
    ASSERT_FALSE(found);
    EXPECT_TRUE(found.error().starts_with("neither arXiv nor Europe PMC answered (arXiv: the server answered 500; "
                                          "Europe PMC: could not read the response: "))
        << found.error();
    EXPECT_TRUE(found.error().ends_with(")")) << found.error();
    // Europe PMC was asked only once: a read cut off mid-answer is not retried.
    EXPECT_EQ(net.server.count("/epmc/search"), 1u);
  }
}

// Failures read as failures: both services failing is an error naming both;
// one failing leaves the other's papers; a search without hits is an answer.
TEST(SearchPapers, FailureAnswers) {
  base::FakeClock clock(kNow);
  // A feed without entries counts as an answer with no papers here, unlike fetch_arxiv on its own,
  // which reports it as an error.
  const std::string no_hits = R"(<?xml version="1.0"?><feed xmlns="http://www.w3.org/2005/Atom"><title>q</title></feed>)";
  const std::string error_entry = R"(<?xml version="1.0" encoding="UTF-8"?>
<feed xmlns="http://www.w3.org/2005/Atom">
  <title type="html">ArXiv Query: search_query=all:x</title>
  <id>http://arxiv.org/api/q</id>
  <entry>
    <id>http://arxiv.org/api/errors#incorrect_search_query</id>
    <title>Error</title>
    <summary>incorrect search_query
      format</summary>
    <updated>2024-03-05T00:00:00-05:00</updated>
    <link href="http://arxiv.org/api/errors#incorrect_search_query" rel="alternate" type="text/html"/>
    <author><name>arXiv api core</name></author>
  </entry>
</feed>)";
  const std::string one = R"({"resultList":{"result":[{"title":"T","pmid":"7","firstPublicationDate":"2024-01-01"}]}})";
  const std::string none = R"({"resultList":{"result":[]}})";
  struct Case {
    const char* name;
    testing::Answer arxiv, europepmc;
    std::string want;
  };
  // arXiv's error entry counts as a failure. When Europe PMC answers, only its papers come back;
  // when it fails too, the error names both reasons, arXiv's first.
  const Case cases[] = {
      {"no hits in either", respond(200, no_hits), respond(200, none), ""},
      {"arXiv without hits, Europe PMC down", respond(200, no_hits), respond(503, ""), ""},
      {"arXiv's error entry, Europe PMC answering", respond(200, error_entry), respond(200, one), "europepmc:7\n"},
      {"arXiv's error entry, Europe PMC an HTML page", respond(200, error_entry),
       respond(200, "<html><body>Gateway</body></html>"),
       "failed: neither arXiv nor Europe PMC answered (arXiv: arXiv refused the search: incorrect search_query "
       "format; Europe PMC: Europe PMC answered with an HTML page)"},
      {"both empty", respond(200, ""), respond(200, ""),
       "failed: neither arXiv nor Europe PMC answered (arXiv: arXiv answered with an empty answer; Europe PMC: "
       "Europe PMC answered with an empty answer)"},
      {"arXiv cut short, Europe PMC refusing", respond(200, error_entry.substr(0, 200)),
       respond(200, "<ERROR>API rate limit exceeded</ERROR>"),
       "failed: neither arXiv nor Europe PMC answered (arXiv: the arXiv answer is cut short; Europe PMC: Europe PMC "
       "refused the request: API rate limit exceeded)"},
  };
  for (const Case& c : cases) {
    testing::LoopbackServices net;
    net.server.on("/api/query", c.arxiv);
    net.server.on("/epmc/search", c.europepmc);
    EXPECT_EQ(guids(search_papers("gene drive", net.services)), c.want) << c.name;
  }
}

// Papers of the same date keep arXiv's before Europe PMC's, because the sort keeps input order on
// ties. "SAME TITLE" is dropped as a copy of "Same title" though it is dated a day later.
TEST(SearchPapers, TiesKeepArxivFirst) {
  testing::LoopbackServices net;
  net.server.on("/api/query", respond(200, testing::read_test_data("europepmc/arxiv_with_doi.atom")));
  net.server.on("/epmc/search",
                respond(200, R"({"resultList":{"result":[
                  {"title":"Same day","pmid":"9","firstPublicationDate":"2024-03-01"},
                  {"title":"Same title","firstPublicationDate":"2024-03-01"},
                  {"title":"SAME TITLE","firstPublicationDate":"2024-03-02"}]}})"));
  EXPECT_EQ(guids(search_papers("gene drive", net.services)),
            "http://arxiv.org/abs/2403.00001v1\n"
            "http://arxiv.org/abs/2403.00002v1\n"  // 2024-03-01, before the Europe PMC papers of that day
            "europepmc:9\n"
            "europepmc:Same title\n");  // the upper-case copy is the same paper
}

}  // namespace
}  // namespace tavlo::research
