/*
 * Pins down the journal catalogue and its lookups. It checks the size and alias counts of
 * JOURNAL_CATALOGUE, that each alias and display name normalises to a form that finds its own row,
 * and the rules that feed and site addresses keep. It also checks normalise_journal_name,
 * find_journal, find_journal_by_feed and journal_site_host case by case. find_journal matches on
 * the normalised name, while find_journal_by_feed compares exact bytes. Row numbers and counts are
 * written into the tests, so adding, removing or reordering a row means updating them here.
 */
#include "research/catalogue.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace tavlo::research {
namespace {

// Each row has one to three aliases. The totals agree: 14×1 + 80×2 + 2×3 = 180 aliases over 14 +
// 80 + 2 = 96 rows.
TEST(Catalogue, ShapeOfTheTable) {
  size_t aliases = 0, one = 0, two = 0, three = 0;
  for (const JournalEntry& e : JOURNAL_CATALOGUE) {
    ASSERT_GE(e.aliases.size(), 1u);
    ASSERT_LE(e.aliases.size(), 3u);
    aliases += e.aliases.size();
    one += e.aliases.size() == 1;
    two += e.aliases.size() == 2;
    three += e.aliases.size() == 3;
  }
  EXPECT_EQ(JOURNAL_CATALOGUE.size(), 96u);
  EXPECT_EQ(aliases, 180u);
  EXPECT_EQ(one, 14u);
  EXPECT_EQ(two, 80u);
  EXPECT_EQ(three, 2u);
}

TEST(Catalogue, AliasesAreUniqueAndFindTheirOwnRow) {
  // One row may carry two aliases of one form ("Lancet", "The Lancet"); two rows may not.
  std::map<std::string, const JournalEntry*> owner;
  for (const JournalEntry& e : JOURNAL_CATALOGUE) {
    for (std::string_view a : e.aliases) {
      const std::string n = normalise_journal_name(a);
      EXPECT_FALSE(n.empty()) << a;
      // emplace reports fresh = false when the form already has an owner, which is allowed only
      // when that owner is this same row.
      auto [it, fresh] = owner.emplace(n, &e);
      EXPECT_TRUE(fresh || it->second == &e) << "two rows share the alias form " << n;
      // Looking up the raw alias must return this row's own address, so find_journal normalises
      // its input the same way.
      EXPECT_EQ(find_journal(a), &e) << a;
    }
  }
}

// The display name need not be written as an alias, only match one once both are normalised.
TEST(Catalogue, DisplayNameMatchesOneOfItsAliases) {
  for (const JournalEntry& e : JOURNAL_CATALOGUE) {
    const std::string n = normalise_journal_name(e.name);
    bool found = false;
    for (std::string_view a : e.aliases) found |= normalise_journal_name(a) == n;
    EXPECT_TRUE(found) << e.name;
    EXPECT_EQ(find_journal(e.name), &e) << e.name;
  }
}

TEST(Catalogue, AddressesKeepTheirInvariants) {
  std::set<std::string_view> feeds, sites, www;
  for (const JournalEntry& e : JOURNAL_CATALOGUE) {
    EXPECT_TRUE(feeds.insert(e.feed_url).second) << "feed address repeated: " << e.feed_url;
    sites.insert(e.site_url);
    ASSERT_TRUE(e.site_url.starts_with("https://")) << e.site_url;
    const std::string_view host = e.site_url.substr(8);
    EXPECT_FALSE(host.empty());
    EXPECT_EQ(host.find_first_of("/?#:"), std::string_view::npos) << e.site_url;
    if (host.starts_with("www.")) www.insert(e.site_url);
    // Every feed is an https address on its publisher's own site.
    EXPECT_TRUE(e.feed_url.starts_with(std::string(e.site_url) + "/")) << e.feed_url;
    EXPECT_EQ(find_journal_by_feed(e.feed_url), &e);
  }
  EXPECT_EQ(feeds.size(), 96u);
  EXPECT_EQ(sites.size(), 14u);
  EXPECT_EQ(www.size(), 10u);
}

// The rows sharing one site address, as ranges of 1-based row numbers.
TEST(Catalogue, SiteGroups) {
  struct Group {
    std::vector<std::pair<int, int>> rows;
    bool www;
  };
  const std::vector<Group> groups = {
      {{{1, 15}}, true},           {{{16, 16}}, true},  {{{17, 17}}, true},
      {{{18, 18}}, false},         {{{19, 19}}, true},  {{{20, 28}, {40, 80}}, true},
      {{{29, 29}, {81, 85}}, true}, {{{30, 30}}, true},  {{{31, 32}}, false},
      {{{33, 33}, {86, 96}}, true}, {{{34, 34}}, true},  {{{35, 35}}, false},
      {{{36, 36}}, false},         {{{37, 39}}, true},
  };
  std::set<std::string_view> group_sites;
  int covered = 0;
  for (const Group& g : groups) {
    // Rows are 1-based, so the site is read at index first − 1 of the group's first range.
    const std::string_view site = JOURNAL_CATALOGUE[g.rows[0].first - 1].site_url;
    // No two groups may have the same site, which matches the 14 distinct sites counted above.
    EXPECT_TRUE(group_sites.insert(site).second);
    for (auto [from, to] : g.rows)
      for (int r = from; r <= to; ++r, ++covered) {
        const JournalEntry& e = JOURNAL_CATALOGUE[r - 1];
        EXPECT_EQ(e.site_url, site) << "row " << r;
        const std::string_view host = journal_site_host(e);
        if (g.www)
          EXPECT_EQ("https://www." + std::string(host), e.site_url) << "row " << r;
        else
          EXPECT_EQ("https://" + std::string(host), e.site_url) << "row " << r;
      }
  }
  // The visited rows add up to the catalogue's 96.
  EXPECT_EQ(covered, 96);
}

TEST(Catalogue, PlosRowsShareTheFaviconHost) {
  const JournalEntry* one = find_journal("PLOS ONE");
  const JournalEntry* med = find_journal("PLOS Medicine");
  ASSERT_NE(one, nullptr);
  ASSERT_NE(med, nullptr);
  EXPECT_EQ(one->site_url, "https://journals.plos.org");
  EXPECT_EQ(med->site_url, "https://journals.plos.org");
}

// Names are fully lower-cased, "&" becomes "and", and any non-letter becomes a blank. Runs of
// blanks collapse and the ends are trimmed. One leading "the" is dropped unless it is the whole
// name: "The The Lancet" keeps one "the", and "the" alone stays "the".
TEST(NormaliseJournalName, Forms) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Cell Host & Microbe", "cell host and microbe"},
      {"Commun Med (Lond)", "commun med lond"},
      {"  The   BMJ ", "bmj"},
      {"The The Lancet", "the lancet"},
      {"J. Clin. Oncol.", "j clin oncol"},
      {"Proc. Natl. Acad. Sci. U.S.A.", "proc natl acad sci u s a"},
      {"&&", "and and"},
      {"the", "the"},
      {"The", "the"},
      {"", ""},
      {"   ", ""},
      {"...", ""},
      {"a&b", "a and b"},
      {"Tab\tand\u00a0nbsp\u2003em", "tab and nbsp em"},
      // Full lower case: U+0130 becomes "i" and a combining dot, and the dot,
      // being no letter, then becomes a space.
      {"\u0130stanbul", "i stanbul"},
      // Final sigma at the end of a word, medial sigma elsewhere.
      {"\u039f\u0394\u039f\u03a3 \u03a3\u039f\u03a6\u0399\u0391\u03a3",
       "\u03bf\u03b4\u03bf\u03c2 \u03c3\u03bf\u03c6\u03b9\u03b1\u03c2"},
      // Letters of other scripts, fractions and Roman numerals stay; symbols go.
      {"Z\u00fcrich \u00bd \u2163 \u65e5\u672c \u00a9\u2122+", "z\u00fcrich \u00bd \u2173 \u65e5\u672c"},
      {"Ctrl\x01" "char", "ctrl char"},
      // Ill-formed bytes count as a non-letter.
      {"ab\xff" "cd", "ab cd"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(normalise_journal_name(in), want) << in;
}

TEST(FindJournal, LookupTable) {
  // Numbers are 1-based rows, and 0 means no match. Matching is exact on the normalised form, so a
  // missing letter or an extra word finds nothing, and a name that normalises to empty or to a
  // bare "the" finds nothing.
  const std::pair<std::string_view, int> cases[] = {
      {"the lancet", 1},
      {"LANCET", 1},
      {"Lancet.", 1},
      {"  The   Lancet ", 1},
      {"The The Lancet", 0},
      {"The Lancet Diabetes and Endocrinology", 6},
      {"Cell Host and Microbe", 93},
      {"NEJM", 16},
      {"new england journal of medicine", 16},
      {"The New England Journal of Medicine", 16},
      {"J. Clin. Oncol.", 35},
      {"Proc. Natl. Acad. Sci. U.S.A.", 30},
      {"Commun Med (Lond)", 79},
      {"commun med lond", 79},
      {"PLOS One", 32},
      {"eclinicalmedicine", 15},
      {"British Medical Journal", 19},
      {"Nature Medicin", 0},
      {"Nature Medicine Reviews", 0},
      {"", 0},
      {"   ", 0},
      {"...", 0},
      {"&&", 0},
      {"the", 0},
  };
  for (auto [name, row] : cases) {
    const JournalEntry* e = find_journal(name);
    if (row == 0) {
      EXPECT_EQ(e, nullptr) << name;
    } else {
      ASSERT_NE(e, nullptr) << name;
      EXPECT_EQ(e, &JOURNAL_CATALOGUE[row - 1]) << name << " found " << e->name;
    }
  }
  // An alias leads to its row's display name, which can read quite differently.
  EXPECT_EQ(find_journal("British Medical Journal")->name, "The BMJ");
}

TEST(FindJournalByFeed, ExactBytesOnly) {
  // Index 19 is row 20 of the table.
  const JournalEntry& nature = JOURNAL_CATALOGUE[19];
  EXPECT_EQ(find_journal_by_feed(nature.feed_url), &nature);
  // A trailing slash, the http scheme and a change of letter case each miss, so feed addresses
  // must be stored exactly as compared.
  EXPECT_EQ(find_journal_by_feed(std::string(nature.feed_url) + "/"), nullptr);
  EXPECT_EQ(find_journal_by_feed("http://www.nature.com/nature.rss"), nullptr);
  EXPECT_EQ(find_journal_by_feed("https://www.nature.com/Nature.rss"), nullptr);
  EXPECT_EQ(find_journal_by_feed(""), nullptr);
}

TEST(JournalSiteHost, StripsSchemeThenWww) {
  EXPECT_EQ(journal_site_host(JOURNAL_CATALOGUE[0]), "thelancet.com");
  EXPECT_EQ(journal_site_host(JOURNAL_CATALOGUE[17]), "jamanetwork.com");
  EXPECT_EQ(journal_site_host(JOURNAL_CATALOGUE[30]), "journals.plos.org");
  EXPECT_EQ(journal_site_host(JOURNAL_CATALOGUE[34]), "ascopubs.org");
  EXPECT_EQ(journal_site_host(JOURNAL_CATALOGUE[35]), "journal.chestnet.org");
  const JournalEntry odd{{"X"}, "X", "https://www.x.test/f", "http://www.x.test"};
  EXPECT_EQ(journal_site_host(odd), "http://www.x.test");  // only an exact "https://" goes
  const JournalEntry upper{{"X"}, "X", "https://WWW.x.test/f", "https://WWW.x.test"};
  EXPECT_EQ(journal_site_host(upper), "WWW.x.test");
}

}  // namespace
}  // namespace tavlo::research
