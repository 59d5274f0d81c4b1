/*
 * Tests the arXiv client at three levels: building the query address, fetching and reading an Atom
 * answer over a loopback server, and finishing the fields of items. Each LoopbackServices fixture
 * holds a server whose routes give canned answers and record the requests that reach them, so a
 * test can check both the request sent and the papers read back. The fetched items carry the same
 * fixed fields that finish_arxiv_items sets when called on its own. Every failure comes back as a
 * Result whose error() is a sentence naming what arXiv sent instead of papers.
 */
#include "research/arxiv.h"

#include <gtest/gtest.h>

#include "html/text.h"
#include "net/services_fixture.h"
#include "support/temp_dir.h"

namespace tavlo::research {
namespace {

using testing::respond;

// The phrase is searched as a whole under "all:", and sorting, order and the cap of 30 results are
// fixed whatever the phrase.
TEST(ArxivQueryAddress, PhraseIsFormEncoded) {
  base::ServiceEndpoints e;
  e.arxiv_query_base = "https://arxiv.test/api/query";
  // Worked example: "gene drive" becomes all:"gene drive", which form-encodes to
  // all%3A%22gene+drive%22; in the second case " say \"hi\"" becomes " say  hi ", is trimmed to
  // "say  hi", and its two blanks give "++".
  EXPECT_EQ(arxiv_query_address("gene drive", e),
            "https://arxiv.test/api/query?search_query=all%3A%22gene+drive%22"
            "&sortBy=submittedDate&sortOrder=descending&max_results=30");
  // A quote would end the phrase: quotes become blanks and the ends are
  // trimmed, as in PubMed's terms.
  EXPECT_EQ(arxiv_query_address(" say \"hi\"", e),
            "https://arxiv.test/api/query?search_query=all%3A%22say++hi%22"
            "&sortBy=submittedDate&sortOrder=descending&max_results=30");
}

TEST(FetchArxiv, RequestAndPapers) {
  testing::LoopbackServices net;
  // This route gives the same file to every request to /api/query, labelled as Atom.
  net.server.on("/api/query", respond(200, testing::read_test_data("arxiv/query.atom"),
                                      {{"Content-Type", "application/atom+xml"}}));
  // The second argument is copied unchanged into each item's sourceAddress.
  const auto items = fetch_arxiv("gene drive", "tavlo-topic://arxiv?q=gene%20drive&journal=", net.services);
  ASSERT_TRUE(items.ok()) << items.error();
  ASSERT_EQ(items->size(), 2u);

  // Exactly one request reached the server, so one search is one call with no second page and no
  // retry.
  const auto requests = net.server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target,
            "/api/query?search_query=all%3A%22gene+drive%22&sortBy=submittedDate&sortOrder=descending&max_results=30");
  EXPECT_EQ(requests[0].header("accept"), "application/atom+xml");

  const store::Item& a = (*items)[0];
  EXPECT_EQ(a.title, "Gene drives in the wild");
  EXPECT_EQ(a.link, "http://arxiv.org/abs/2403.01234v2");  // the link itself is kept
  // The PDF address comes from the abs link by the rule PdfAddressRule checks below: "/abs/"
  // becomes "/pdf/" and http becomes https.
  EXPECT_EQ(a.pdfUrl, "https://arxiv.org/pdf/2403.01234v2");
  EXPECT_EQ(a.journal, "arXiv");
  // arXiv papers carry no image, and each of them is marked open access and a paper.
  EXPECT_FALSE(a.imageUrl);
  EXPECT_TRUE(a.isOpenAccess);
  EXPECT_TRUE(a.isPaper);
  EXPECT_EQ(a.sourceAddress, "tavlo-topic://arxiv?q=gene%20drive&journal=");
  // The abstract is plain text: what looks like markup is text, and a hard
  // wrap is a space.
  EXPECT_EQ(a.content, "We study <b>gene</b> drives. Second line of the abstract.");
  // The summary is the excerpt of the content, which here is the whole abstract because the hard
  // wrap joins it into one paragraph.
  EXPECT_EQ(a.summary, a.content);

