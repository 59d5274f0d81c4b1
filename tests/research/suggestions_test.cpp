/*
 * Tests journal-name suggestions from two sources: a built-in catalogue matched by alias prefix,
 * and the NLM catalogue reached through E-utilities esearch and esummary requests sent to a
 * loopback server. The search tests follow the whole path: each typed prefix gives two search
 * terms, their id lists are merged into one summary request, and the records are read,
 * deduplicated, ranked and capped at eight. The merge tests check that catalogue matches come
 * first and that NLM records naming a journal already offered are dropped. The loopback fixture
 * records every request, so tests also assert which requests were sent and which were not.
 */
#include "research/suggestions.h"

#include <gtest/gtest.h>

#include "net/services_fixture.h"

namespace tavlo::research {
namespace {

using testing::respond;

// Dereferences each match's row, so every match returned by the code under test must carry a
// non-null row.
std::vector<std::string> names(const std::vector<SiteMatch>& matches) {
  std::vector<std::string> out;
  for (const SiteMatch& m : matches) out.emplace_back(m.row->name);
  return out;
}

std::vector<std::string> keys(const std::vector<SiteMatch>& matches) {
  std::vector<std::string> out;
  for (const SiteMatch& m : matches) out.push_back(m.key);
  return out;
}

// Each typed string is normalised before matching, so a full title and its short form can expect
// the same rows. No list holds more than four rows. In each checked keys list the keys never get
// shorter, e.g. lengths 6, 12, 13 and 14 in the second case.
TEST(CatalogueMatches, Orders) {
  struct Case {
    std::string_view typed;
    std::vector<std::string> names;
    std::vector<std::string> keys;
  };
  const Case cases[] = {
      {"nature",
       {"Nature", "Nature Food", "Nature Aging", "Nature Cancer"},
       {"nature", "nature food", "nature aging", "nature cancer"}},
      {"lancet",
       {"The Lancet", "The Lancet Oncology", "The Lancet Neurology", "The Lancet Microbe"},
       {"lancet", "lancet oncol", "lancet neurol", "lancet microbe"}},
      {"The Lancet",
       {"The Lancet", "The Lancet Oncology", "The Lancet Neurology", "The Lancet Microbe"},
       {"lancet", "lancet oncol", "lancet neurol", "lancet microbe"}},
      {"sci",
       {"Science", "Scientific Reports", "Science Advances", "Science Robotics"},
       {"science", "sci rep", "sci adv", "sci robot"}},
      {"nat",
       {"Nature", "Nature Medicine", "Nature Food", "Nature Chemistry"},
       {"nature", "nat med", "nat food", "nat chem"}},
      {"ce", {"Cell", "Cell Reports", "Cell Metabolism", "Cell Reports Medicine"}, {}},
      {"&", {}, {}},  // "and": no alias begins with it
      {"n", {}, {}},  // one character
      {"", {}, {}},
  };
  // An empty keys list means the keys go unchecked for that case, as for "ce"; it does not mean
  // that no keys are expected.
  for (const Case& c : cases) {
    const auto matches = catalogue_matches(research::normalise_journal_name(c.typed));
    EXPECT_EQ(names(matches), c.names) << c.typed;
    if (!c.keys.empty()) {
      EXPECT_EQ(keys(matches), c.keys) << c.typed;
    }
  }
}

TEST(MatchCatalogueEntry, ShortestMatchingAlias) {
  const research::JournalEntry* pnas = research::find_journal("PNAS");
  ASSERT_NE(pnas, nullptr);
  // "proc natl acad sci u s a" and "proceedings of the national ..." both
  // begin with "proc"; the shorter one is the key.
  auto m = match_catalogue_entry("proc", *pnas);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->key, "proc natl acad sci u s a");
  EXPECT_EQ(m->row, pnas);
  // An alias typed in full is its own shortest match.
  EXPECT_EQ(match_catalogue_entry("pnas", *pnas)->key, "pnas");
  EXPECT_FALSE(match_catalogue_entry("natl", *pnas));  // only beginnings count
}

// journal_match_rank returns a pair: the rank, then the title length. Rank 0 means the
// abbreviation equals the term ignoring case, or the title does once dots and spaces at its ends
// are stripped. Rank 1 covers titles such as "The Gut" and "the gut.". Every other case shown is
// rank 2. The length is taken before stripping, so the padded 7-character title still counts 7.
TEST(JournalMatchRank, GutTable) {
  struct Case {
    std::string abbreviation;
    std::string title;
    MatchRank want;
  };
  const Case cases[] = {
      {"Gut", "Gut", {0, 3}},
      {"GUT", "Something else", {0, 14}},
      {"Gut J", "Gut.", {0, 4}},     // dots at the ends go
      {"Gut J", " .Gut. ", {0, 7}},  // and spaces; the length is of the title as read
      {"Gut J", "The Gut", {1, 7}},
      {"Gut J", "the gut.", {1, 8}},
      {"Gut J", "Gut\t", {2, 4}},    // only dots and spaces are removed
      {"Gut J", "G.u.t", {2, 5}},    // nothing inside changes
      {"Gut J", "Gut Microbes", {2, 12}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(journal_match_rank("gut", NlmSuggestion{c.abbreviation, c.title}), c.want) << c.title;
}

// Records are found under their uid keys, and the uids array is not consulted: "8" reads although
// it is missing from uids, and "9" fails. Both fields are trimmed. The title falls back to the
// abbreviation when the title list is empty or its title is blank. Blank or non-string
// abbreviations and non-object records are refused.
TEST(ReadNlmSummary, Records) {
  const std::string_view result = R"({
    "uids":["1","2","3","4","5","6","7"],
    "1":{"medlineta":" J Clin Oncol ","titlemainlist":[{"title":" Journal of clinical oncology. "}]},
    "2":{"medlineta":"j clin oncol","titlemainlist":[{"title":"Again"}]},
    "3":{"medlineta":"   "},
    "4":{"medlineta":7},
    "5":{"medlineta":"Gut","titlemainlist":[]},
    "6":{"medlineta":"Gut Liver","titlemainlist":[{"title":"  "}]},
    "7":"not a record",
    "8":{"medlineta":"Nat Genet","titlemainlist":{"0":{"title":"Nature genetics"}}}
  })";
  // read builds up the lower-cased abbreviation of each accepted record across calls. A record
  // whose lower-cased abbreviation is already present gives nothing, which is why "2" fails after
  // "1".
  std::vector<std::string> read;
  EXPECT_EQ(read_nlm_summary(result, "1", read), (NlmSuggestion{"J Clin Oncol", "Journal of clinical oncology."}));
  EXPECT_FALSE(read_nlm_summary(result, "2", read));  // the same abbreviation in other case
  EXPECT_FALSE(read_nlm_summary(result, "3", read));
  EXPECT_FALSE(read_nlm_summary(result, "4", read));
  EXPECT_EQ(read_nlm_summary(result, "5", read), (NlmSuggestion{"Gut", "Gut"}));  // no title: the abbreviation
  EXPECT_EQ(read_nlm_summary(result, "6", read), (NlmSuggestion{"Gut Liver", "Gut Liver"}));
  EXPECT_FALSE(read_nlm_summary(result, "7", read));
  EXPECT_FALSE(read_nlm_summary(result, "9", read));
  // A pointer step into an object takes the digit as a key.
  EXPECT_EQ(read_nlm_summary(result, "8", read), (NlmSuggestion{"Nat Genet", "Nature genetics"}));
  // Only the four accepted records appear, lower-cased and in call order; refused records add
  // nothing.
  const std::vector<std::string> want = {"j clin oncol", "gut", "gut liver", "nat genet"};
  EXPECT_EQ(read, want);
}

// A prefix yields two terms: the quoted prefix as a [ta] field search, and the prefix plus an
// asterisk as a [title] search, both restricted to currently indexed titles. Addresses encode
// spaces as "+" and write quotes, brackets and commas as percent escapes. Each asks for at most 20
// ids in JSON.
TEST(NlmRequests, TermsAndAddresses) {
  base::ServiceEndpoints e;
  e.eutils_base = "https://eutils.test/entrez/eutils/";
  const auto terms = nlm_search_terms("lancet");
  ASSERT_EQ(terms.size(), 2u);
  EXPECT_EQ(nlm_search_address(terms[0], e),
            "https://eutils.test/entrez/eutils/esearch.fcgi?db=nlmcatalog"
            "&term=%22lancet%22%5Bta%5D+AND+currentlyindexed&retmax=20&retmode=json&tool=tavlo");
  EXPECT_EQ(nlm_search_address(terms[1], e),
            "https://eutils.test/entrez/eutils/esearch.fcgi?db=nlmcatalog"
            "&term=lancet*%5Btitle%5D+AND+currentlyindexed&retmax=20&retmode=json&tool=tavlo");
  EXPECT_EQ(nlm_summary_address({"123", "456"}, e),
            "https://eutils.test/entrez/eutils/esummary.fcgi?db=nlmcatalog&id=123%2C456&retmode=json&tool=tavlo");
  // Quotes become spaces (then trimmed), asterisks vanish.
  EXPECT_EQ(nlm_search_terms("\"cell* rep\""),
            (std::vector<std::string>{"\"cell rep\"[ta] AND currentlyindexed", "cell rep*[title] AND currentlyindexed"}));
  // Cleaning leaves an empty term here, yet both terms are still built: an empty quoted phrase and
  // a bare asterisk.
  EXPECT_EQ(nlm_search_terms("\"*"),
            (std::vector<std::string>{"\"\"[ta] AND currentlyindexed", "*[title] AND currentlyindexed"}));
}

// Expected request target of an esearch call for an already encoded term, carrying the same fixed
// parameters that the search address ends with.
std::string search_target(std::string_view encoded_term) {
  return "/eutils/esearch.fcgi?db=nlmcatalog&term=" + std::string(encoded_term) +
         "&retmax=20&retmode=json&tool=tavlo";
}

// An esearch body around the given raw JSON id list; its count field is fixed and does not follow
// the list's length.
std::string id_list(std::string_view ids) {
  return R"({"header":{"type":"esearch"},"esearchresult":{"count":"3","idlist":)" + std::string(ids) + "}}";
}

std::vector<std::string> abbreviations(const std::vector<NlmSuggestion>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s.abbreviation);
  return out;
}

