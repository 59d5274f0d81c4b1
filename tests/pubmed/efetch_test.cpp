/*
 * Tests read_pubmed_articles, which turns an efetch XML answer into store items, along with the
 * helpers it uses: term cleaning, the entrez status check and attribute lookup. Records are built
 * with article and set and read with fixed endpoints and a fake clock, so links, PDF addresses and
 * updatedAt can be written out exactly. The tests cover which field comes from where and the
 * entrez date. They also cover records that give no item, and broken or cut-off XML that still
 * keeps finished records. Most cases check how inline HTML and MathML in titles and abstracts
 * become one line of Unicode text, at any nesting depth.
 */
#include "pubmed/efetch.h"

#include <gtest/gtest.h>

#include "base/clock.h"
#include "support/temp_dir.h"

namespace tavlo::pubmed {
namespace {

// The fake clock's time. Items stamp it as updatedAt, and it is also their published time whenever
// no entrez date can be read.
const int64_t kNow = 1'800'000'000'000;

// Fixed test hosts, so DOI links, PubMed links and PDF addresses have known prefixes.
base::ServiceEndpoints test_endpoints() {
  base::ServiceEndpoints e;
  e.doi_resolver_base = "https://doi.test/";
  e.pubmed_article_base = "https://pubmed.test/";
  e.europepmc_article_base = "https://epmc.test/articles/";
  return e;
}

// Every item copies this source address into sourceAddress, and its sourceTitle stays empty.
std::vector<store::Item> read(std::string_view xml) {
  return read_pubmed_articles(xml, "tavlo-topic://europePMC?q=x&journal=", test_endpoints());
}

// One PubmedArticle around `inner` (placed inside MedlineCitation).
std::string article(std::string_view inner, std::string_view data = "") {
  // data goes into PubmedData, where the History dates are read from.
  return "<PubmedArticle><MedlineCitation>" + std::string(inner) + "</MedlineCitation><PubmedData>" +
         std::string(data) + "</PubmedData></PubmedArticle>";
}

// Wraps records in an XML declaration and a PubmedArticleSet root, which is the shape the reader
// takes records from.
std::string set(std::string_view articles) {
  return "<?xml version=\"1.0\"?><PubmedArticleSet>" + std::string(articles) + "</PubmedArticleSet>";
}

// Each quote becomes a space before trimming, so inner quotes leave gaps: two spaces end up
// between the two words. A trailing no-break space is trimmed as well.
TEST(CleanPubmedTerm, QuotesBecomeSpacesThenTrim) {
  EXPECT_EQ(clean_pubmed_term("\"Nature\""), "Nature");
  EXPECT_EQ(clean_pubmed_term("  Cell \"Reports\"  "), "Cell  Reports");
  EXPECT_EQ(clean_pubmed_term("\"\"\u00a0"), "");
  EXPECT_EQ(clean_pubmed_term(""), "");
}

// Matching is exact: no case folding, no trimming, and the empty string does not match.
TEST(IsEntrezStatus, ExactBytes) {
  EXPECT_TRUE(is_entrez_status("entrez"));
  EXPECT_FALSE(is_entrez_status("Entrez"));
  EXPECT_FALSE(is_entrez_status("entrez "));
  EXPECT_FALSE(is_entrez_status(""));
}

TEST(XmlAttributeValue, FirstByFullNameAndResolved) {
  // Reads events until the first start tag and returns the reader there, so attributes() gives
  // that tag's attributes.
  auto first_tag = [](std::string_view doc) {
    xml::Reader r(doc);
    while (r.next() != xml::Event::start) {
    }
    return r;
  };
  {
    // Names match in full, prefix included, and with case: the first Label wins and its entity is
    // resolved to A & B, while the later duplicate is ignored and label finds nothing.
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
  // The record is also checked field by field below.
  EXPECT_EQ(a.title, "Effect of X on Y & Z.");  // inline markup's text kept in place, white space collapsed
  EXPECT_EQ(a.content, "BACKGROUND: Some text.\n\nUnlabelled \u00B2 part.\n\nLast <part>.");
  // Authors are joined with a comma and a space, in record order.
  EXPECT_EQ(a.author, "Smith JA, Jones, The  Study Group, Q");
  EXPECT_EQ(a.journal, "Nat Med");
  EXPECT_EQ(a.pmid, "38000001");  // not the one inside CommentsCorrectionsList
  EXPECT_EQ(a.doi, "10.1000/XYZ");  // the last doi ArticleId; the ELocationID is not read
  EXPECT_EQ(a.guid, "europepmc:10.1000/XYZ");
  EXPECT_EQ(a.link, "https://doi.test/10.1000/XYZ");
  // The PDF address is the article base plus the PMC id and ?pdf=render. This record has one and
  // is marked open access; the second record has neither.
  EXPECT_EQ(a.pdfUrl, "https://epmc.test/articles/PMC2222222?pdf=render");
  EXPECT_TRUE(a.isOpenAccess);
  EXPECT_EQ(a.published, 1709164800000);  // entrez 2024-02-29, not the other dates
  EXPECT_TRUE(a.isPaper);
  EXPECT_EQ(a.sourceAddress, "tavlo-topic://europePMC?q=x&journal=");
  EXPECT_EQ(a.sourceTitle, "");
  // updatedAt is the fake clock's time; the fields below that the reader does not fill keep their
  // defaults.
  EXPECT_EQ(a.updatedAt, kNow);
  EXPECT_EQ(a.citationCount, 0);
  EXPECT_FALSE(a.isRead);
  EXPECT_FALSE(a.isSaved);
  EXPECT_FALSE(a.imageUrl);
  EXPECT_FALSE(a.sourceIconUrl);
  EXPECT_FALSE(a.note);
  EXPECT_FALSE(a.savedAt);
  EXPECT_FALSE(a.deletedAt);
  // A summary is derived from the abstract, so it is filled whenever content is.
  EXPECT_FALSE(a.summary.empty());

  const store::Item& b = items[1];
  EXPECT_EQ(b.title, "Second paper");
  EXPECT_EQ(b.journal, "Only A Title");  // a blank ISOAbbreviation does not count
  EXPECT_EQ(b.guid, "europepmc:123");
  // With no DOI, the link falls back to pubmed_article_base, the PMID and a slash, and the guid
  // uses the PMID.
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
  // An unreadable date leaves published at the clock's time. A day the month lacks, or a month of
  // 0 or 13, spoils the whole date. A month that is not a number, like Feb, or a negative one like
  // -3, is passed over as January; one leading + and surrounding spaces are accepted. 1969-12-31
  // gives -86400000, one day before the epoch, so times before 1970 are kept.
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
  // Each date goes into the History of a record with a PMID and a title, so it always yields
  // exactly one item.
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
  // Neither the pubmed status, the date without a status nor the PubDate supplies the time.
  EXPECT_EQ(items[0].published, kNow);
}

TEST(ReadPubmedArticles, IdentityFallsBackToTitle) {
  base::FakeClock clock(kNow);
  // The XML layer turns &amp;eacute; into the text &eacute;, which the HTML pass then resolves to
  // é.
  const auto items = read(set(article("<Article><ArticleTitle>Caf&amp;eacute; study</ArticleTitle></Article>")));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].title, "Caf\u00e9 study");  // HTML references decoded after the XML ones
  // Without a PMID or DOI, the guid falls back to the title, and link, pmid and journal stay
  // empty.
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
  // The skipped records do not stop reading, so the last record is still returned.
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].title, "Kept");
  EXPECT_EQ(items[0].pmid, "5");
}

