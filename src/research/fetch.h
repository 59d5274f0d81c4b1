#pragma once
// Fetching subscriptions of any kind, a run of them in parallel, and storing
// what one subscription delivered.

#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "base/result.h"
#include "net/services.h"
#include "research/topic.h"
#include "store/database.h"
#include "store/records.h"

namespace tavlo::research {

// What one fetch thread gives back: its own copy of the Source and either
// the Source's Items (in the fetcher's order) or the error text.
struct FetchedSource {
  store::Source source;
  base::Result<std::vector<store::Item>> result;
};

// A topic's papers, asked of arXiv (repository exactly "arxiv", no journal)
// or of PubMed; `address` becomes each Item's sourceAddress.
base::Result<std::vector<store::Item>> fetch_topic(const Topic& topic, std::string_view address,
                                                   const net::Services& services = net::default_services());

// One subscription's Items, or the error text. A topic source ("paper") is
// asked of arXiv (repository exactly "arxiv", no journal) or of PubMed; any
// other kind is read as a web feed. Blocks on the network; never takes the Store.
base::Result<std::vector<store::Item>> fetch_source(const store::Source& source,
                                                    const net::Services& services = net::default_services());

// The body of one fetch thread.
FetchedSource fetch_source_task(const store::Source& source, const net::Services& services = net::default_services());

// Starts one thread running `body`; may throw std::system_error when the
// system refuses (tests replace it to play that refusal).
using ThreadStarter = std::function<std::thread(std::function<void()> body)>;
std::thread start_default_thread(std::function<void()> body);

// Fetches a run of Sources at once, one thread each, and answers their
// results in run order, leaving out a Source whose fetch ended abnormally.
// Returns only when every thread it started has ended. Fails as a whole when
// a thread cannot be started (after joining those already started).
base::Result<std::vector<FetchedSource>> fetch_chunk(const std::vector<store::Source>& sources,
                                                     const net::Services& services = net::default_services(),
                                                     const ThreadStarter& start_thread = start_default_thread);

// Takes one result of fetch_rolling: the Source's place in the run and what
// its fetch gave. A failure stops the run.
using DeliverFetched = std::function<base::Status(size_t index, FetchedSource fetched)>;

// Fetches the Sources with at most `width` fetches running at once, one
// thread each, started in run order: the next starts as soon as one ends, so
// a slow Source holds only its own place. Each result goes to `deliver` on
// the calling thread as it arrives, while the other fetches go on; a Source
// whose fetch ended abnormally delivers nothing. The fetch that takes a
// freed place starts before the result that freed it is handed over. When
// `deliver` fails, or the system refuses a thread ("a fetch thread could not
// be started: ..."), no further fetch starts, the running ones are waited
// for and their results dropped, and that failure is answered. Returns only
// when every thread it started has ended.
base::Status fetch_rolling(const std::vector<store::Source>& sources, size_t width, const DeliverFetched& deliver,
                           const net::Services& services = net::default_services(),
                           const ThreadStarter& start_thread = start_default_thread);

// The favicon shown for a web source's articles: from its site address, or
// its address when it has none; none unless that is an http(s) URL with a host.
std::optional<std::string> source_icon_url(const store::Source& source);

// Stamps each Item with the Source (address, title, icon, paper flag, the
// catalogue journal when the Item names none) and stores it with upsert_item,
// in order. The caller holds the Store's lock for the whole call. A refusal
// stops at once with "the database refused: {message}"; earlier Items stay stored.
base::Status store_items(store::Connection& db, const store::Source& source, std::vector<store::Item> items);

}  // namespace tavlo::research
