// Normalising a typed address and finding the feeds a page announces.

#include "feed/discovery.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.h"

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
      EXPECT_FALSE(got.has_value()) << *got;
    } else {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST(DiscoverFeeds, ReadsARealisticPage) {
  std::string page = testing::read_test_data("discovery_page.html");
  EXPECT_THAT(discover_feeds(page, "https://blog.example.com/blog/post"),
              ElementsAre("https://blog.example.com/Feed.xml",                // upper-case tag, case of the value kept
                          "https://blog.example.com/blog/atom.xml?a=1&amp;b=2",  // apostrophes, "&amp;" kept
                          "https://cdn.example.net/feed.json",
                          // the absolute repeat of /Feed.xml is left out; ftp is dropped
                          "https://blog.example.com/commented.xml"));
}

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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(discover_feeds(c.page, base), c.want);
  }
}

// A page announcing a crowd of feeds, each twice (relatively, then
// absolutely): each is listed once, in page order.
TEST(DiscoverFeeds, APageOfManyAnnouncements) {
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

TEST(DiscoverFeeds, APageAddressThatDoesNotParseGivesNothing) {
  const std::string page = R"(<link rel="alternate" type="application/rss+xml" href="https://example.com/f.xml">)";
  EXPECT_THAT(discover_feeds(page, "not an address"), IsEmpty());
  EXPECT_THAT(discover_feeds(page, ""), IsEmpty());
  EXPECT_THAT(discover_feeds(page, "https://example.com/"), ElementsAre("https://example.com/f.xml"));
}

}  // namespace
}  // namespace tavlo::feed