TEST(ReadPubmedArticles, ASecondStartDropsTheOpenRecord) {
  base::FakeClock clock(kNow);
  // The first PubmedArticle never closes before a second one opens. The open one is discarded,
  // reading goes on with the new record, and the final end tag closes that record.
  const auto items = read(set("<PubmedArticle><PMID>1</PMID><ArticleTitle>Lost</ArticleTitle>" +
                              article("<PMID>2</PMID><Article><ArticleTitle>Kept</ArticleTitle></Article>") +
                              "</PubmedArticle>"));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].title, "Kept");
  EXPECT_EQ(items[0].pmid, "2");
}

TEST(ReadPubmedArticles, MismatchedEndTagStopsButKeepsFinishedRecords) {
  base::FakeClock clock(kNow);
  // The second record closes ArticleTitle with the wrong tag. Reading stops there, so neither that
  // record nor the well-formed third one is returned, while the finished first one is kept.
  const auto items =
      read(set(article("<PMID>1</PMID><Article><ArticleTitle>One</ArticleTitle></Article>") +
               "<PubmedArticle><PMID>2</PMID><ArticleTitle>Two</Title></PubmedArticle>" +
               article("<PMID>3</PMID><Article><ArticleTitle>Three</ArticleTitle></Article>")));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].title, "One");
}