// Trace: "  Gut " is trimmed to "Gut". The ids merge as 1 and 2 from the first term, then 3, 5, 6,
// 7, 8 and 10 from the second, skipping the repeated 2 and the number 4. Uid 5 is dropped as a
// repeat in other case, 8 has no record, and 10 has a numeric abbreviation. The ranks are then uid
// 2 (0, length 4), uid 7 (0, its padded title read as 4), uid 3 (1, 7), uid 6 (2, title taken from
// the abbreviation, 10) and uid 1 (2, 13).
TEST(SearchNlmCatalog, RequestsIdsAndRanking) {
  testing::LoopbackServices net;
  net.server.on(search_target("%22Gut%22%5Bta%5D+AND+currentlyindexed"), respond(200, id_list(R"(["1","2"])")));
  net.server.on(search_target("Gut*%5Btitle%5D+AND+currentlyindexed"),
                respond(200, id_list(R"(["2","3",4,"5","6","7","8","10"])")));
  net.server.on("/eutils/esummary.fcgi", respond(200, R"({"header":{},"result":{
      "1":{"medlineta":"Gut Microbes","titlemainlist":[{"title":"Gut microbes."}]},
      "2":{"medlineta":"Gut","titlemainlist":[{"title":"Gut."}]},
      "3":{"medlineta":"Gut Liver","titlemainlist":[{"title":"The Gut"}]},
      "5":{"medlineta":"GUT","titlemainlist":[{"title":"Repeat"}]},
      "6":{"medlineta":"Gut Pathog"},
      "7":{"medlineta":"J Gut","titlemainlist":[{"title":" Gut. "}]},
      "10":{"medlineta":5},
      "uids":["1","2","3",4,"5","6","7","8","10"]}})"));
  const auto found = search_nlm_catalog("  Gut ", net.services);

  const auto requests = net.server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].target, search_target("%22Gut%22%5Bta%5D+AND+currentlyindexed"));
  EXPECT_EQ(requests[1].target, search_target("Gut*%5Btitle%5D+AND+currentlyindexed"));
  // The first term's ids first, each once, non-strings left out.
  EXPECT_EQ(requests[2].target,
            "/eutils/esummary.fcgi?db=nlmcatalog&id=1%2C2%2C3%2C5%2C6%2C7%2C8%2C10&retmode=json&tool=tavlo");
  // All three requests, searches and summary alike, ask for JSON.
  for (const auto& r : requests) EXPECT_EQ(r.header("accept"), "application/json");
  // Rank 0 by title length (ties in uid order), rank 1, then rank 2 by title length.
  EXPECT_EQ(abbreviations(found), (std::vector<std::string>{"Gut", "J Gut", "Gut Liver", "Gut Pathog", "Gut Microbes"}));
  EXPECT_EQ(found[1].title, "Gut.");
}

