/*
 * Tests parse_feed on RSS 2, RDF, Atom and JSON Feed bodies, comparing the resulting ParsedFeed or
 * store::Item field by field against expected values, or against exact error texts. rss_item and
 * only_item wrap item children in a minimal channel. base_item builds the expected record with the
 * fields every item gets: guid, source address, and the fixture clock's time as published and
 * updatedAt. Documents are then checked for identity, titles, links, bodies, dates, authors, DOIs
 * and images. local_name, attribute_value over an xml::Reader, and very deep or very large inputs
 * are covered as well.
 */
#include "feed/parser.h"

#include <gtest/gtest.h>

#include <sstream>

#include "base/clock.h"
#include "support/temp_dir.h"
#include "xml/reader.h"

namespace tavlo::store {
// Readable failure output for whole-record comparisons.
void PrintTo(const Item& i, std::ostream* os) {
  // Prints a present optional quoted and an absent one as null, so an empty string and a missing
  // field look different when a comparison fails.
  auto opt = [](const auto& o) {
    std::ostringstream s;
    if (o) s << '"' << *o << '"'; else s << "null";
    return s.str();
  };
  *os << "{guid=\"" << i.guid << "\" title=\"" << i.title << "\" summary=\"" << i.summary << "\" content=\""
      << i.content << "\" author=\"" << i.author << "\" link=" << opt(i.link) << " image=" << opt(i.imageUrl)
      << " published=" << i.published << " doi=" << opt(i.doi) << " journal=" << opt(i.journal)
      << " isPaper=" << i.isPaper << " source=\"" << i.sourceAddress << "\" updatedAt=" << i.updatedAt << "}";
}
}  // namespace tavlo::store

