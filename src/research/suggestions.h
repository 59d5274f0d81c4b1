#pragma once
// Journal suggestions while the reader types a journal's name: first
// journals of the built-in catalogue, which can be read from their own
// sites, then journals of the NLM Catalog, ranked by how closely they match.

#include <compare>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/writer.h"
#include "net/services.h"
#include "research/catalogue.h"

namespace tavlo::research {

// One suggestion. `abbreviation` is the PubMed abbreviation the window puts
// into the journal field; `fromSite` is the host the journal would be read
// from, absent when it is not catalogued.
struct JournalSuggestion {
  std::string abbreviation;
  std::string title;
  std::optional<std::string> fromSite;

  friend bool operator==(const JournalSuggestion&, const JournalSuggestion&) = default;
};

// A catalogued journal's feed as the window describes it.
struct JournalFeed {
  std::string title;
  std::string host;

  friend bool operator==(const JournalFeed&, const JournalFeed&) = default;
};

// One NLM Catalog summary record: both texts trimmed and never empty.
struct NlmSuggestion {
  std::string abbreviation;
  std::string title;

  friend bool operator==(const NlmSuggestion&, const NlmSuggestion&) = default;
};

// A catalogue row and the normalised alias by which it matched.
struct SiteMatch {
  std::string key;
  const JournalEntry* row = nullptr;
};

// Sort key of an NLM suggestion: rank 0 (abbreviation or title is the typed
// text), 1 (title is "the " and the typed text) or 2, then the title's length
// in bytes.
struct MatchRank {
  int rank = 2;
  size_t title_length = 0;

  friend auto operator<=>(const MatchRank&, const MatchRank&) = default;
};

inline constexpr size_t kSuggestionLimit = 8;
inline constexpr size_t kCatalogueSuggestionLimit = 4;

// At most eight suggestions for a prefix. Never fails: what the network
// cannot give is left out, the catalogue part comes regardless.
std::vector<JournalSuggestion> journal_suggestions(std::string_view prefix,
                                                   const net::Services& services = net::default_services());

// The catalogue part alone, as suggestions: no request is made.
std::vector<JournalSuggestion> catalogue_suggestions(std::string_view prefix);

// The catalogue part: at most four rows one of whose aliases begins with the
// normalised prefix `np` (none when it has fewer than two characters); exact
// keys first, then shorter keys, ties in table order.
std::vector<SiteMatch> catalogue_matches(std::string_view np);
std::optional<SiteMatch> match_catalogue_entry(std::string_view np, const JournalEntry& row);

// The NLM part: up to eight journals, best first. Makes no request for a
// trimmed prefix of fewer than two characters.
std::vector<NlmSuggestion> search_nlm_catalog(std::string_view prefix,
                                              const net::Services& services = net::default_services());

// The two search terms for a trimmed prefix: as a title abbreviation, then as
// the start of a title, both limited to currently indexed journals.
std::vector<std::string> nlm_search_terms(std::string_view trimmed_prefix);
std::string nlm_search_address(std::string_view term, const base::ServiceEndpoints& endpoints);
std::string nlm_summary_address(const std::vector<std::string>& ids, const base::ServiceEndpoints& endpoints);

// One record of the summary's "result" object (its JSON text). `read` holds
// the lower-cased abbreviations read so far in this call; a repeated one
// gives none.
std::optional<NlmSuggestion> read_nlm_summary(std::string_view result, std::string_view uid,
                                              std::vector<std::string>& read);

// `lq` is the trimmed prefix in lower case.
MatchRank journal_match_rank(std::string_view lq, const NlmSuggestion& suggestion);

// True, and the suggestion's key recorded, when no suggestion with the same
// key was given: a catalogued journal is keyed by its feed address, any other
// by its normalised abbreviation.
bool mark_suggestion_seen(std::vector<std::string>& given, const JournalSuggestion& suggestion);

// The catalogue matches, then the NLM suggestions, each key once, at most eight.
std::vector<JournalSuggestion> merge_suggestions(const std::vector<SiteMatch>& catalogue,
                                                 const std::vector<NlmSuggestion>& nlm);

// The feed of a catalogued journal, or none when the catalogue does not know the name.
std::optional<JournalFeed> journal_feed_of(std::string_view name);

// JSON forms: {"abbreviation","title","fromSite"} (fromSite a string or null)
// and {"title","host"}; the Writer forms write the next value of the
// Writer's document, the buffer forms append one compact text.
void serialise_journal_suggestion(json::Writer& w, const JournalSuggestion& suggestion);
void serialise_journal_suggestion(std::string& out, const JournalSuggestion& suggestion);
void serialise_journal_feed(json::Writer& w, const JournalFeed& feed);
void serialise_journal_feed(std::string& out, const JournalFeed& feed);
// The answer of the suggestions command: a compact array, "[]" when empty.
std::string serialise_journal_suggestions(const std::vector<JournalSuggestion>& suggestions);

}  // namespace tavlo::research
