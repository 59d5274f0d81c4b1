// Normalising a typed address and finding the feeds a page announces.

#include "feed/discovery.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "base/unicode.h"
#include "support/temp_dir.h"
#include "url/url.h"

namespace tavlo::feed {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(NormaliseAddress, Table) {
  struct Case {
    const char* typed;
    const char* want;  // nullptr: none
  };
  const Case cases[] = {
      {"", nullptr},
      {"   \t\n ", nullptr},
      {"\xC2\xA0\xE3\x80\x80", nullptr},  // no-break and ideographic spaces only
      {"  example.com  ", "https://example.com/"},
      {"\xE3\x80\x80" "example.com" "\xC2\xA0", "https://example.com/"},
      {"feed://example.com/rss.xml", "https://example.com/rss.xml"},
      {"FEED://example.com/rss.xml", "feed://example.com/rss.xml"},  // only the lower-case prefix
      {"Feed://example.com/rss.xml", "feed://example.com/rss.xml"},
      {"http://example.com", "http://example.com/"},
      {"HTTPS://Example.COM:443/Path?Q=1#Top", "https://example.com/Path?Q=1#Top"},
      {"example.com:8443/feed", "https://example.com:8443/feed"},
      {"b\xC3\xBC" "cher.example/neu", "https://xn--bcher-kva.example/neu"},
      {"example.com/a b", "https://example.com/a%20b"},
      // "://" in the query: no scheme is added, and the text is not absolute.
      {"example.com/share?u=https://other.org/", nullptr},
      {"exa mple.com", nullptr},
      {"https://", nullptr},
      {"http://[::1", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    auto got = normalise_address(c.typed);
    if (!c.want) {
      // The streamed *got is only evaluated when the expectation fails, which is exactly when got
      // holds a value, so it never dereferences an empty optional.
      EXPECT_FALSE(got.has_value()) << *got;
    } else {
      // ASSERT rather than EXPECT, so that a missing value ends this case's checks before *got on
      // the next line reads an empty optional.
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, c.want);
    }
  }
}

// The realistic page shows the tag name matched in any case while the value keeps its case, single
// quotes accepted, "&amp;" left undecoded, other hosts kept, an absolute repeat merged, ftp
// dropped and a link inside a comment still found.
TEST(DiscoverFeeds, ReadsARealisticPage) {
  std::string page = testing::read_test_data("discovery_page.html");
  EXPECT_THAT(discover_feeds(page, "https://blog.example.com/blog/post"),
              ElementsAre("https://blog.example.com/Feed.xml",                // upper-case tag, case of the value kept
                          "https://blog.example.com/blog/atom.xml?a=1&amp;b=2",  // apostrophes, "&amp;" kept
                          "https://cdn.example.net/feed.json",
                          // the absolute repeat of /Feed.xml is left out; ftp is dropped
                          "https://blog.example.com/commented.xml"));
}

// Each case's page is resolved against a base whose directory is /blog/, so "feed.xml" becomes
// /blog/feed.xml. "href=" must appear literally with a quote right after it, so blanks around "="
// or a missing quote give nothing. The first "href=" in the tag wins even inside "data-href", so
// "x" resolves to /blog/x.
TEST(DiscoverFeeds, Table) {
  const std::string base = "https://example.com/blog/post";
  struct Case {
    const char* name;
    std::string page;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"relative to the host", R"(<link rel="alternate" type="application/rss+xml" href="/feed.xml">)",
       {"https://example.com/feed.xml"}},
      {"relative to the path", R"(<link rel="alternate" type="application/rss+xml" href="feed.xml">)",
       {"https://example.com/blog/feed.xml"}},
      {"scheme-relative", R"(<link rel="alternate" type="application/atom+xml" href="//feeds.example.org/a">)",
       {"https://feeds.example.org/a"}},
      {"mixed case", R"(<Link Rel="Alternate" Type="Application/Atom+XML" Href="/A.xml">)",
       {"https://example.com/A.xml"}},
      {"alternate in the title counts",
       R"(<link title="alternate feed" rel="feed" type="application/rss+xml" href="/t.xml">)",
       {"https://example.com/t.xml"}},
      {"an alternate language version", R"(<link rel="alternate" type="text/html" href="/fr/">)", {}},
      {"a feed type without alternate", R"(<link rel="feed" type="application/rss+xml" href="/f.xml">)", {}},
      {"blanks around =", R"(<link rel="alternate" type="application/rss+xml" href = "/f.xml">)", {}},
      {"unquoted", R"(<link rel="alternate" type="application/rss+xml" href=/f.xml>)", {}},
      {"unclosed quote inside the tag", R"(<link rel="alternate" type="application/rss+xml" href="/f.xml>x">)", {}},
      {"the first href= counts, inside another name too",
       R"(<link data-href="x" rel="alternate" type="application/rss+xml" href="/f.xml">)",
       {"https://example.com/blog/x"}},
      {"> in a title ends the tag",
       R"(<link rel="alternate" title="a>b" type="application/rss+xml" href="/f.xml">)", {}},
      {"no > after <link ends the scan, keeping what was found",
       R"(<link rel="alternate" type="application/rss+xml" href="/one.xml"><link rel="alternate" type="application/rss+xml" href="/two.xml")",
       {"https://example.com/one.xml"}},
      {"repeats listed once",
       R"(<link rel="alternate" type="application/rss+xml" href="/f.xml">
          <link rel="alternate" type="application/rss+xml" href="https://example.com/f.xml">
          <link rel="alternate" type="application/atom+xml" href="/f.xml">)",
       {"https://example.com/f.xml"}},
      {"inside a script", "<script>var s = '<link rel=\"alternate\" type=\"application/rss+xml\" href=\"/s.xml\">';</script>",
       {"https://example.com/s.xml"}},
      {"a value that does not resolve", R"(<link rel="alternate" type="application/rss+xml" href="http://exa mple/">)", {}},
      {"other schemes dropped",
       R"x(<link rel="alternate" type="application/rss+xml" href="feed://example.com/x">
          <link rel="alternate" type="application/rss+xml" href="javascript:alert(1)">
          <link rel="alternate" type="application/rss+xml" href="http://example.com/ok">)x",
       {"http://example.com/ok"}},
      {"empty value is the page itself", R"(<link rel="alternate" type="application/rss+xml" href="">)",
       {"https://example.com/blog/post"}},
      {"nothing", "<html><head><title>x</title></head></html>", {}},
  };
  // SCOPED_TRACE labels any failure with the case name, since one test body runs every row.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(discover_feeds(c.page, base), c.want);
  }
}