namespace tavlo::feed {
namespace {

using store::Item;

// The time the fixture clock is built with. Items with no usable date are expected to carry it as
// published, and every item carries it as updatedAt.
constexpr int64_t kNow = 1700000000000;
constexpr const char* kFrom = "https://example.org/feed";

// Records a failure with the parser's message but still returns an empty ParsedFeed, so later
// checks report on fields rather than stop the test.
ParsedFeed parse_ok(std::string_view body, std::string_view from = kFrom) {
  auto r = parse_feed(body, from);
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? *r : ParsedFeed{};
}

// On an unexpected success it returns "<parsed>", so the caller's comparison fails with a readable
// value.
std::string parse_error(std::string_view body) {
  auto r = parse_feed(body, kFrom);
  EXPECT_FALSE(r.ok());
  return r.ok() ? std::string("<parsed>") : r.error();
}

// A one-item RSS document around `inner` (the item's children).
std::string rss_item(std::string_view inner) {
  // The channel title is fixed at T, so only the item's children vary between tests.
  return "<rss><channel><title>T</title><item>" + std::string(inner) + "</item></channel></rss>";
}

// Also checks that exactly one item came out. A default Item is returned when there is none, so
// field checks fail instead of indexing an empty vector.
Item only_item(std::string_view inner) {
  ParsedFeed f = parse_ok(rss_item(inner));
  EXPECT_EQ(f.items.size(), 1u);
  return f.items.empty() ? Item{} : f.items[0];
}

// Tests set only the fields the document supplies on top of this, so any extra or missing field
// shows up in the whole-Item comparison.
Item base_item(std::string guid) {
  Item i;
  i.guid = std::move(guid);
  i.sourceAddress = kFrom;
  i.published = kNow;
  i.updatedAt = kNow;
  return i;
}

class FeedParser : public ::testing::Test {
 protected:
  // The kNow expectations in these tests line up with this clock.
  base::FakeClock clock_{kNow};
};

TEST_F(FeedParser, Rss2FieldByField) {
  ParsedFeed f = parse_ok(testing::read_test_data("feed/rss2.xml"));
  EXPECT_EQ(f.title, "Example & Co");
  EXPECT_EQ(f.link, "https://example.org/");
  ASSERT_EQ(f.items.size(), 3u);

  Item a = base_item("urn:one");
  a.title = "First & best";
  // The summary is the body's text with its tags dropped and entities resolved, while content
  // keeps the markup.
  a.summary = "Hello world & more";
  a.content = "<p>Hello <b>world</b> &amp; more</p><img src=\"https://example.org/pic.jpg\">";
  a.author = "Jane Doe, Bo Chan";
  a.link = "https://example.org/1";
  a.imageUrl = "https://example.org/pic.jpg";
  a.published = 1709630430000;
  EXPECT_EQ(f.items[0], a);

  Item b = base_item("https://example.org/2");
  b.title = "Second";
  b.summary = "Short text";
  b.content = "<p>The longer body of the second article.</p>";
  b.link = "https://example.org/2";
  b.imageUrl = "https://example.org/photo.JPG?w=300";
  EXPECT_EQ(f.items[1], b);

  // Neither guid nor link: the identity is the source address, '#' and the title.
  Item c = base_item(std::string(kFrom) + "#Hello");
  c.title = "Hello";
  c.summary = "No id, no link";
  // With only one text, it serves as both summary and content.
  c.content = "No id, no link";
  EXPECT_EQ(f.items[2], c);
}

TEST_F(FeedParser, RdfFieldByField) {
  ParsedFeed f = parse_ok(testing::read_test_data("feed/rdf.xml"));
  EXPECT_EQ(f.title, "Journal of Examples");
  EXPECT_EQ(f.link, "https://journal.example/");
  ASSERT_EQ(f.items.size(), 2u);

  Item a = base_item("https://journal.example/a1");
  a.title = "A study of <things>";
  a.summary = "We studied things.";
  a.content = "We studied things.";
  // Several creators are normalized into one comma-separated line, with their trailing dots
  // dropped.
  a.author = "Smith J, Doe A, Roe B";
  a.link = "https://journal.example/a1";
  a.published = 1709634030000;
  a.doi = "10.1234/jex.2024.001";
  // A DOI marks the item as a paper.
  a.isPaper = true;
  a.journal = "Journal of Examples & Tests";
  EXPECT_EQ(f.items[0], a);

  Item b = base_item("https://journal.example/a2");
  b.title = "Second paper";
  b.author = "Ann Lee, Bo Chan";
  b.link = "https://journal.example/a2";
  b.published = 1709683200000;
  b.doi = "10.1234/jex.2024.002";
  b.isPaper = true;
  EXPECT_EQ(f.items[1], b);
}

TEST_F(FeedParser, AtomFieldByField) {
  ParsedFeed f = parse_ok(testing::read_test_data("feed/atom.xml"));
  EXPECT_EQ(f.title, "Atom Example");
  EXPECT_EQ(f.link, "https://atom.example/");
  ASSERT_EQ(f.items.size(), 2u);

  Item a = base_item("urn:entry:1");
  a.title = "Entry one";
  a.summary = "The summary of one.";
  a.content = "<p>The content of entry one, longer than its summary.</p>";
  a.author = "Ann Lee, Bo Chan";
  a.link = "https://atom.example/1";
  a.imageUrl = "https://atom.example/big.png";
  // The expected time keeps a fraction of a second from the fixture.
  a.published = 1709630430250;
  EXPECT_EQ(f.items[0], a);

  Item b = base_item("https://atom.example/2");
  // A media:title replaces the entry's plain title.
  b.title = "Media title wins";
  // xhtml content without its wrapping div: the markup inside the element.
  b.summary = "Intro bold tail";
  b.content = "Intro <b>bold</b> tail";
  b.link = "https://atom.example/2";
  b.imageUrl = "https://atom.example/pic";
  b.published = 1709683200000;
  EXPECT_EQ(f.items[1], b);
}

TEST_F(FeedParser, ErrorTexts) {
  // Empty or whitespace-only input, and an HTML page with stray item elements, are not recognized
  // as any feed kind.
  EXPECT_EQ(parse_error(""), "not a feed");
  EXPECT_EQ(parse_error(" \n\t "), "not a feed");
  EXPECT_EQ(parse_error("<html><body><item><title>x</title></item></body></html>"), "not a feed");
  // A recognized root whose items all lack a guid, link or title counts as having no articles,
  // whatever else those items contain.
  EXPECT_EQ(parse_error("<rss><channel><title>x</title></channel></rss>"), "the feed contains no articles");
  EXPECT_EQ(parse_error("<rss><channel><item><description>x</description></item></channel></rss>"),
            "the feed contains no articles");
  EXPECT_EQ(parse_error("<feed><entry/></feed>"), "the feed contains no articles");
  // An empty rss element marks no root.
  EXPECT_EQ(parse_error("<x><rss/><item><guid>g</guid></item></x>"), "not a feed");
  // The reader's messages pass unchanged, even after complete items.
  EXPECT_EQ(parse_error(rss_item("<guid>g</guid>") + "<rss><item><guid>h</guid></it"),
            "syntax error: tag not closed: `>` not found before end of input");
  // Mismatched tags abort the parse with the reader's message, even though the item before them
  // was complete.
  EXPECT_EQ(parse_error(rss_item("<guid>g</guid><author><name>x</title>")),
            "ill-formed document: expected `</name>`, but `</title>` was found");
  EXPECT_EQ(parse_error("<rss></rss></channel>"),
            "ill-formed document: close tag `</channel>` does not match any open tag");
  // JSON behind a UTF-8 byte-order mark is not taken as a feed, while a leading no-break space is
  // (see JsonFeedCases).
  EXPECT_EQ(parse_error("\xEF\xBB\xBF{\"items\":[{\"id\":\"x\"}]}"), "not a feed");
}

TEST_F(FeedParser, DocumentCutAfterCompleteItems) {
  // The body is cut off with its channel and root still open, yet both complete items are kept and
  // no error results.
  ParsedFeed f = parse_ok("<rss><channel><item><guid>a</guid></item><item><guid>b</guid></item>");
  ASSERT_EQ(f.items.size(), 2u);
  EXPECT_EQ(f.items[1].guid, "b");
  EXPECT_EQ(f.title, kFrom);  // no title: the fallback address
  // The item still open at the end is not finished.
  EXPECT_EQ(parse_ok("<rss><item><guid>a</guid></item><item><guid>b</guid>").items.size(), 1u);
}

TEST_F(FeedParser, Identity) {
  // The identity is the first non-blank guid or id; an empty guid falls back to the link. A blank
  // guid is skipped and the next taken, the first of id and guid in document order wins, and an
  // href link counts before a text link.
  EXPECT_EQ(only_item("<guid>g</guid><link>https://l/</link>").guid, "g");
  EXPECT_EQ(only_item("<guid></guid><link>https://l/</link>").guid, "https://l/");
  EXPECT_EQ(only_item("<guid>  </guid><guid>second</guid><guid>third</guid>").guid, "second");
  EXPECT_EQ(only_item("<id>first</id><guid>second</guid>").guid, "first");
  EXPECT_EQ(only_item("<link href='https://attr/'/><link>https://text/</link>").guid, "https://attr/");
  // The title in the identity is the title as gathered, before decoding.
  Item t = only_item("<title>Fish &amp;amp; Chips</title>");
  EXPECT_EQ(t.guid, std::string(kFrom) + "#Fish &amp; Chips");
  EXPECT_EQ(t.title, "Fish & Chips");
  // The source address is used as given, without being parsed as a URL.
  EXPECT_EQ(parse_ok(rss_item("<title>Hello</title>"), "A").items[0].guid, "A#Hello");
  // An empty title gives no identity, so the item is dropped.
  EXPECT_EQ(parse_error(rss_item("<title></title><description>d</description>")), "the feed contains no articles");
}

TEST_F(FeedParser, NestedItemDiscardsTheOuterOne) {
  // An inner item start abandons the outer item. The inner one keeps no guid and takes its
  // identity from its own title, and the link after it belongs to neither, leaving two items.
  ParsedFeed f = parse_ok(
      "<rss><item><guid>outer</guid><title>O</title><item><title>Inner</title></item><link>x</link></item>"
      "<item><guid>next</guid></item></rss>");
  ASSERT_EQ(f.items.size(), 2u);
  EXPECT_EQ(f.items[0].guid, std::string(kFrom) + "#Inner");
  EXPECT_EQ(f.items[0].title, "Inner");
  EXPECT_EQ(f.items[1].guid, "next");
}

TEST_F(FeedParser, Titles) {
  EXPECT_EQ(only_item("<guid>g</guid>").title, "Untitled");
  // media:title wins over title. A later empty title empties the title, which then shows as
  // Untitled.
  EXPECT_EQ(only_item("<guid>g</guid><title>A</title><media:title>B</media:title>").title, "B");
  EXPECT_EQ(only_item("<guid>g</guid><title>A</title><title></title>").title, "Untitled");
  // An undeclared entity loses its text piece in the reader.
  EXPECT_EQ(only_item("<guid>g</guid><title>Caf&eacute;</title>").title, "Untitled");
  EXPECT_EQ(parse_error(rss_item("<title>Caf&eacute;</title>")), "the feed contains no articles");
  // Item titles get one HTML entity decoding after XML's: "&amp;eacute;" becomes "&eacute;", then
  // é.
  EXPECT_EQ(only_item("<guid>g</guid><title>Caf&amp;eacute;</title>").title, "Caf\u00E9");
  // A bare ampersand costs the text piece too, but the document still parses.
  EXPECT_EQ(only_item("<guid>g</guid><title>AT&T news</title>").title, "Untitled");
  EXPECT_EQ(only_item("<guid>g</guid><title>A &amp;amp; B</title>").title, "A & B");

  // Feed titles: resolved by the reader only; the first qualifying non-empty one wins.
  EXPECT_EQ(parse_ok("<rss><channel><title>A &amp;amp; B</title><item><guid>g</guid></item></channel></rss>").title,
            "A &amp; B");
  EXPECT_EQ(parse_ok("<feed><title></title><title>Second</title><entry><id>g</id></entry></feed>").title, "Second");
  // A title inside image, or under a root other than the feed's own, is not the feed title, so the
  // source address is used.
  EXPECT_EQ(parse_ok("<rss><channel><image><title>Logo</title></image><item><guid>g</guid></item></channel></rss>")
                .title,
            kFrom);
  EXPECT_EQ(parse_ok("<x><rss><channel><title>Deep</title><item><guid>g</guid></item></channel></rss></x>").title,
            kFrom);
}

TEST_F(FeedParser, SiteLink) {
  // An image link before the channel's own link becomes the site link (no depth rule).
  EXPECT_EQ(parse_ok("<rss><channel><image><link>https://img/</link></image><link>https://site/</link>"
                     "<item><guid>g</guid></item></channel></rss>")
                .link,
            "https://img/");
  // Only rel exactly "alternate" counts: "self" and the capitalized "Alternate" are both skipped.
  EXPECT_EQ(parse_ok("<feed><link rel='self' href='https://self/'/><link rel='Alternate' href='https://alt/'/>"
                     "<link rel='alternate' href='https://ok/'/><entry><id>g</id></entry></feed>")
                .link,
            "https://ok/");
  EXPECT_EQ(parse_ok("<feed><entry><id>g</id></entry></feed>").link, std::nullopt);
  // Links inside items never set the site link.
  EXPECT_EQ(parse_ok(rss_item("<guid>g</guid><link>https://item/</link>")).link, std::nullopt);
  // A link attribute named with a prefix or in capitals still counts; a broken value is absent.
  EXPECT_EQ(only_item("<guid>g</guid><link xlink:HREF='https://x/'/>").link, "https://x/");
  // An href whose entity cannot be decoded counts as absent, so the later text link is used.
  EXPECT_EQ(only_item("<guid>g</guid><link href='&bad;'/><link>https://t/</link>").link, "https://t/");
}

TEST_F(FeedParser, ContentAndSummary) {
  // Content is the longer of description and content:encoded, measured in bytes. 40 beats 30 and
  // 50 beats 40, with the shorter then kept as summary.
  std::string d40(40, 'd'), e30(30, 'e'), e50(50, 'e');
  EXPECT_EQ(only_item("<guid>g</guid><description>" + d40 + "</description><content:encoded>" + e30 +
                      "</content:encoded>")
                .content,
            d40);
  Item longer = only_item("<guid>g</guid><description>" + d40 + "</description><content:encoded>" + e50 +
                          "</content:encoded>");
  EXPECT_EQ(longer.content, e50);
  EXPECT_EQ(longer.summary, d40);
  // Content compares bytes: two-byte letters count twice.
  std::string wide;
  for (int i = 0; i < 25; ++i) wide += "\u00E9";
  // 25 two-byte é make 50 bytes, more than 40, though only 25 letters. An unprefixed encoded
  // element counts as content:encoded.
  EXPECT_EQ(only_item("<guid>g</guid><description>" + d40 + "</description><encoded>" + wide + "</encoded>").content,
            wide);
  // The first summary-like text stays the summary.
  Item two = only_item("<guid>g</guid><summary>one</summary><description>two longer</description>");
  EXPECT_EQ(two.summary, "one");
  EXPECT_EQ(two.content, "one");
  // Only content: the summary is the excerpt of its text.
  Item only = only_item("<guid>g</guid><content:encoded><![CDATA[<p>Para one</p><p>Para two</p>]]></content:encoded>");
  EXPECT_EQ(only.summary, "Para one");
  EXPECT_EQ(only.content, "<p>Para one</p><p>Para two</p>");
  // Markup written unescaped counts only with the text after its last child.
  EXPECT_EQ(only_item("<guid>g</guid><description>Intro <b>bold</b> tail</description>").content, "tail");
  // A long first line is cut in the summary.
  std::string words;
  for (int i = 0; i < 100; ++i) words += "word ";
  // 100 words make 500 bytes. The summary is cut at a word boundary to at most 320 bytes, plus the
  // three-byte ellipsis.
  Item cut = only_item("<guid>g</guid><description>" + words + "</description>");
  EXPECT_LE(cut.summary.size(), 320u + 3);
  EXPECT_TRUE(cut.summary.ends_with("word\u2026"));
}

TEST_F(FeedParser, Dates) {
  // The first parseable date in document order is used, so updated beats published. In the next
  // case an unparseable updated is skipped.
  EXPECT_EQ(only_item("<guid>g</guid><updated>2024-03-05</updated><published>2024-03-06</published>").published,
            1709596800000);
  EXPECT_EQ(only_item("<guid>g</guid><updated>nope</updated><published>2024-03-06</published>").published,
            1709683200000);
  // This form yields kNow, the same value as an item with no date.
  EXPECT_EQ(only_item("<guid>g</guid><pubDate>Mon, 05 Mar 2024 10:20:30 +0100</pubDate>").published, kNow);
  EXPECT_EQ(only_item("<guid>g</guid><dc:date>2024-03-05 10:20:30</dc:date>").published, 1709634030000);
}

TEST_F(FeedParser, Authors) {
  const std::pair<const char*, const char*> cases[] = {
      {"<author>jane@example.org (Jane Doe)</author>", "Jane Doe"},
      {"<author>jane@example.org</author>", ""},
      {"<author>Jane Doe</author>", "Jane Doe"},
      {"<author>Jane Doe ()</author>", "Jane Doe ()"},
      {"<author>x@y ( )</author>", ""},
      {"<author>(Ann) (Bo)</author>", "Ann"},
      {"<dc:creator>a@b (Jane)</dc:creator>", "a@b (Jane)"},
      {"<dc:creator>Smith J., Doe A.; and Roe B.</dc:creator>", "Smith J, Doe A, Roe B"},
      {"<dc:creator>Ann Lee &amp;amp; Bo Chan</dc:creator>", "Ann Lee, Bo Chan"},
      {"<dc:creator>Ann Lee</dc:creator><dc:creator>Ann Lee</dc:creator>", "Ann Lee"},
      {"<dc:creator>ANN LEE, ann lee</dc:creator>", "ANN LEE"},
      {"<dc:creator>A and B &amp; C and D</dc:creator>", "A, B, C, D"},
      {"<dc:creator>  Ann \n  Lee*\u2020 , and, &amp; Bo.</dc:creator>", "Ann Lee, Bo"},
      {"<dc:creator>Brand and</dc:creator>", "Brand and"},
      {"<dc:creator>Brand and , Co\n; and\u00A0 Sons</dc:creator>", "Brand and, Co, Sons"},
      {"<dc:creator>Andrea Smith</dc:creator>", "Andrea Smith"},
      {"<dc:creator>Caf&amp;eacute; Owner</dc:creator>", "Caf\u00E9 Owner"},
      // "name" counts only inside an author element.
      {"<name>Loose</name><author><name>Inside</name></author><name>After</name>", "Inside"},
      {"<author><name>Ann</name><email>a@b</email></author>", "Ann"},
  };
  // A guid is always given, so the identity never depends on the author under test.
  for (const auto& [inner, want] : cases) EXPECT_EQ(only_item(std::string("<guid>g</guid>") + inner).author, want) << inner;
}

// One element naming a crowd: every name once, in order, whatever the
// separator; repeats in another letter case are dropped.
TEST_F(FeedParser, AuthorLineOfACrowd) {
  // 10000 names, plus 1429 upper-case repeats (every seventh index), all of which must be dropped
  // while keeping the original order.
  constexpr int kNames = 10000;
  for (std::string_view separator : {", ", " and ", " & "}) {
    std::string creator, want;
    for (int i = 0; i < kNames; ++i) {
      std::string name = "Name" + std::to_string(i);
      if (i) {
        // The ampersand is written escaped so the XML stays well-formed; the parser sees " & ".
        creator += separator == " & " ? " &amp; " : separator;
        want += ", ";
      }
      creator += name;
      want += name;
    }
    for (int i = 0; i < kNames; i += 7) creator += ", NAME" + std::to_string(i);
    EXPECT_EQ(only_item("<guid>g</guid><dc:creator>" + creator + "</dc:creator>").author, want)
        << "separator \"" << separator << '"';
  }
}

// An aggregated Atom feed: an entry's <source> describes the feed it was
// copied from, so its id, title, subtitle, links and dates are not the
// entry's, before the entry's own elements or after them. Its authors stand
// in for an entry that names none.
TEST_F(FeedParser, AtomSourceGivesTheEntryNothingOfItsOwn) {
  ParsedFeed f = parse_ok(testing::read_test_data("feed/aggregated.atom"));
  EXPECT_EQ(f.title, "Planet Example");
  EXPECT_EQ(f.link, "https://planet.example/");
  // Expected entries carry only an id, title, link, date and author. Any field taken from a source
  // element would break the comparison.
  auto entry = [](std::string_view blog, std::string_view n, std::string title, int64_t published,
                  std::string author) {
    Item i = base_item("tag:" + std::string(blog) + ",2024:" + std::string(n));
    i.title = std::move(title);
    i.link = "https://" + std::string(blog) + "/" + std::string(n);
    i.published = published;
    i.author = std::move(author);
    return i;
  };
  EXPECT_EQ(f.items, (std::vector<Item>{entry("blog-a.example", "1", "First post", 1709632800000, "Ann Lee"),
                                        entry("blog-b.example", "7", "Second post", 1709542800000, "Cy Dunn"),
                                        entry("blog-b.example", "8", "Third post", 1709546400000, "")}));

  // RSS's <source> names the channel an item came from; its text is not the item's.
  Item r = only_item("<source url=\"https://other.example/rss\">Other</source><link>https://x.example/1</link>");
  // The source's text is neither title nor identity, so the link gives the guid and the title
  // falls back.
  EXPECT_EQ(r.guid, "https://x.example/1");
  EXPECT_EQ(r.title, "Untitled");
}

// Atom's xhtml constructs: the markup inside the wrapping div is the content
// (or summary), its text the title; elements in that markup (a summary of
// details, a source of a video) are not the entry's.
TEST_F(FeedParser, AtomXhtmlConstructs) {
  ParsedFeed f = parse_ok(testing::read_test_data("feed/xhtml.atom"));
  EXPECT_EQ(f.title, "The Markup Blog");
  ASSERT_EQ(f.items.size(), 1u);
  Item a = base_item("tag:markup.example,2024:1");
  a.title = "Less is more & better";
  a.summary = "A short word.";
  // The div's inner markup is kept verbatim, whitespace and nested elements included. Its details
  // summary does not become the entry's summary.
  a.content =
      "<p>First <a href=\"https://markup.example/x\">link</a>.</p>\n"
      "        <details><summary>More</summary><p>Hidden</p></details>\n"
      "        <video><source src=\"https://markup.example/clip.mp4\"/></video>\n"
      "        <img src=\"https://markup.example/pic.png\"/>";
  // The image comes from the img in the content.
  a.imageUrl = "https://markup.example/pic.png";
  a.link = "https://markup.example/1";
  a.published = 1709632800000;
  EXPECT_EQ(f.items[0], a);

  // An xhtml title is the text of its markup with whitespace collapsed. A prefixed div still
  // counts, missing wrapping divs take the whole text, an empty div gives Untitled, and entities
  // are decoded twice.
  const std::pair<const char*, const char*> titles[] = {
      {"<title type='xhtml'><div>  A <b>bold</b>\n  claim </div></title>", "A bold claim"},
      {"<title type='xhtml'><xhtml:div>Prefixed <xhtml:i>div</xhtml:i></xhtml:div></title>", "Prefixed div"},
      {"<title type='xhtml'>No <b>div</b> at all</title>", "No div at all"},
      {"<title type='xhtml'><div/></title>", "Untitled"},
      {"<title type='xhtml'><div>Caf&amp;eacute; &lt;3</div></title>", "Caf\u00E9 <3"},
      // Only "xhtml" itself: other types keep the text after the last child.
      {"<title type='XHTML'>Intro <b>bold</b> tail</title>", "tail"},
  };
  for (const auto& [inner, want] : titles)
    EXPECT_EQ(only_item(std::string("<guid>g</guid>") + inner).title, want) << inner;
  // Markup after the wrapping div closes is dropped.
  EXPECT_EQ(only_item("<guid>g</guid><content type='xhtml'><div><p>x</p></div> <p>after</p></content>").content,
            "<p>x</p>");
}

// A CDATA section in xhtml markup is text: it reaches the stored HTML as
// escaped text, not as "<![CDATA[", which HTML reads as a comment.
TEST_F(FeedParser, CdataInXhtmlIsText) {
  // CDATA text is HTML-escaped into the content, empty sections vanish, and a CDATA-like string
  // inside a comment stays untouched.
  const std::pair<const char*, const char*> cases[] = {
      {"<content type='xhtml'><div><p><![CDATA[a < b & <i>c</i>]]></p></div></content>",
       "<p>a &lt; b &amp; &lt;i&gt;c&lt;/i&gt;</p>"},
      {"<content type='xhtml'><div>x<![CDATA[]]>y <![CDATA[1]]><![CDATA[2]]></div></content>", "xy 12"},
      {"<content type='xhtml'><![CDATA[no div]]></content>", "no div"},
      {"<content type='xhtml'><div><!-- <![CDATA[ not one ]]> --><p>k</p></div></content>",
       "<!-- <![CDATA[ not one ]]> --><p>k</p>"},
  };
  for (const auto& [inner, want] : cases) {
    Item i = only_item(std::string("<guid>g</guid>") + inner);
    EXPECT_EQ(i.content, want) << inner;
  }
  // Title and summary are text, so CDATA lands there unescaped.
  EXPECT_EQ(only_item("<guid>g</guid><title type='xhtml'><div><![CDATA[A <b>]]> title</div></title>").title,
            "A <b> title");
  EXPECT_EQ(only_item("<guid>g</guid><summary type='xhtml'><div><![CDATA[a<b]]></div></summary>").summary, "a<b");
}

// One-line fields lose the C0 control characters XML does not allow; tab,
// line feed and carriage return stay where they are kept today.
TEST_F(FeedParser, ControlCharactersLeaveOneLineFields) {
  Item i = only_item(
      "<guid>g</guid><title>A\x08 title\x01</title><dc:creator>Ann\x1F Lee</dc:creator>"
      "<prism:publicationName>J\x07ournal</prism:publicationName><description>Sum\x01mary\tx</description>");
  EXPECT_EQ(i.title, "A title");
  EXPECT_EQ(i.author, "Ann Lee");
  EXPECT_EQ(i.journal, "Journal");
  // The summary also turns the tab into a space.
  EXPECT_EQ(i.summary, "Summary x");
  EXPECT_EQ(i.content, "Sum\x01mary\tx");  // the body is not a one-line field
  // A title of nothing but a control character is empty, so it shows as Untitled.
  EXPECT_EQ(only_item("<guid>g</guid><title>\x08</title>").title, "Untitled");
  EXPECT_EQ(parse_ok("<rss><channel><title>Feed\x1B</title><item><guid>g</guid></item></channel></rss>").title, "Feed");
  auto json = parse_feed(R"({"title":"J\u0008F","items":[{"id":"1","title":"T\u0000t","author":{"name":"A\u0002"}}]})",
                         "https://f.example/");
  ASSERT_TRUE(json) << json.error();
  EXPECT_EQ(json->title, "JF");
  EXPECT_EQ(json->items.at(0).title, "Tt");
  EXPECT_EQ(json->items.at(0).author, "A");
}

TEST_F(FeedParser, DoiAndJournal) {
  Item a = only_item("<guid>g</guid><prism:doi>10.1000/abc</prism:doi>");
  EXPECT_EQ(a.doi, "10.1000/abc");
  EXPECT_TRUE(a.isPaper);
  // Only the whole names prism:doi, dc:identifier and arxiv:doi count (case aside).
  EXPECT_EQ(only_item("<guid>g</guid><doi>10.1000/abc</doi>").doi, std::nullopt);
  EXPECT_EQ(only_item("<guid>g</guid><x:doi>10.1000/abc</x:doi>").doi, std::nullopt);
  EXPECT_EQ(only_item("<guid>g</guid><arxiv:doi>10.1103/PhysRevD.1.2</arxiv:doi>").doi, "10.1103/PhysRevD.1.2");
  // A "doi:" prefix is stripped from an identifier.
  EXPECT_EQ(only_item("<guid>g</guid><DC:Identifier>doi:10.1000/xyz</DC:Identifier>").doi, "10.1000/xyz");
  // No DOI found: a later element may still give one.
  Item later = only_item("<guid>g</guid><dc:identifier>urn:isbn:1</dc:identifier><prism:doi>10.2000/y</prism:doi>");
  EXPECT_EQ(later.doi, "10.2000/y");
  EXPECT_FALSE(only_item("<guid>g</guid><dc:identifier>urn:isbn:1</dc:identifier>").isPaper);
  // The journal is the first non-empty publicationName, with entities decoded twice.
  EXPECT_EQ(only_item("<guid>g</guid><prism:publicationName></prism:publicationName>"
                      "<prism:publicationName>J &amp;amp; K</prism:publicationName>"
                      "<prism:publicationName>Other</prism:publicationName>")
                .journal,
            "J & K");
}

TEST_F(FeedParser, Images) {
  // An enclosure counts when its type is image/ in lower case, or, with no type, when its URL
  // looks like an image (query allowed). The first media element wins, href on an enclosure is
  // ignored, url entities are decoded, and an img in the body is used only when no earlier image
  // source exists.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"<enclosure url='https://e/x' type='image/png'/>", "https://e/x"},
      {"<enclosure url='https://e/x.tif' type='IMAGE/PNG'/>", std::nullopt},
      {"<enclosure url='https://e/episode.mp3' type='audio/mpeg'/>", std::nullopt},
      {"<enclosure url='https://e/photo.JPG?w=300'/>", "https://e/photo.JPG?w=300"},
      {"<media:thumbnail url='https://e/a.webp'/><media:content url='https://e/b.gif'/>", "https://e/a.webp"},
      {"<enclosure href='https://e/a.png'/>", std::nullopt},
      {"<enclosure url='https://e/a&amp;b.png'/>", "https://e/a&b.png"},
      {"<description><![CDATA[<img src='https://body/p.png'>]]></description>", "https://body/p.png"},
      {"<enclosure url='https://e/x.gif'/><description><![CDATA[<img src='https://body/p.png'>]]></description>",
       "https://e/x.gif"},
  };
  for (const auto& [inner, want] : cases)
    EXPECT_EQ(only_item(std::string("<guid>g</guid>") + inner).imageUrl, want) << inner;
  // Outside items enclosures are passed over.
  ParsedFeed f = parse_ok("<rss><enclosure url='https://e/a.png'/><item><guid>g</guid></item></rss>");
  EXPECT_EQ(f.items[0].imageUrl, std::nullopt);
}

TEST_F(FeedParser, NamesMatchByLowerCasedLocalName) {
  // The name is lowered and cut after its first colon only, so "a:b:c" keeps "b:c".
  EXPECT_EQ(local_name("dc:creator"), "creator");
  EXPECT_EQ(local_name("DC:Creator"), "creator");
  EXPECT_EQ(local_name("rdf:RDF"), "rdf");
  EXPECT_EQ(local_name("a:b:c"), "b:c");
  EXPECT_EQ(local_name("Title"), "title");
  // Lowering uses full Unicode mapping, so İ becomes two code points.
  EXPECT_EQ(local_name("\u0130tem"), "i\u0307tem");
  ParsedFeed f = parse_ok("<RSS><Channel><TITLE>Up</TITLE><ITEM><GUID>g</GUID><x:Title>t</x:Title></ITEM></Channel></RSS>");
  EXPECT_EQ(f.title, "Up");
  EXPECT_EQ(f.items[0].title, "t");
}

TEST_F(FeedParser, DeepNestingDoesNotCrash) {
  std::string doc = "<rss><item><guid>g</guid>";
  // 100000 nested levels inside one item must still leave exactly that item.
  for (int i = 0; i < 100000; ++i) doc += "<d>";
  doc += "x";
  for (int i = 0; i < 100000; ++i) doc += "</d>";
  doc += "</item></rss>";
  EXPECT_EQ(parse_ok(doc).items.size(), 1u);
}

TEST_F(FeedParser, JsonFeedFieldByField) {
  ParsedFeed f = parse_ok(testing::read_test_data("feed/feed.json"));
  EXPECT_EQ(f.title, "JSON Example");
  EXPECT_EQ(f.link, "https://json.example/");
  ASSERT_EQ(f.items.size(), 3u);

  Item a = base_item("https://json.example/1");
  a.title = "First & one";
  a.summary = "Hello world";
  a.content = "<p>Hello <b>world</b></p><img src=\"https://json.example/in-body.png\">";
  a.author = "Ann Lee";
  a.link = "https://json.example/1";
  a.imageUrl = "https://json.example/cover.png";
  a.published = 1709630430000;
  EXPECT_EQ(f.items[0], a);

  // content_html is taken before content_text, whatever their order.
  Item b = base_item("2");
  b.content = "<img src='https://json.example/in-body.png'>";
  b.imageUrl = "https://json.example/in-body.png";
  b.link = "https://json.example/2";
  EXPECT_EQ(f.items[1], b);

  Item c = base_item("https://json.example/only-url");
  c.title = "Only url";
  c.link = "https://json.example/only-url";
  EXPECT_EQ(f.items[2], c);
}

TEST_F(FeedParser, JsonFeedCases) {
  // Invalid JSON, trailing text, a trailing comma, or items that are not an array are all "not a
  // feed"; an empty items array means no articles.
  EXPECT_EQ(parse_error("{"), "not a feed");
  EXPECT_EQ(parse_error("  {}"), "not a feed");
  EXPECT_EQ(parse_error("{\"items\": 3}"), "not a feed");
  EXPECT_EQ(parse_error("{\"items\": [{\"id\": \"x\"}]} trailing"), "not a feed");
  EXPECT_EQ(parse_error("{\"items\": [{\"id\": \"x\"},]}"), "not a feed");
  EXPECT_EQ(parse_error("{\"items\": []}"), "the feed contains no articles");
  EXPECT_EQ(parse_error("\u00A0{\"items\": []}"), "the feed contains no articles");
  // Entries without a usable identity are left out; no error follows.
  ParsedFeed none = parse_ok("{\"items\": [{\"title\": \"t\"}, {\"id\": 42, \"url\": \"https://u/\"}, 7, null]}\n");
  EXPECT_TRUE(none.items.empty());
  EXPECT_EQ(none.title, kFrom);
  EXPECT_EQ(none.link, std::nullopt);
  // Title: an empty string is kept; another kind gives the fallback.
  EXPECT_EQ(parse_ok("{\"title\": \"\", \"items\": [{\"id\": \"a\"}]}").title, "");
  // A title or home_page_url of another JSON kind counts as absent.
  EXPECT_EQ(parse_ok("{\"title\": 5, \"home_page_url\": 1, \"items\": [{\"id\": \"a\"}]}").title, kFrom);
  // An empty id is an id; the body is the first member present, a non-string giving an empty body.
  Item e = parse_ok("{\"items\": [{\"id\": \"\", \"content_html\": null, \"content_text\": \"later\","
                    " \"summary\": \"s\", \"date_published\": \"2024-03-05\", \"author\": {\"name\": 3},"
                    " \"authors\": [{\"name\": \"x\"}], \"image\": false}]}")
               .items[0];
  EXPECT_EQ(e.guid, "");
  EXPECT_EQ(e.content, "");
  EXPECT_EQ(e.summary, "");
  EXPECT_EQ(e.published, 1709596800000);
  EXPECT_EQ(e.author, "");
  EXPECT_EQ(e.imageUrl, std::nullopt);
  EXPECT_EQ(e.link, std::nullopt);
  EXPECT_FALSE(e.isPaper);
  // content_text is taken over summary wherever the members appear, and an unparseable date gives
  // kNow.
  Item order = parse_ok("{\"items\": [{\"summary\": \"sum\", \"content_text\": \"text\", \"id\": \"i\","
                        " \"date_published\": \"nope\"}]}")
                   .items[0];
  EXPECT_EQ(order.content, "text");
  EXPECT_EQ(order.published, kNow);
  // Deep values inside an entry are passed over.
  std::string deep = "{\"items\": [{\"id\": \"d\", \"x\": " + std::string(100000, '[') + std::string(100000, ']') + "}]}";
  EXPECT_EQ(parse_ok(deep).items.size(), 1u);
}

TEST(AttributeValue, FirstMatchingLocalName) {
  // attribute_value reads the element the reader has just reached, so next() must come first.
  xml::Reader r("<link xlink:href='&amp;a' HREF='b' rel='&x;'/>");
  ASSERT_EQ(r.next(), xml::Event::empty);
  // Matching is by lower-cased local name and the first match wins. The value comes
  // entity-decoded; one that cannot be decoded, like an absent attribute, gives nullopt.
  EXPECT_EQ(attribute_value(r, "href"), "&a");
  EXPECT_EQ(attribute_value(r, "rel"), std::nullopt);
  EXPECT_EQ(attribute_value(r, "type"), std::nullopt);
}

}  // namespace
}  // namespace tavlo::feed