// Reading alone gives no error and no items here. The efetch test in the client tests shows that
// fetch_pubmed reports such answers as failures.
TEST(ReadPubmedArticles, NotPubmedXml) {
  EXPECT_TRUE(read("").empty());
  EXPECT_TRUE(read("<html><body>Service unavailable</body></html>").empty());
  EXPECT_TRUE(read("<eFetchResult><ERROR>bad id</ERROR></eFetchResult>").empty());
}

TEST(ReadPubmedArticles, FirstPmidWinsAndEmptyPmidIsPassedOver) {
  base::FakeClock clock(kNow);
  // The first PMID that is not blank after trimming is taken. Blank ones are skipped, and any
  // after the first taken are ignored.
  const auto items =
      read(set(article("<PMID> </PMID><PMID>77</PMID><PMID>88</PMID><Article><ArticleTitle>T</ArticleTitle></Article>")));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].pmid, "77");
}

TEST(ReadPubmedArticles, TextIsTrimmedOnlyWhenTheCaptureEnds) {
  base::FakeClock clock(kNow);
  // Whitespace across inline tags, newlines and tabs included, collapses to single spaces and is
  // trimmed only when the whole title or paragraph ends. An AbstractText Label, with its entity
  // resolved, goes before its paragraph followed by a colon.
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
  // One record whose title and three labelled abstract sections hold HTML scripts and MathML.
  const auto items = read(testing::read_test_data("pubmed/efetch_markup.xml"));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].title, "A 2.5 \u00D7 10\u00B9\u2078 eV shower, H\u2082O and \u00B9\u2078F-FDG in vivo.");
  EXPECT_EQ(items[0].content,
            "BACKGROUND: Peak oxygen uptake (V\u02D9O_(2max)) limits endurance.\n\n"
            "METHODS: We fitted r\u00B2=1/(n+1) with CO\u2082 at 10\u207B\u00B3 and x_i\u00B2.\n\n"
            "RESULTS: P_(trend) < 0.05; ^aadjusted; 5\u2032 end; \u221A(2).");
  // Here the summary equals the first labelled paragraph of the content.
  EXPECT_EQ(items[0].summary, "BACKGROUND: Peak oxygen uptake (V\u02D9O_(2max)) limits endurance.");
}