// A summary answer with one record per abbreviation, titles as given.
std::string summary_of(const std::vector<NlmSuggestion>& records) {
  // Uids run 1 to n in record order. The strings are pasted in without escaping, so records must
  // hold no quotes or backslashes.
  std::string out = R"({"result":{"uids":[)";
  for (size_t i = 0; i < records.size(); ++i) out += (i ? ",\"" : "\"") + std::to_string(i + 1) + "\"";
  out += "]";
  for (size_t i = 0; i < records.size(); ++i)
    out += ",\"" + std::to_string(i + 1) + R"(":{"medlineta":")" + records[i].abbreviation +
           R"(","titlemainlist":[{"title":")" + records[i].title + "\"}]}";
  out += "}}";
  return out;
}

// One handler answers both searches with the same ten ids. Every record ranks 2: titles 1 to 9
// have length 9 and title 10 has length 10. Ties keep uid order, and the cap of eight keeps uids 1
// to 8.
TEST(SearchNlmCatalog, AtMostEight) {
  testing::LoopbackServices net;
  net.server.on("/eutils/esearch.fcgi", respond(200, id_list(R"(["1","2","3","4","5","6","7","8","9","10"])")));
  std::vector<NlmSuggestion> records;
  for (int i = 1; i <= 10; ++i) records.push_back({"J Test " + std::to_string(i), "Journal " + std::to_string(i)});
  net.server.on("/eutils/esummary.fcgi", respond(200, summary_of(records)));
  const auto found = search_nlm_catalog("zz", net.services);
  ASSERT_EQ(found.size(), 8u);
  EXPECT_EQ(found[0].abbreviation, "J Test 1");   // equal keys keep their order
  EXPECT_EQ(found[7].abbreviation, "J Test 8");
}

// Prefixes that are too short after trimming send no request at all, and journal_suggestions sends
// none for them either.
TEST(SearchNlmCatalog, ShortPrefixesAskNothing) {
  testing::LoopbackServices net;
  for (std::string_view prefix : {"", "   ", "a", " \xc3\xa9 ", "&"})
    EXPECT_TRUE(search_nlm_catalog(prefix, net.services).empty()) << prefix;
  EXPECT_EQ(net.server.requests().size(), 0u);
  EXPECT_TRUE(journal_suggestions("&", net.services).empty());
  EXPECT_EQ(net.server.requests().size(), 0u);
  // Two characters are enough, even when the cleaned term is empty.
  EXPECT_TRUE(search_nlm_catalog("\"*", net.services).empty());
  // No handler is set, and only the two searches are recorded, so no summary request follows
  // searches that yield no ids.
  const auto requests = net.server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, search_target("%22%22%5Bta%5D+AND+currentlyindexed"));
  EXPECT_EQ(requests[1].target, search_target("*%5Btitle%5D+AND+currentlyindexed"));
}

// Each block builds a fresh fixture, so request lists and counts start empty.
TEST(SearchNlmCatalog, FailuresLeaveOutWhatTheyWouldHaveGiven) {
  {
    // The first term fails, the second still counts.
    testing::LoopbackServices net;
    net.server.on(search_target("%22jo%22%5Bta%5D+AND+currentlyindexed"), respond(500, "oops"));
    net.server.on(search_target("jo*%5Btitle%5D+AND+currentlyindexed"), respond(200, id_list(R"(["2"])")));
    net.server.on("/eutils/esummary.fcgi", respond(200, R"({"result":{"uids":["2"],"2":{"medlineta":"J Two"}}})"));
    EXPECT_EQ(abbreviations(search_nlm_catalog("jo", net.services)), (std::vector<std::string>{"J Two"}));
    // The summary asks only for the id that the surviving search returned.
    EXPECT_EQ(net.server.requests().back().target,
              "/eutils/esummary.fcgi?db=nlmcatalog&id=2&retmode=json&tool=tavlo");
  }
  {
    // Bodies that are not JSON, or hold no id list, add no ids: no summary is asked.
    testing::LoopbackServices net;
    net.server.on(search_target("%22jo%22%5Bta%5D+AND+currentlyindexed"), respond(200, id_list(R"(["1"])") + "x"));
    net.server.on(search_target("jo*%5Btitle%5D+AND+currentlyindexed"),
                  respond(200, R"({"esearchresult":{"idlist":"1"}})"));
    EXPECT_TRUE(search_nlm_catalog("jo", net.services).empty());
    EXPECT_EQ(net.server.requests().size(), 2u);
  }
  // Each body here is refused as a whole: empty, not an object, a non-object result, no result, no
  // uids, uids that are not an array, or text after the JSON. Each yields no suggestion, even
  // where the record itself would read.
  const std::string_view bad_summaries[] = {
      "", "[]", R"({"result":[]})", R"({"header":{}})", R"({"result":{"1":{"medlineta":"J One"}}})",
      R"({"result":{"uids":"1","1":{"medlineta":"J One"}}})",
      R"({"result":{"uids":["1"],"1":{"medlineta":"J One"}}} trailing)",
  };
  for (std::string_view body : bad_summaries) {
    testing::LoopbackServices net;
    net.server.on("/eutils/esearch.fcgi", respond(200, id_list(R"(["1"])")));
    net.server.on("/eutils/esummary.fcgi", respond(200, body));
    EXPECT_TRUE(search_nlm_catalog("jo", net.services).empty()) << body;
  }
  {
    // A summary that keeps answering 429 is tried three times, then given up.
    testing::LoopbackServices net;
    net.server.on("/eutils/esearch.fcgi", respond(200, id_list(R"(["1"])")));
    net.server.on("/eutils/esummary.fcgi", respond(429, ""));
    EXPECT_TRUE(search_nlm_catalog("jo", net.services).empty());
    // The count is per path, so all three summary attempts reached the server.
    EXPECT_EQ(net.server.count("/eutils/esummary.fcgi"), 3u);
  }
}

// Merges with no catalogue matches, so only the NLM-side deduplication and host lookup act.
std::vector<JournalSuggestion> nlm_only(const std::vector<NlmSuggestion>& nlm) { return merge_suggestions({}, nlm); }

std::vector<std::string> abbreviations(const std::vector<JournalSuggestion>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s.abbreviation);
  return out;
}

// The catalogue's four matches fill the first places and NLM records take the rest up to eight, so
// with eight NLM records only the first four appear. Catalogued entries carry their site host;
// uncatalogued NLM records carry none.
TEST(MergeSuggestions, CatalogueFirstCapOfEight) {
  const auto catalogue = catalogue_matches("nature");
  ASSERT_EQ(catalogue.size(), 4u);
  std::vector<NlmSuggestion> nlm;
  for (int i = 1; i <= 8; ++i) nlm.push_back({"J Other " + std::to_string(i), "Other " + std::to_string(i)});

  auto merged = merge_suggestions(catalogue, nlm);
  EXPECT_EQ(abbreviations(merged), (std::vector<std::string>{"Nature", "Nat Food", "Nat Aging", "Nat Cancer",
                                                             "J Other 1", "J Other 2", "J Other 3", "J Other 4"}));
  EXPECT_EQ(merged[0], (JournalSuggestion{"Nature", "Nature", "nature.com"}));
  EXPECT_EQ(merged[4], (JournalSuggestion{"J Other 1", "Other 1", std::nullopt}));

  // The second and the fifth name rows among the four: dropped, and later
  // suggestions take their places.
  nlm[1] = {"Nature", "Nature."};
  nlm[4] = {"Nat. Food", "Nature food"};
  // With records 2 and 5 dropped, NLM records 1, 3, 4 and 6 fill the places. The dotted spelling
  // in record 5 still matches its catalogue row.
  merged = merge_suggestions(catalogue, nlm);
  EXPECT_EQ(abbreviations(merged), (std::vector<std::string>{"Nature", "Nat Food", "Nat Aging", "Nat Cancer",
                                                             "J Other 1", "J Other 3", "J Other 4", "J Other 6"}));
}

TEST(MergeSuggestions, KeysOfNlmSuggestions) {
  // A catalogued abbreviation gets its site; spelling variants of one journal
  // are offered once, catalogued or not.
  const auto merged = nlm_only({{"Nat Genet", "Nature genetics."},
                                {"J Clin Oncol", "Journal of clinical oncology"},
                                {"J. Clin. Oncol.", "Journal of clinical oncology (dots)"},
                                {"J Foo Res", "Journal of foo research"},
                                {"J. foo res.", "Journal of foo research (dots)"},
                                {"J-Foo-Res", "Journal of foo research (dashes)"}});
  // The dotted and dashed spellings reduce to the keys of records already seen, so three of the
  // six remain. Each keeps the abbreviation and title of the first record with its key.
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged[0], (JournalSuggestion{"Nat Genet", "Nature genetics.", "nature.com"}));
  EXPECT_EQ(merged[1], (JournalSuggestion{"J Clin Oncol", "Journal of clinical oncology", "ascopubs.org"}));
  EXPECT_EQ(merged[2], (JournalSuggestion{"J Foo Res", "Journal of foo research", std::nullopt}));

  // given collects one key per accepted suggestion: for a catalogued abbreviation, an address
  // string from the matched row; otherwise the abbreviation lower-cased. A suggestion whose key is
  // already present returns false and adds nothing.
  std::vector<std::string> given;
  EXPECT_TRUE(mark_suggestion_seen(given, {"Lancet", "x", std::nullopt}));
  EXPECT_FALSE(mark_suggestion_seen(given, {"The Lancet", "y", std::nullopt}));  // same row
  EXPECT_TRUE(mark_suggestion_seen(given, {"Lancet Oncol", "z", std::nullopt}));
  EXPECT_TRUE(mark_suggestion_seen(given, {"Uncatalogued J", "z", std::nullopt}));
  EXPECT_EQ(given, (std::vector<std::string>{"https://www.thelancet.com/rssfeed/lancet_current.xml",
                                             "https://www.thelancet.com/rssfeed/lanonc_current.xml",
                                             "uncatalogued j"}));
}