  const store::Item& b = (*items)[1];
  // This entry's link has no "/abs/", so no PDF address can be made from it.
  EXPECT_EQ(b.link, "https://example.test/papers/5678");
  EXPECT_FALSE(b.pdfUrl);
  EXPECT_EQ(b.summary, "Plain abstract.");
}

// The abstract reaches the paper whole, through the answer's escapes.
TEST(FetchArxiv, TexAbstractsArriveWhole) {
  testing::LoopbackServices net;
  // The XML escapes are decoded once, and what they yield (a "<" in TeX, a tag-like "<i>", an "&")
  // stays as text and is not read as HTML again.
  net.server.on("/api/query", respond(200, R"(<?xml version="1.0" encoding="UTF-8"?>
<feed xmlns="http://www.w3.org/2005/Atom"><title>ArXiv Query</title>
  <entry>
    <id>http://arxiv.org/abs/2401.00001v1</id>
    <title>Orders on graphs with
  weights</title>
    <summary>  We show that $y(u)&lt;y(v)$ whenever $u$ precedes $v$, so the order
is a &lt;i&gt;linear&lt;/i&gt; extension &amp; more.
  </summary>
    <link href="http://arxiv.org/abs/2401.00001v1" rel="alternate"/>
  </entry>
</feed>)"));
  const auto items = fetch_arxiv("orders", "search:arxiv", net.services);
  ASSERT_TRUE(items.ok()) << items.error();
  ASSERT_EQ(items->size(), 1u);
  // The newline and indent inside the title collapse to one space.
  EXPECT_EQ((*items)[0].title, "Orders on graphs with weights");
  EXPECT_EQ((*items)[0].content,
            "We show that $y(u)<y(v)$ whenever $u$ precedes $v$, so the order is a <i>linear</i> extension & more.");
  EXPECT_EQ((*items)[0].summary, (*items)[0].content);
}

TEST(FetchArxiv, Failures) {
  testing::LoopbackServices net;
  // Given a list, the route serves its answers one per request in order, so the three fetches
  // below get them in turn.
  net.server.on("/api/query", {respond(200, testing::read_test_data("arxiv/empty.atom")), respond(503, ""),
                               respond(200, "<html><body>maintenance</body></html>")});
  // For fetch_arxiv alone, a feed without entries is an error, not an empty list.
  auto empty = fetch_arxiv("nothing at all", "a", net.services);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error(), "the feed contains no articles");
  auto busy = fetch_arxiv("x", "a", net.services);
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error(), "the server answered 503");
  // A 200 answer is still a failure when its body is an HTML page, so detection goes by the
  // content, not only by the status.
  auto page = fetch_arxiv("x", "a", net.services);
  ASSERT_FALSE(page.ok());
  EXPECT_EQ(page.error(), "arXiv answered with an HTML page");
}

// What arXiv did, when its answer is no list of papers.
TEST(FetchArxiv, FailureAnswers) {
  // entry is one well-formed paper, and feed is an opening left unclosed, so the cases can be cut
  // at different points.
  const std::string entry =
      "<entry><id>http://arxiv.org/abs/2401.00001v1</id><title>A paper</title><summary>S.</summary>"
      "<published>2024-01-02T00:00:00Z</published></entry>";
  const std::string feed = "<?xml version=\"1.0\"?><feed xmlns=\"http://www.w3.org/2005/Atom\"><title>q</title>";
  // Truncation is caught mid-entry, after a whole entry with no closing tag, and inside the
  // closing tag. A JSON error gives its message, and an entry whose id points at arXiv's
  // api/errors is a refusal, with its summary after a colon when there is one.
  const std::pair<std::string, std::string> cases[] = {
      {"", "arXiv answered with an empty answer"},
      {"<!DOCTYPE html>\n<html><head><title>503</title></head></html>", "arXiv answered with an HTML page"},
      {"<html><body><p>Down for maintenance", "arXiv answered with an HTML page"},
      {feed + entry + "<entry><id>http://arxiv.org/abs/2401.00002v1</id><title>Cut", "the arXiv answer is cut short"},
      {feed + entry, "the arXiv answer is cut short"},
      {feed + entry + "</fe", "the arXiv answer is cut short"},
      {R"({"error":"rate limited"})", "arXiv refused the request: rate limited"},
      {feed + "<entry><id>https://arxiv.org/api/errors#incorrect_id_format_for_1234.56789</id><title>Error</title>"
              "<summary>incorrect id format for 1234.56789</summary></entry></feed>",
       "arXiv refused the search: incorrect id format for 1234.56789"},
      {feed + "<entry><id>http://arxiv.org/api/errors#x</id><title>Error</title></entry></feed>",
       "arXiv refused the search"},
  };
  for (const auto& [body, want] : cases) {
    // A fresh fixture for each case, so each fetch gets only its own case's answer.
    testing::LoopbackServices net;
    net.server.on("/api/query", respond(200, body));
    const auto items = fetch_arxiv("x", "a", net.services);
    ASSERT_FALSE(items.ok()) << body;
    EXPECT_EQ(items.error(), want) << body;
  }
  // A paper titled "Error" is a paper.
  testing::LoopbackServices net;
  // A refusal is recognised by the entry's id, not by the title "Error", so this paper with an
  // ordinary abs id stays a paper.
  net.server.on("/api/query", respond(200, feed + "<entry><id>http://arxiv.org/abs/2401.00003v1</id><title>Error"
                                                  "</title><summary>On errors.</summary></entry></feed>"));
  const auto items = fetch_arxiv("x", "a", net.services);
  ASSERT_TRUE(items.ok()) << items.error();
  EXPECT_EQ(items->size(), 1u);
}

