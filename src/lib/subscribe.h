#pragma once
// Subscribing: a web site through the feed behind a typed address, a journal
// or research topic, and moving a journal-only topic to the journal's own
// feed. Every request is made before the Store is taken; the Store is then
// held once, across the statements.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "net/services.h"
#include "research/suggestions.h"
#include "research/topic.h"
#include "store/records.h"
#include "store/store.h"

namespace tavlo::app {

inline constexpr std::string_view kFeedAccept = "application/rss+xml, application/atom+xml, text/html;q=0.8";
inline constexpr std::string_view kNotAWebAddressText = "that does not look like a web address";
inline constexpr std::string_view kNoFeedFoundText = "no feed was found at that address";
inline constexpr std::string_view kNothingToFollowText = "give a journal, some keywords, or both";
inline constexpr std::string_view kUnknownRepositoryText = "that repository is not known";
inline constexpr std::string_view kNoJournalFeedText = "this feed has no journal feed to move to";
inline constexpr std::string_view kAddCancelledText = "the add was cancelled";

// How long one addition may take, all its requests together, and how long a
// candidate may keep silent before the next one is tried beside it.
struct AddLimits {
  std::chrono::milliseconds deadline{60000};
  std::chrono::milliseconds stagger{3000};
};

// Subscribes to the feed found behind the typed text (the feed itself, a
// feed the page announces, or a usual feed path of the site) and stores its
// current articles. Answers the feed's title.
//
// The whole addition ends by its deadline. The candidates are tried in
// order, the next one started beside any that has kept silent for the
// stagger; the first in order that gives a feed wins, and one that is still
// on its way at the deadline loses to a later one that gave a feed.
//
// A blank input, besides failing, cancels every addition under way: each
// ends at once with kAddCancelledText and stores nothing, unless it was
// already storing. The window cancels an add that way, since the commands
// it may call are fixed.
base::Result<std::string> add_source(const std::string& input, store::Store& store,
                                     const net::Services& services);
// The same within other limits (tests shorten them).
base::Result<std::string> add_source_within(const std::string& input, store::Store& store,
                                            const net::Services& services, const AddLimits& limits);

// The journal's own feed as the window names it (display name and site
// host), or none when the catalogue does not know the name. No lock, no request.
std::optional<research::JournalFeed> journal_feed(const std::string& name);

// The web source of a catalogued journal followed on its own (no keywords),
// or none. No lock, no request.
std::optional<store::Source> journal_feed_source(const research::Topic& topic);

// Subscribes to a journal, keywords or both: a catalogued journal alone is
// read from its own feed, anything else becomes a topic source answered by
// PubMed or arXiv. Answers the new source's title.
base::Result<std::string> add_topic(const std::string& keywords, const std::string& journal,
                                    const std::string& repository, store::Store& store,
                                    const net::Services& services);

// Replaces a journal-only topic source by the journal's own feed. Answers the
// address of that feed.
base::Result<std::string> switch_to_journal_feed(const std::string& address, store::Store& store,
                                                 const net::Services& services);

}  // namespace tavlo::app