// One handler answers both searches with ids 1 to 4. For the NLM part all three kept records rank
// 2, with title lengths 15, 25 and 23. Sorting by length gives the order shown after the
// catalogue's four, for both typed prefixes.
TEST(JournalSuggestions, CatalogueThenNlm) {
  testing::LoopbackServices net;
  net.server.on("/eutils/esearch.fcgi", respond(200, id_list(R"(["1","2","3","4"])")));
  net.server.on("/eutils/esummary.fcgi",
                respond(200, summary_of({{"Nat Genet", "Nature genetics"},
                                         {"Nature", "Nature"},  // the catalogue's Nature: dropped
                                         {"Nat Struct Biol", "Nature structural biology"},
                                         {"Nat Prod Rep", "Natural product reports"}})));
  const auto answer = journal_suggestions("nature", net.services);
  EXPECT_EQ(abbreviations(answer), (std::vector<std::string>{"Nature", "Nat Food", "Nat Aging", "Nat Cancer",
                                                             "Nat Genet", "Nat Prod Rep", "Nat Struct Biol"}));
  EXPECT_EQ(answer[4].fromSite, "nature.com");
  EXPECT_EQ(answer[5].fromSite, std::nullopt);

  // "nat": Nature Genetics is not among the four catalogue rows, so the NLM
  // suggestion is offered with its own title and the catalogue's host.
  const auto nat = journal_suggestions("nat", net.services);
  EXPECT_EQ(abbreviations(nat), (std::vector<std::string>{"Nature", "Nat Med", "Nat Food", "Nat Chem", "Nat Genet",
                                                          "Nat Prod Rep", "Nat Struct Biol"}));
  EXPECT_EQ(nat[4], (JournalSuggestion{"Nat Genet", "Nature genetics", "nature.com"}));
}