// Abstracts as arXiv writes them: TeX with "<" before letters, hard wraps of
// the older answers, paragraphs parted by a blank line.
TEST(FinishArxivItems, AbstractsArePlainText) {
  struct Case {
    const char* what;
    std::string content;
    std::string want;
  };
  // Hard wraps join with one space and lose their indent. A paragraph break becomes one newline,
  // whether it is CRLF pairs, two newlines or more. A tab is a space, and Unicode blanks
  // (no-break, em, ideographic) collapse and are trimmed like ASCII ones.
  const Case cases[] = {
      {"TeX with < before a letter", "it holds $y(u)<y(v)$ for every edge, and $a<b>c$ too.",
       "it holds $y(u)<y(v)$ for every edge, and $a<b>c$ too."},
      {"what looks like a tag or a reference", "<script>x</script> &amp; <br> &lt;", "<script>x</script> &amp; <br> &lt;"},
      {"hard wraps at 72 to 78 characters",
       "We consider the problem of sorting a graph whose vertices carry weights,\n"
       "and show that $O(n \\log n)$ comparisons suffice when the weights are\n"
       "  bounded.",
       "We consider the problem of sorting a graph whose vertices carry weights, and show that $O(n \\log n)$ "
       "comparisons suffice when the weights are bounded."},
      {"paragraphs", "First\r\nparagraph.\r\n\r\nSecond\tone.\n\n\n  Third.", "First paragraph.\nSecond one.\nThird."},
      {"white space of every kind", "\u00A0 a\u2003\u2003b\u3000", "a b"},
  };
  for (const Case& c : cases) {
    // Each case gets a new one-item vector, and its title always has a newline and double blanks
    // that must collapse.
    std::vector<store::Item> items(1);
    items[0].title = "A title\n  wrapped  in two";
    items[0].content = c.content;
    finish_arxiv_items(items);
    EXPECT_EQ(items[0].content, c.want) << c.what;
    // The summary is html::excerpt of the finished content, so it follows excerpt's own rule
    // rather than a fixed text.
    EXPECT_EQ(items[0].summary, html::excerpt(c.want)) << c.what;
    EXPECT_EQ(items[0].title, "A title wrapped in two");
  }
}

TEST(FinishArxivItems, PdfAddressRule) {
  struct Case {
    std::optional<std::string> link;
    std::optional<std::string> pdf_before;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"http://arxiv.org/abs/2401.1v3", std::nullopt, "https://arxiv.org/pdf/2401.1v3"},
      {"https://arxiv.org/abs/cond-mat/0101/abs/x", std::nullopt, "https://arxiv.org/pdf/cond-mat/0101/pdf/x"},
      {"http://mirror.test/abs/1?u=http://x", std::nullopt, "https://mirror.test/pdf/1?u=https://x"},
      {"http://arxiv.org/ABS/1", std::nullopt, std::nullopt},
      {"http://arxiv.org/abs", "kept", "kept"},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  // All items go through one call, so the rule is applied to each item of the vector on its own.
  std::vector<store::Item> items;
  for (const Case& c : cases) {
    store::Item i;
    i.link = c.link;
    i.pdfUrl = c.pdf_before;
    // The line holding only a blank counts as a paragraph break, and "&amp;" is kept as it stands
    // because the abstract is plain text.
    i.content = "First para\nwrapped.\n \nSecond &amp; last";
    // These values are there to be replaced: the summary is rebuilt from the content, the image
    // cleared and the journal set to arXiv.
    i.summary = "the feed's own summary";
    i.imageUrl = "https://img.test/x.png";
    i.journal = "Other";
    items.push_back(i);
  }
  finish_arxiv_items(items);
  for (size_t k = 0; k < items.size(); ++k) {
    EXPECT_EQ(items[k].pdfUrl, cases[k].want) << k;
    EXPECT_EQ(items[k].link, cases[k].link) << k;
    EXPECT_EQ(items[k].content, "First para wrapped.\nSecond &amp; last");
    // The summary is the first paragraph only.
    EXPECT_EQ(items[k].summary, "First para wrapped.");
    EXPECT_FALSE(items[k].imageUrl);
    EXPECT_EQ(items[k].journal, "arXiv");
    EXPECT_TRUE(items[k].isOpenAccess);
    EXPECT_TRUE(items[k].isPaper);
  }
}

}  // namespace
}  // namespace tavlo::research