// A page announcing a crowd of feeds, each twice (relatively, then
// absolutely): each is listed once, in page order.
TEST(DiscoverFeeds, APageOfManyAnnouncements) {
  // Each feed is announced twice, relatively and then absolutely in upper case, giving 10000 tags;
  // both resolve to the same href, so want holds 5000 entries in page order.
  constexpr int kFeeds = 5000;
  std::string page = "<html><head>";
  std::vector<std::string> want;
  for (int i = 0; i < kFeeds; ++i) {
    std::string path = "/feeds/" + std::to_string(i) + ".xml";
    page += "<link rel=\"alternate\" type=\"application/rss+xml\" href=\"" + path + "\">\n";
    page += "<LINK REL='ALTERNATE' TYPE='APPLICATION/ATOM+XML' HREF='https://example.com" + path + "'>\n";
    want.push_back("https://example.com" + path);
  }
  EXPECT_EQ(discover_feeds(page + "</head></html>", "https://example.com/blog/post"), want);
}

// The absolute href still yields nothing when the page address does not parse; the third call
// shows that the same page gives the feed once the base is valid.
TEST(DiscoverFeeds, APageAddressThatDoesNotParseGivesNothing) {
  const std::string page = R"(<link rel="alternate" type="application/rss+xml" href="https://example.com/f.xml">)";
  EXPECT_THAT(discover_feeds(page, "not an address"), IsEmpty());
  EXPECT_THAT(discover_feeds(page, ""), IsEmpty());
  EXPECT_THAT(discover_feeds(page, "https://example.com/"), ElementsAre("https://example.com/f.xml"));
}