// With every request answered 503, both searches fail, no summary is asked for, and the catalogue
// matches still come back with their hosts.
TEST(JournalSuggestions, CatalogueEvenWhenTheNetworkFails) {
  testing::LoopbackServices net;
  net.server.otherwise(respond(503, ""));
  const auto answer = journal_suggestions("lancet", net.services);
  EXPECT_EQ(abbreviations(answer), (std::vector<std::string>{"Lancet", "Lancet Oncol", "Lancet Neurol", "Lancet Microbe"}));
  EXPECT_EQ(answer[0], (JournalSuggestion{"Lancet", "The Lancet", "thelancet.com"}));
  EXPECT_EQ(net.server.requests().size(), 2u);  // two searches, no summary
}

// Quotes inside strings are escaped, an absent site is written as null, and an empty list is
// written as "[]".
TEST(JournalSerialise, Forms) {
  std::string out;
  serialise_journal_suggestion(out, {"Lancet", "The \"Lancet\"", "thelancet.com"});
  EXPECT_EQ(out, R"({"abbreviation":"Lancet","title":"The \"Lancet\"","fromSite":"thelancet.com"})");
  EXPECT_EQ(serialise_journal_suggestions({}), "[]");
  EXPECT_EQ(serialise_journal_suggestions({{"A", "B", std::nullopt}, {"C", "D", "e.org"}}),
            R"([{"abbreviation":"A","title":"B","fromSite":null},{"abbreviation":"C","title":"D","fromSite":"e.org"}])");

  // Cleared so that the next comparison sees only the feed's JSON.
  out.clear();
  serialise_journal_feed(out, {"The Lancet", "thelancet.com"});
  EXPECT_EQ(out, R"({"title":"The Lancet","host":"thelancet.com"})");
}

// journal_feed_of finds a row by its full title in any case or by an abbreviation, and gives
// nothing for a name outside the catalogue.
TEST(JournalFeedOf, CatalogueOnly) {
  EXPECT_EQ(journal_feed_of("the lancet"), (JournalFeed{"The Lancet", "thelancet.com"}));
  EXPECT_EQ(journal_feed_of("Nat Genet"), (JournalFeed{"Nature Genetics", "nature.com"}));
  EXPECT_EQ(journal_feed_of("Journal of Nothing"), std::nullopt);
}

}  // namespace
}  // namespace tavlo::research
