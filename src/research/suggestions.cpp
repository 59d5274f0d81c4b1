/*
 * Builds the journal suggestions shown while a name is typed, from two sources. catalogue_matches
 * picks at most four built-in catalogue rows whose normalised aliases begin with the normalised
 * prefix. search_nlm_catalog runs two NLM Catalog searches, pools their ids, fetches one summary
 * for all of them and ranks the readable records. merge_suggestions then lists the catalogue rows
 * first and the NLM records after, drops any whose key mark_suggestion_seen has already recorded,
 * and stops at eight. A network failure at any step only empties the NLM part, so the catalogue
 * part is still returned.
 */
#include "research/suggestions.h"

#include <algorithm>

#include "base/unicode.h"
#include "base/utf8.h"
#include "json/pointer.h"
#include "pubmed/client.h"
#include "pubmed/efetch.h"
#include "url/url.h"

namespace tavlo::research {
namespace {

// Linear search, so the lists keep their first-seen order and need no sorting.
bool contains(const std::vector<std::string>& list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// The string elements of /esearchresult/idlist of one search answer; nothing
// for a failed request, a body that is not JSON or a missing list.
std::vector<std::string> search_ids(std::string_view term, const net::Services& services) {
  std::vector<std::string> ids;
  auto answer = pubmed::ncbi_get(nlm_search_address(term, services.endpoints), "application/json", services);
  if (!answer.ok()) return ids;
  const std::string& body = answer.value();
  if (!json::check_document(body)) return ids;
  auto list = json::find_pointer(body, "/esearchresult/idlist");
  if (!list || json::kind_of(*list) != json::Kind::array) return ids;
  // Non-string elements are skipped one by one rather than failing the whole list.
  for (std::string_view element : json::array_elements(*list))
    if (auto id = json::as_string(element)) ids.push_back(std::move(*id));
  return ids;
}

// Only full stops and spaces, only at the ends.
std::string_view strip_dots_and_spaces(std::string_view s) {
  while (!s.empty() && (s.front() == '.' || s.front() == ' ')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.remove_suffix(1);
  // Example: "the lancet. " becomes "the lancet", while inner dots such as those in "j. am. chem"
  // stay.
  return s;
}

}  // namespace

// Picks the shortest normalised alias of `row` that begins with `np`. Example: with np "nat" and
// aliases whose normalised keys are "nature" and "nat", the key is "nat". An empty np would match
// every alias, since every string starts with an empty one.
std::optional<SiteMatch> match_catalogue_entry(std::string_view np, const JournalEntry& row) {
  std::optional<SiteMatch> best;
  for (std::string_view alias : row.aliases) {
    std::string key = normalise_journal_name(alias);
    if (!key.starts_with(np)) continue;
    // Strictly shorter only: among equally short keys the earliest alias stays.
    if (!best || key.size() < best->key.size()) best = SiteMatch{std::move(key), &row};
  }
  return best;
}

std::vector<SiteMatch> catalogue_matches(std::string_view np) {
  std::vector<SiteMatch> hits;
  // Fewer than two scalars, as counted by count_scalars rather than in bytes, list no row. This
  // covers a single typed letter and the empty prefix that every key would start with.
  if (base::count_scalars(np) < 2) return hits;
  for (const JournalEntry& row : JOURNAL_CATALOGUE)
    if (auto m = match_catalogue_entry(np, row)) hits.push_back(std::move(*m));
  // The sort key is (key differs from np, key length), and false sorts before true, so exact keys
  // come first and shorter keys next. Example with np "lancet": keys "lancet", "lancetonc" and
  // "lancetneurol" sort as (false,6), (true,9), (true,12).
  std::stable_sort(hits.begin(), hits.end(), [np](const SiteMatch& a, const SiteMatch& b) {
    const std::pair<bool, size_t> ka{a.key != np, a.key.size()};
    const std::pair<bool, size_t> kb{b.key != np, b.key.size()};
    return ka < kb;
  });
  // The cut comes after sorting, so the four best matches survive rather than the first four rows
  // of the table.
  if (hits.size() > kCatalogueSuggestionLimit) hits.resize(kCatalogueSuggestionLimit);
  return hits;
}

// Example: when cleaning leaves "nat med", the terms are "\"nat med\"[ta] AND currentlyindexed"
// and "nat med*[title] AND currentlyindexed".
std::vector<std::string> nlm_search_terms(std::string_view trimmed_prefix) {
  std::string t = pubmed::clean_pubmed_term(trimmed_prefix);
  // Stars are removed from the typed text, so the only wildcard is the trailing star of the title
  // term.
  std::erase(t, '*');
  return {"\"" + t + "\"[ta] AND currentlyindexed", t + "*[title] AND currentlyindexed"};
}

std::string nlm_search_address(std::string_view term, const base::ServiceEndpoints& endpoints) {
  // Each search asks for at most twenty ids, returned as JSON.
  return pubmed::eutils_address(endpoints, "esearch.fcgi?db=nlmcatalog&term=", term, "&retmax=20&retmode=json");
}

std::string nlm_summary_address(const std::vector<std::string>& ids, const base::ServiceEndpoints& endpoints) {
  // All ids go into one esummary request, joined by pubmed::join_ids, so the summary is a single
  // gated call however many hits there are.
  return pubmed::eutils_address(endpoints, "esummary.fcgi?db=nlmcatalog&id=", pubmed::join_ids(ids), "&retmode=json");
}

std::optional<NlmSuggestion> read_nlm_summary(std::string_view result, std::string_view uid,
                                              std::vector<std::string>& read) {
  // The record is the member of `result` named by the uid. A missing record, or one without a
  // non-blank medlineta, gives none and records nothing in `read`.
  auto rec = json::find_member(result, uid);
  if (!rec) return std::nullopt;
  std::string abbreviation;
  if (auto ta = json::find_member(*rec, "medlineta"))
    abbreviation = std::string(base::trim(json::as_string(*ta).value_or(std::string())));
  if (abbreviation.empty()) return std::nullopt;
  // The abbreviation is lower-cased only for the duplicate check; the suggestion keeps its own
  // case.
  std::string lower = base::to_lower(abbreviation);
  if (contains(read, lower)) return std::nullopt;
  read.push_back(std::move(lower));

  std::string title;
  if (auto t = json::find_pointer(*rec, "/titlemainlist/0/title"))
    title = std::string(base::trim(json::as_string(*t).value_or(std::string())));
  // A missing or blank first main title falls back to the abbreviation, which keeps both texts
  // non-empty.
  if (title.empty()) title = abbreviation;
  return NlmSuggestion{std::move(abbreviation), std::move(title)};
}

// Rank 0 when lq equals the lower-cased abbreviation or the lower-cased title with its end dots
// and spaces stripped. Rank 1 when that stripped title is "the " followed by lq. Otherwise rank 2.
// The length is the byte count of the untouched title. Example: lq "lancet", abbreviation "Lancet
// Oncol" and title "The Lancet." give rank 1 with length 11.
MatchRank journal_match_rank(std::string_view lq, const NlmSuggestion& suggestion) {
  const std::string la = base::to_lower(suggestion.abbreviation);
  const std::string lower_title = base::to_lower(suggestion.title);
  const std::string_view lt = strip_dots_and_spaces(lower_title);
  int rank = 2;
  if (la == lq || lt == lq)
    rank = 0;
  else if (lt.starts_with("the ") && lt.substr(4) == lq)
    rank = 1;
  return MatchRank{rank, suggestion.title.size()};
}

std::vector<NlmSuggestion> search_nlm_catalog(std::string_view prefix, const net::Services& services) {
  // The prefix is trimmed before counting, so "  a " counts as one character and makes no request.
  const std::string_view q = base::trim(prefix);
  if (base::count_scalars(q) < 2) return {};

  std::vector<std::string> ids;
  // Ids from the abbreviation term come first, and a repeat from the title term is dropped, so the
  // pooled list keeps first-seen order. That order is the order in which the uids are asked for.
  for (const std::string& term : nlm_search_terms(q))
    for (std::string& id : search_ids(term, services))
      if (!contains(ids, id)) ids.push_back(std::move(id));
  if (ids.empty()) return {};

  // If the summary request fails, or the body lacks result.uids as an array, there are no NLM
  // suggestions at all, even though ids were found.
  auto answer = pubmed::ncbi_get(nlm_summary_address(ids, services.endpoints), "application/json", services);
  if (!answer.ok()) return {};
  const std::string& body = answer.value();
  if (!json::check_document(body)) return {};
  auto result = json::find_member(body, "result");
  if (!result) return {};
  auto uids = json::find_member(*result, "uids");
  if (!uids || json::kind_of(*uids) != json::Kind::array) return {};

  std::vector<NlmSuggestion> out;
  std::vector<std::string> read;
  // Walks the uids in the answer's order; each suggestion keeps that position until ranking.
  for (std::string_view element : json::array_elements(*uids)) {
    auto uid = json::as_string(element);
    if (!uid) continue;
    if (auto s = read_nlm_summary(*result, *uid, read)) out.push_back(std::move(*s));
  }

  const std::string lq = base::to_lower(q);
  std::vector<std::pair<MatchRank, NlmSuggestion>> ranked;
  ranked.reserve(out.size());
  for (NlmSuggestion& s : out) {
    MatchRank rank = journal_match_rank(lq, s);
    ranked.emplace_back(rank, std::move(s));
  }
  // MatchRank's defaulted comparison orders by rank first, then by title_length. The stable sort
  // keeps uid order among full ties.
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  out.clear();
  for (auto& [rank, s] : ranked) {
    // Only the first eight after ranking are kept; the rest were fetched and then dropped.
    if (out.size() == kSuggestionLimit) break;
    out.push_back(std::move(s));
  }
  return out;
}

bool mark_suggestion_seen(std::vector<std::string>& given, const JournalSuggestion& suggestion) {
  const JournalEntry* row = find_journal(suggestion.abbreviation);
  // Keying a catalogued journal by its feed address lets a catalogue row and an NLM record of the
  // same journal collapse into one suggestion; the first one offered wins.
  std::string key = row ? std::string(row->feed_url) : normalise_journal_name(suggestion.abbreviation);
  if (contains(given, key)) return false;
  given.push_back(std::move(key));
  return true;
}

std::vector<JournalSuggestion> merge_suggestions(const std::vector<SiteMatch>& catalogue,
                                                 const std::vector<NlmSuggestion>& nlm) {
  std::vector<JournalSuggestion> answer;
  std::vector<std::string> given;
  // The size check comes first, so once eight are given no further key is recorded.
  auto offer = [&](JournalSuggestion s) {
    if (answer.size() < kSuggestionLimit && mark_suggestion_seen(given, s)) answer.push_back(std::move(s));
  };
  for (const SiteMatch& m : catalogue)
    offer({std::string(m.row->aliases.front()), std::string(m.row->name),
           std::string(journal_site_host(*m.row))});
  for (const NlmSuggestion& s : nlm) {
    // Stops early once the list is full; offer would refuse any further suggestion anyway.
    if (answer.size() == kSuggestionLimit) break;
    std::optional<std::string> host;
    // An NLM journal that the catalogue knows by this abbreviation gets its site host. If that row
    // was already given as a catalogue match, mark_suggestion_seen drops this suggestion.
    if (const JournalEntry* row = find_journal(s.abbreviation))
      host = std::string(journal_site_host(*row));
    offer({s.abbreviation, s.title, std::move(host)});
  }
  return answer;
}

std::vector<JournalSuggestion> journal_suggestions(std::string_view prefix, const net::Services& services) {
  // The NLM part is fetched first and may wait on the network, yet its results still come after
  // the catalogue rows in the merge.
  const std::vector<NlmSuggestion> nlm = search_nlm_catalog(prefix, services);
  const std::vector<SiteMatch> catalogue = catalogue_matches(normalise_journal_name(prefix));
  return merge_suggestions(catalogue, nlm);
}

std::vector<JournalSuggestion> catalogue_suggestions(std::string_view prefix) {
  // The same merge with an empty NLM list, so it yields at most the four catalogue rows.
  return merge_suggestions(catalogue_matches(research::normalise_journal_name(prefix)), {});
}

std::optional<JournalFeed> journal_feed_of(std::string_view name) {
  const JournalEntry* row = find_journal(name);
  if (!row) return std::nullopt;
  // The feed is described by the row's name and its site host.
  return JournalFeed{std::string(row->name), std::string(journal_site_host(*row))};
}

void serialise_journal_suggestion(json::Writer& w, const JournalSuggestion& suggestion) {
  w.begin_object();
  w.member("abbreviation", suggestion.abbreviation);
  w.member("title", suggestion.title);
  w.member("fromSite", suggestion.fromSite);
  w.end_object();
}

void serialise_journal_suggestion(std::string& out, const JournalSuggestion& suggestion) {
  // The Writer appends to `out`, so any text already in the buffer stays in front.
  json::Writer w(out);
  serialise_journal_suggestion(w, suggestion);
}

void serialise_journal_feed(json::Writer& w, const JournalFeed& feed) {
  w.begin_object();
  w.member("title", feed.title);
  w.member("host", feed.host);
  w.end_object();
}

void serialise_journal_feed(std::string& out, const JournalFeed& feed) {
  json::Writer w(out);
  serialise_journal_feed(w, feed);
}

// Each suggestion is written as one array element through the Writer form; an empty list gives
// just the two brackets.
std::string serialise_journal_suggestions(const std::vector<JournalSuggestion>& suggestions) {
  std::string out;
  json::Writer w(out);
  w.begin_array();
  for (const JournalSuggestion& s : suggestions) serialise_journal_suggestion(w, s);
  w.end_array();
  return out;
}

}  // namespace tavlo::research