// The announced feeds as the rule reads: the page's A-Z lowered whole and
// searched, every address through the full URL parser, each compared with
// all found before.
std::vector<std::string> straightforward_feeds(std::string_view page, std::string_view page_address) {
  std::vector<std::string> found;
  auto base = url::parse(page_address);
  if (!base) return found;
  // ascii_lower changes only A-Z byte for byte, so every offset found in low also indexes page;
  // matching uses low and values are read from page, keeping their case.
  const std::string low = base::ascii_lower(page);
  for (size_t pos = 0;;) {
    size_t start = low.find("<link", pos);
    if (start == std::string::npos) break;
    // A "<link" with no later '>' stops the whole scan, keeping only the feeds already found, as
    // the table's unclosed case expects.
    size_t end = low.find('>', start);
    if (end == std::string::npos) break;
    pos = end + 1;
    std::string_view tag = std::string_view(low).substr(start, end - start);
    bool typed = false;
    for (std::string_view t : {"application/rss+xml", "application/atom+xml", "application/feed+json"})
      typed = typed || tag.find(t) != std::string_view::npos;
    // find returns the first "href=", even as the tail of "data-href=", which is the rule the
    // table checks.
    size_t href = tag.find("href=");
    if (tag.find("alternate") == std::string_view::npos || !typed || href == std::string_view::npos) continue;
    // The quote must come right after "href=", at start + href + 5; if that position is end, the
    // tag stops at "href=" and is skipped.
    size_t quote_at = start + href + 5;
    if (quote_at >= end || (page[quote_at] != '"' && page[quote_at] != '\'')) continue;
    // The search runs from just past the opening quote and only within the tag, which excludes the
    // '>', so a closing quote after '>' does not count.
    size_t close = tag.find(page[quote_at], href + 6);
    if (close == std::string_view::npos) continue;
    // The value runs from quote_at + 1 to start + close. For "<link href="a">": start 0, href 6,
    // quote_at 11, close 13, length 0 + 13 - 11 - 1 = 1, giving "a".
    auto u = url::parse(page.substr(quote_at + 1, start + close - quote_at - 1), &*base);
    if (!u || (u->scheme() != "http" && u->scheme() != "https")) continue;
    // Each new href is compared with every one kept before, so the first announcement fixes the
    // order.
    if (std::find(found.begin(), found.end(), u->href()) == found.end()) found.push_back(u->href());
  }
  return found;
}

// Pages of announcements whose every part may come in another letter case,
// go missing or break, with plain and odd addresses, and bits between them:
// the same feeds, in the same order, as the rule read step by step.
TEST(DiscoverFeeds, SameAsTheStraightforwardRuleOnRandomPages) {
  // The fixed seed makes every generated page the same on each run, so a failure can be reproduced
  // from the printed page.
  std::mt19937 random(15);
  auto pick = [&](const std::vector<std::string_view>& from) { return std::string(from[random() % from.size()]); };
  // "<lin" and "< link" never match, while "<linkx" still contains "<link" and so counts.
  const std::vector<std::string_view> opens = {"<link", "<LINK", "<LiNk", "<lin", "<linkx", "< link"};
  const std::vector<std::string_view> rels = {" rel=\"alternate\"", " REL='ALTERNATE'", " rel=alternate", " rel=\"alt\"", ""};
  const std::vector<std::string_view> types = {" type=\"application/rss+xml\"", " TYPE=\"APPLICATION/ATOM+XML\"",
                                               " type='application/feed+json'", " type=\"application/json\"",
                                               " type=\"application/rss\"", ""};
  // " href = " and " hre=" lack the literal "href=", so they test tags that must be skipped.
  const std::vector<std::string_view> hrefs = {" href=", " HREF=", " href = ", " hre="};
  const std::vector<std::string_view> quotes = {"\"", "'", ""};
  const std::vector<std::string_view> values = {
      "/feeds/a.xml", "/Feeds/B.XML", "feed.xml", "../up.rss", "./f", "http://example.org/f",
      "https://Example.org/g?x=1", "https://example.org/h#t", "//cdn.example/x", "mailto:x@y", "ftp://example.org/f",
      "%2e%2e/x", "/a b", "/caf\u00E9", "\\x", "?q", "", "javascript:x", "http://1.2.3.4/", "/feeds/a.xml"};
  const std::vector<std::string_view> between = {"", "\n", " ", "<p>", "<", ">", "text", "<a href=\"/x\">"};
  size_t found = 0;
  for (int round = 0; round < 1500; ++round) {
    std::string page;
    for (unsigned n = random() % 8; n > 0; --n) {
      std::string tag = pick(opens), quote = pick(quotes);
      std::string attributes[] = {pick(rels), pick(types), pick(hrefs) + quote + pick(values) + quote};
      // Shuffling puts href before rel or type in some tags, so matching must not depend on
      // attribute order.
      std::shuffle(std::begin(attributes), std::end(attributes), random);
      for (const std::string& a : attributes) tag += a;
      // One tag in eight has no '>', so a later '>' closes it, whether from another tag or a
      // between bit, or the scan ends there.
      page += tag + (random() % 8 ? ">" : "") + pick(between);
    }
    // The second page address carries user information, a port and a directory path, changing how
    // relative values resolve.
    for (std::string_view from : {"https://example.org/blog/post", "http://u:p@example.org:8080/a/b/"}) {
      std::vector<std::string> feeds = discover_feeds(page, from);
      ASSERT_EQ(feeds, straightforward_feeds(page, from)) << page << " from " << from;
      found += feeds.size();
    }
  }
  // The floor on feeds found keeps the comparison from passing only on pages that announce
  // nothing.
  EXPECT_GT(found, 500u);  // the pages do announce feeds
}

}  // namespace
}  // namespace tavlo::feed
