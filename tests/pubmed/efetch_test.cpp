#include "pubmed/efetch.h"

#include <gtest/gtest.h>

#include "base/clock.h"
#include "support/temp_dir.h"

namespace tavlo::pubmed {
namespace {

const int64_t kNow = 1'800'000'000'000;

base::ServiceEndpoints test_endpoints() {
  base::ServiceEndpoints e;
  e.doi_resolver_base = "https://doi.test/";
  e.pubmed_article_base = "https://pubmed.test/";
  e.europepmc_article_base = "https://epmc.test/articles/";
  return e;
}

std::vector<store::Item> read(std::string_view xml) {
  return read_pubmed_articles(xml, "tavlo-topic://europePMC?q=x&journal=", test_endpoints());
}

// One PubmedArticle around `inner` (placed inside MedlineCitation).
std::string article(std::string_view inner, std::string_view data = "") {
  return "<PubmedArticle><MedlineCitation>" + std::string(inner) + "</MedlineCitation><PubmedData>" +
         std::string(data) + "</PubmedData></PubmedArticle>";
}

std::string set(std::string_view articles) {
  return "<?xml version=\"1.0\"?><PubmedArticleSet>" + std::string(articles) + "</PubmedArticleSet>";
}

TEST(CleanPubmedTerm, QuotesBecomeSpacesThenTrim) {
  EXPECT_EQ(clean_pubmed_term("\"Nature\""), "Nature");
  EXPECT_EQ(clean_pubmed_term("  Cell \"Reports\"  "), "Cell  Reports");
  EXPECT_EQ(clean_pubmed_term("\"\"\u00a0"), "");
  EXPECT_EQ(clean_pubmed_term(""), "");
}

TEST(IsEntrezStatus, ExactBytes) {
  EXPECT_TRUE(is_entrez_status("entrez"));
  EXPECT_FALSE(is_entrez_status("Entrez"));
  EXPECT_FALSE(is_entrez_status("entrez "));
  EXPECT_FALSE(is_entrez_status(""));
}

TEST(XmlAttributeValue, FirstByFullNameAndResolved) {
  auto first_tag = [](std::string_view doc) {
    xml::Reader r(doc);
    while (r.next() != xml::Event::start) {
    }
    return r;
  };
  {
    xml::Reader r = first_tag("<a x:Label='no' Label=\"A &amp; B\" Label=\"second\">");
    EXPECT_EQ(xml_attribute_value(r.attributes(), "Label"), "A & B");
    EXPECT_EQ(xml_attribute_value(r.attributes(), "x:Label"), "no");
    EXPECT_EQ(xml_attribute_value(r.attributes(), "label"), std::nullopt);
  }
  {
    // An undefined entity gives none, without looking further.
    xml::Reader r = first_tag("<a Label=\"&nope;\" Label=\"later\">");
    EXPECT_EQ(xml_attribute_value(r.attributes(), "Label"), std::nullopt);
  }
}

TEST(ReadPubmedArticles, FullRecordsAndACutOffAnswer) {
  base::FakeClock clock(kNow);
  const auto items = read(testing::read_test_data("pubmed/efetch_three.xml"));
  ASSERT_EQ(items.size(), 2u);  // the third record is cut off and dropped

  const store::Item& a = items[0];
  EXPECT_EQ(a.title, "Effect of X on Y & Z.");  // inline markup's text kept in place, white space collapsed
  EXPECT_EQ(a.content, "BACKGROUND: Some text.\n\nUnlabelled \u00B2 part.\n\nLast <part>.");
  EXPECT_EQ(a.author, "Smith JA, Jones, The  Study Group, Q");
  EXPECT_EQ(a.journal, "Nat Med");
  EXPECT_EQ(a.pmid, "38000001");  // not the one inside CommentsCorrectionsList
  EXPECT_EQ(a.doi, "10.1000/XYZ");  // the last doi ArticleId; the ELocationID is not read
  EXPECT_EQ(a.guid, "europepmc:10.1000/XYZ");
  EXPECT_EQ(a.link, "https://doi.test/10.1000/XYZ");
  EXPECT_EQ(a.pdfUrl, "https://epmc.test/articles/PMC2222222?pdf=render");
  EXPECT_TRUE(a.isOpenAccess);
  EXPECT_EQ(a.published, 1709164800000);  // entrez 2024-02-29, not the other dates
  EXPECT_TRUE(a.isPaper);
  EXPECT_EQ(a.sourceAddress, "tavlo-topic://europePMC?q=x&journal=");
  EXPECT_EQ(a.sourceTitle, "");
  EXPECT_EQ(a.updatedAt, kNow);
  EXPECT_EQ(a.citationCount, 0);
  EXPECT_FALSE(a.isRead);
  EXPECT_FALSE(a.isSaved);
  EXPECT_FALSE(a.imageUrl);
  EXPECT_FALSE(a.sourceIconUrl);
  EXPECT_FALSE(a.note);
  EXPECT_FALSE(a.savedAt);
  EXPECT_FALSE(a.deletedAt);
  EXPECT_FALSE(a.summary.empty());

  const store::Item& b = items[1];
  EXPECT_EQ(b.title, "Second paper");
  EXPECT_EQ(b.journal, "Only A Title");  // a blank ISOAbbreviation does not count
  EXPECT_EQ(b.guid, "europepmc:123");
  EXPECT_EQ(b.link, "https://pubmed.test/123/");
  EXPECT_EQ(b.pmid, "123");
  EXPECT_FALSE(b.doi);
  EXPECT_FALSE(b.pdfUrl);
  EXPECT_FALSE(b.isOpenAccess);
  EXPECT_EQ(b.published, 1704067200000);  // year only: 1 January
  EXPECT_EQ(b.content, "");
  EXPECT_EQ(b.author, "");
}

TEST(ReadPubmedArticles, EntrezDates) {
  base::FakeClock clock(kNow);
  struct Case {
    std::string date;
    int64_t want;
  };
  const Case cases[] = {
      {"<Year>2024</Year><Month>2</Month><Day>30</Day>", kNow},  // no such day
      {"<Year>2024</Year><Month>13</Month>", kNow},
      {"<Year>2024</Year><Month>0</Month>", kNow},
      {"<Year>2024</Year><Month>Feb</Month><Day>29</Day>", 1706486400000},  // a month name is unread: 29 January
      {"<Year> +2024 </Year><Month>+3</Month>", 1709251200000},
      {"<Year>2024</Year><Month>-3</Month>", 1704067200000},
      {"<Year>20x4</Year>", kNow},
      {"<Year>+-2024</Year>", kNow},
      {"<Month>3</Month><Day>1</Day>", kNow},  // no year
      {"<Year>99999999999</Year>", kNow},     // out of 32-bit range
      {"<Year>2147483647</Year>", kNow},      // beyond the millisecond range
      {"<Year>-2000000000</Year>", kNow},
      {"<Year>1969</Year><Month>12</Month><Day>31</Day>", -86400000},
  };
  for (const Case& c : cases) {
    const auto items = read(set(article("<PMID>1</PMID><Article><ArticleTitle>T</ArticleTitle></Article>",
                                        "<History><PubMedPubDate PubStatus=\"entrez\">" + c.date +
                                            "</PubMedPubDate></History>")));
    ASSERT_EQ(items.size(), 1u) << c.date;
    EXPECT_EQ(items[0].published, c.want) << c.date;
  }
  // Dates of another status and the PubDate are never read.
  const auto items = read(set(article(
      "<PMID>1</PMID><Article><Journal><JournalIssue><PubDate><Year>2020</Year></PubDate></JournalIssue>"
      "</Journal><ArticleTitle>T</ArticleTitle></Article>",
      "<History><PubMedPubDate PubStatus=\"pubmed\"><Year>2021</Year></PubMedPubDate>"
      "<PubMedPubDate><Year>2022</Year></PubMedPubDate></History>")));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].published, kNow);
}