TEST(ReadPubmedArticles, ControlCharactersLeaveOneLineFields) {
  base::FakeClock clock(kNow);
  // Control bytes are dropped, not replaced, so the letters around them join and only real spaces
  // remain.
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
  // A superscript becomes Unicode superscript characters when every trimmed character has one,
  // such as digits, n, + and the minus sign written as &#x2212;. Otherwise it is written ^(...),
  // as -3.5 is because of its dot. A subscript of several characters becomes _(...). An empty
  // script leaves nothing, and a lone * stays as it is.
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

// The title of one record whose ArticleTitle is `markup`.
std::string title_of(std::string_view markup) {
  const auto items =
      read(set(article("<PMID>1</PMID><Article><ArticleTitle>" + std::string(markup) + "</ArticleTitle></Article>")));
  // Any count other than one comes back as "(n items)", so a failed expectation shows how many
  // records were read.
  return items.size() == 1 ? items[0].title : "(" + std::to_string(items.size()) + " items)";
}

// Binds the mml prefix to the MathML namespace; the nested shapes below use the prefix without
// this binding and are still read as MathML.
std::string math(std::string_view inner) {
  return "<mml:math xmlns:mml=\"http://www.w3.org/1998/Math/MathML\">" + std::string(inner) + "</mml:math>";
}

TEST(ReadPubmedArticles, MathFormsInATable) {
  base::FakeClock clock(kNow);
  // mfenced defaults to parentheses and a comma. Its separators are used in turn, the last one
  // repeating, and spaces are dropped, so ",;" over four items gives a,b;c;d. A root index with a
  // superscript letter, like n, is raised that way; k has none and is written ^k.
  const std::pair<std::string, const char*> cases[] = {
      // Isotopes as real records write them: prescripts before the base.
      {math("<mml:mmultiscripts><mml:mi>He</mml:mi><mml:mprescripts/><mml:none/><mml:mn>3</mml:mn>"
            "</mml:mmultiscripts>") + ", " +
           math("<mml:mmultiscripts><mml:mi>Xe</mml:mi><mml:mprescripts/><mml:none/><mml:mn>129</mml:mn>"
                "</mml:mmultiscripts>") + " and " +
           math("<mml:mmultiscripts><mml:mi mathvariant=\"normal\">H</mml:mi><mml:mprescripts/><mml:none/>"
                "<mml:mn>1</mml:mn></mml:mmultiscripts>"),
       "\u00B3He, \u00B9\u00B2\u2079Xe and \u00B9H"},
      {math("<mml:mmultiscripts><mml:mi>U</mml:mi><mml:mprescripts/><mml:mn>92</mml:mn><mml:mn>238</mml:mn>"
            "</mml:mmultiscripts>"),
       "\u2089\u2082\u00B2\u00B3\u2078U"},
      {math("<mml:msubsup><mml:mi>X</mml:mi><mml:mn>2</mml:mn><mml:mn>3</mml:mn></mml:msubsup>"), "X\u2082\u00B3"},
      {math("<mml:mmultiscripts><mml:mi>X</mml:mi><mml:mn>2</mml:mn><mml:mn>3</mml:mn></mml:mmultiscripts>"),
       "X\u2082\u00B3"},
      {math("<mml:mmultiscripts><mml:mi>R</mml:mi><mml:mi>a</mml:mi><mml:none/><mml:mprescripts/><mml:none/>"
            "<mml:mo>*</mml:mo></mml:mmultiscripts>"),
       "*R_a"},
      {math("<mml:msubsup><mml:mi>T</mml:mi><mml:mi>ij</mml:mi><mml:mi>k</mml:mi></mml:msubsup>"), "T_(ij)^k"},
      // Roots: the cube and fourth root signs, else the index raised before the sign.
      {math("<mml:mroot><mml:mi>x</mml:mi><mml:mn>3</mml:mn></mml:mroot>"), "\u221Bx"},
      {math("<mml:mroot><mml:mi>x</mml:mi><mml:mn>4</mml:mn></mml:mroot>"), "\u221Cx"},
      {math("<mml:mroot><mml:mrow><mml:mi>x</mml:mi><mml:mo>+</mml:mo><mml:mn>1</mml:mn></mml:mrow><mml:mn>3</mml:mn>"
            "</mml:mroot>"),
       "\u221B(x+1)"},
      {math("<mml:mroot><mml:mi>x</mml:mi><mml:mi>n</mml:mi></mml:mroot>"), "\u207F\u221Ax"},
      {math("<mml:mroot><mml:mi>x</mml:mi><mml:mi>k</mml:mi></mml:mroot>"), "^k\u221Ax"},
      // Limits of an operator; accents stay after their base.
      {math("<mml:munderover><mml:mo>\u2211</mml:mo><mml:mrow><mml:mi>i</mml:mi><mml:mo>=</mml:mo><mml:mn>1</mml:mn>"
            "</mml:mrow><mml:mi>n</mml:mi></mml:munderover><mml:msub><mml:mi>x</mml:mi><mml:mi>i</mml:mi></mml:msub>"),
       "\u2211_(i=1)\u207F x_i"},
      {math("<mml:munder><mml:mo>lim</mml:mo><mml:mrow><mml:mi>x</mml:mi><mml:mo>\u2192</mml:mo><mml:mn>0</mml:mn>"
            "</mml:mrow></mml:munder><mml:mi>f</mml:mi>"),
       "lim_(x\u21920) f"},
      {math("<mml:mover><mml:mo>\u222B</mml:mo><mml:mi>b</mml:mi></mml:mover>"), "\u222B^b"},
      {math("<mml:mover accent=\"true\"><mml:mi>x</mml:mi><mml:mo>\u00AF</mml:mo></mml:mover>"), "x\u00AF"},
      // An underlined less-than or greater-than.
      {"p " + math("<mml:munder><mml:mo>&lt;</mml:mo><mml:mo>_</mml:mo></mml:munder>") + " 0.05",
       "p \u2264 0.05"},
      {math("<mml:munder><mml:mo>&gt;</mml:mo><mml:mo>&#x332;</mml:mo></mml:munder>"), "\u2265"},
      // Fences and separators.
      {math("<mml:mfenced><mml:mi>a</mml:mi><mml:mi>b</mml:mi></mml:mfenced>"), "(a,b)"},
      {math("<mml:mfenced open=\"[\" close=\"]\" separators=\"; \"><mml:mi>a</mml:mi><mml:mi>b</mml:mi>"
            "<mml:mi>c</mml:mi></mml:mfenced>"),
       "[a;b;c]"},
      {math("<mml:mfenced separators=\",;\"><mml:mi>a</mml:mi><mml:mi>b</mml:mi><mml:mi>c</mml:mi><mml:mi>d</mml:mi>"
            "</mml:mfenced>"),
       "(a,b;c;d)"},
      {math("<mml:mfenced open=\"|\" close=\"|\" separators=\"\"><mml:mi>x</mml:mi><mml:mi>y</mml:mi></mml:mfenced>"),
       "|xy|"},
      {math("<mml:mrow><mml:mo>(</mml:mo><mml:mi>a</mml:mi><mml:mo>,</mml:mo><mml:mi>b</mml:mi><mml:mo>)</mml:mo>"
            "</mml:mrow>"),
       "(a,b)"},
      {math("<mml:msup><mml:mi>e</mml:mi><mml:mfenced><mml:mn>2</mml:mn></mml:mfenced></mml:msup>"),
       "e\u207D\u00B2\u207E"},
      // Text scripts: marks stand raised, letters after a number are its suffix.
      {"Oral Essentials<sup>\u00AE</sup> and Brand<sup>\u2122</sup>", "Oral Essentials\u00AE and Brand\u2122"},
      {"the 18<sup>th</sup>, 1<sup>st</sup> and 2<sup>nd</sup> visit", "the 18th, 1st and 2nd visit"},
      {"x<sup>th</sup> and 10<sup>n</sup>", "x^(th) and 10\u207F"},
      {"p<u>&lt;</u>0.05, n <u>&gt;</u> 3, <u>kept</u>", "p\u22640.05, n \u2265 3, kept"},
  };
  // Each markup becomes the whole title of its own one-record set.
  for (const auto& [markup, want] : cases) EXPECT_EQ(title_of(markup), want) << markup;
}

// However deep the markup nests, its text follows the rule of one level,
// applied as often as it nests.
TEST(ReadPubmedArticles, NestedMarkupReadsAsItsRule) {
  base::FakeClock clock(kNow);
  struct Shape {
    const char* open;
    const char* innermost;
    const char* close;
    const char* before;     // the text in front of the innermost one, per level
    const char* middle;
    const char* after;      // behind it, per level
  };
  // At depth 1 the result is middle alone, and each further level adds before in front and after
  // behind. At depth 2, <sup>2 wraps a second <sup>2 and reads ^(2²): the outer script now holds
  // more than one character, so it takes parentheses.
  const Shape shapes[] = {
      {"<sup>a", "", "</sup>", "^(a", "^a", ")"},
      {"<sup>2", "", "</sup>", "^(2", "\u00B2", ")"},
      {"<sub>x", "", "</sub>", "_(x", "_x", ")"},
      {"<i>a", "", "</i>", "a", "a", ""},
      {"<mml:math><mml:mfrac><mml:mn>1</mml:mn>", "<mml:mn>2</mml:mn>", "</mml:mfrac></mml:math>", "1/(", "1/2", ")"},
      {"<mml:math><mml:msup><mml:mi>x</mml:mi>", "<mml:mn>2</mml:mn>", "</mml:msup></mml:math>", "x^(", "x\u00B2", ")"},
      {"<mml:math><mml:msqrt>", "<mml:mi>y</mml:mi>", "</mml:msqrt></mml:math>", "\u221A(", "\u221A(y)", ")"},
      {"<mml:math><mml:mrow><mml:mi>m</mml:mi>", "", "</mml:mrow></mml:math>", "m", "m", ""},
  };
  for (const Shape& s : shapes) {
    // A depth of 20000 checks that very deep nesting still reads, with each level adding only its
    // fixed text.
    for (size_t depth : {1u, 2u, 3u, 50u, 20000u}) {
      std::string markup, want;
      for (size_t k = 0; k < depth; ++k) markup += s.open;
      markup += s.innermost;
      for (size_t k = 0; k < depth; ++k) markup += s.close;
      // Counting from 1 leaves the innermost level to middle, so before and after appear depth
      // minus one times.
      for (size_t k = 1; k < depth; ++k) want += s.before;
      want += s.middle;
      for (size_t k = 1; k < depth; ++k) want += s.after;
      EXPECT_EQ(title_of(markup), want) << s.open << " " << depth;
    }
  }
}

}  // namespace
}  // namespace tavlo::pubmed