TEST(ReadPubmedArticles, IdentityFallsBackToTitle) {
  base::FakeClock clock(kNow);
  const auto items = read(set(article("<Article><ArticleTitle>Caf&amp;eacute; study</ArticleTitle></Article>")));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].title, "Caf\u00e9 study");  // HTML references decoded after the XML ones
  EXPECT_EQ(items[0].guid, "europepmc:Caf\u00e9 study");
  EXPECT_FALSE(items[0].link);
  EXPECT_FALSE(items[0].pmid);
  EXPECT_FALSE(items[0].journal);
}

TEST(ReadPubmedArticles, RecordsThatGiveNoItem) {
  base::FakeClock clock(kNow);
  // No title, a blank title, another record kind, CDATA titles (not read).
  const auto items = read(set(
      article("<PMID>1</PMID>") + article("<PMID>2</PMID><Article><ArticleTitle>  </ArticleTitle></Article>") +
      "<PubmedBookArticle><BookDocument><PMID>3</PMID><ArticleTitle>Book</ArticleTitle></BookDocument>"
      "</PubmedBookArticle>" +
      article("<PMID>4</PMID><Article><ArticleTitle><![CDATA[Hidden]]></ArticleTitle></Article>") +
      article("<PMID>5</PMID><Article><ArticleTitle>Kept</ArticleTitle></Article>")));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].title, "Kept");
  EXPECT_EQ(items[0].pmid, "5");
}

TEST(ReadPubmedArticles, ASecondStartDropsTheOpenRecord) {
  base::FakeClock clock(kNow);
  const auto items = read(set("<PubmedArticle><PMID>1</PMID><ArticleTitle>Lost</ArticleTitle>" +
                              article("<PMID>2</PMID><Article><ArticleTitle>Kept</ArticleTitle></Article>") +
                              "</PubmedArticle>"));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].title, "Kept");
  EXPECT_EQ(items[0].pmid, "2");
}

TEST(ReadPubmedArticles, MismatchedEndTagStopsButKeepsFinishedRecords) {
  base::FakeClock clock(kNow);
  const auto items =
      read(set(article("<PMID>1</PMID><Article><ArticleTitle>One</ArticleTitle></Article>") +
               "<PubmedArticle><PMID>2</PMID><ArticleTitle>Two</Title></PubmedArticle>" +
               article("<PMID>3</PMID><Article><ArticleTitle>Three</ArticleTitle></Article>")));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].title, "One");
}

TEST(ReadPubmedArticles, NotPubmedXml) {
  EXPECT_TRUE(read("").empty());
  EXPECT_TRUE(read("<html><body>Service unavailable</body></html>").empty());
  EXPECT_TRUE(read("<eFetchResult><ERROR>bad id</ERROR></eFetchResult>").empty());
}

TEST(ReadPubmedArticles, FirstPmidWinsAndEmptyPmidIsPassedOver) {
  base::FakeClock clock(kNow);
  const auto items =
      read(set(article("<PMID> </PMID><PMID>77</PMID><PMID>88</PMID><Article><ArticleTitle>T</ArticleTitle></Article>")));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].pmid, "77");
}

TEST(ReadPubmedArticles, TextIsTrimmedOnlyWhenTheCaptureEnds) {
  base::FakeClock clock(kNow);
  const auto items = read(set(article(
      "<PMID>1</PMID><Article><ArticleTitle>\n  A <b> bold </b>\tword\n</ArticleTitle>"
      "<Abstract><AbstractText Label=\"X &amp; Y\"> a <i>b</i> c </AbstractText></Abstract></Article>")));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].title, "A bold word");
  EXPECT_EQ(items[0].content, "X & Y: a b c");
}

// Superscripts, subscripts and MathML keep their meaning; MathML's layout
// leaves no lines or gaps; labelled sections stay paragraphs with labels.
TEST(ReadPubmedArticles, InlineMarkupKeepsItsMeaning) {
  base::FakeClock clock(kNow);
  const auto items = read(testing::read_test_data("pubmed/efetch_markup.xml"));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].title, "A 2.5 \u00D7 10\u00B9\u2078 eV shower, H\u2082O and \u00B9\u2078F-FDG in vivo.");
  EXPECT_EQ(items[0].content,
            "BACKGROUND: Peak oxygen uptake (V\u02D9O_(2max)) limits endurance.\n\n"
            "METHODS: We fitted r\u00B2=1/(n+1) with CO\u2082 at 10\u207B\u00B3 and x_i\u00B2.\n\n"
            "RESULTS: P_(trend) < 0.05; ^aadjusted; 5\u2032 end; \u221A(2).");
  EXPECT_EQ(items[0].summary, "BACKGROUND: Peak oxygen uptake (V\u02D9O_(2max)) limits endurance.");
}

TEST(ReadPubmedArticles, ControlCharactersLeaveOneLineFields) {
  base::FakeClock clock(kNow);
  const auto items = read(set(
      article("<PMID>1</PMID><Article><Journal><ISOAbbreviation>J\x07 Med</ISOAbbreviation></Journal>"
              "<ArticleTitle>A\x08 title</ArticleTitle><Abstract><AbstractText>Sum\x1Fmary.</AbstractText></Abstract>"
              "<AuthorList><Author><LastName>Sm\x01ith</LastName></Author></AuthorList></Article>") +
      article("<PMID>2</PMID><Article><ArticleTitle>\x08\x0C</ArticleTitle></Article>")));
  ASSERT_EQ(items.size(), 1u);  // a title of controls only is no title
  EXPECT_EQ(items[0].title, "A title");
  EXPECT_EQ(items[0].journal, "J Med");
  EXPECT_EQ(items[0].author, "Smith");
  EXPECT_EQ(items[0].summary, "Summary.");
}

TEST(ReadPubmedArticles, ScriptsInATable) {
  base::FakeClock clock(kNow);
  const std::pair<const char*, const char*> cases[] = {
      {"10<sup>18</sup>", "10\u00B9\u2078"},
      {"10<sup> -9 </sup>", "10\u207B\u2079"},
      {"x<sup>n+1</sup>", "x\u207F\u207A\u00B9"},
      {"10<sup>-3.5</sup>", "10^(-3.5)"},
      {"T<sub>1/2</sub>", "T_(1/2)"},
      {"Ca<sup>2+</sup>", "Ca\u00B2\u207A"},
      {"m<sup>&#x2212;2</sup>", "m\u207B\u00B2"},
      {"a<sup></sup>b", "ab"},
      {"CD4<sup>+</sup> T<sub>reg</sub>", "CD4\u207A T_(reg)"},
      {"<sup>*</sup>p", "*p"},
  };
  for (const auto& [markup, want] : cases) {
    const auto items = read(set(article("<PMID>1</PMID><Article><ArticleTitle>" + std::string(markup) +
                                        "</ArticleTitle></Article>")));
    ASSERT_EQ(items.size(), 1u) << markup;
    EXPECT_EQ(items[0].title, want) << markup;
  }
}

}  // namespace
}  // namespace tavlo::pubmed
