#pragma once
// The refresh command: every active source fetched again, at most six at
// once in list order (a new fetch starts as soon as one ends), each result
// stored as it arrives with the source's last error; then the purge of old
// read articles.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "lib/answers.h"
#include "net/services.h"
#include "store/store.h"

namespace tavlo::app {

inline constexpr size_t kRefreshWidth = 6;

// The number of articles the sources delivered (stored ones counted too), or
// the database error text. Takes the Store only for the reads and for each
// result's writes, never while a source is fetched.
//
// An article that several sources deliver in one refresh is stored from them
// in list order as far as their answers allow: a copy that arrives after the
// copy of a source later in the list has been stored is left out, so the
// texts a refresh replaces (title, summary, citation count, icon, a given
// author) are those of the source latest in the list, whichever answered first.
//
// While it runs, the window can follow it: the `snapshot` command with a
// revision answers what was stored since, and how far the refresh is.
base::Result<uint64_t> refresh(store::Store& store, const net::Services& services);

inline constexpr std::string_view kNotARevisionText = "`since` is not a revision";

// The `snapshot` command: without `since`, the whole snapshot, with the log
// of changes started before it is read; with it, what changed since that
// revision (store/revisions.h), a decimal text, or since the refresh under
// way or last begun when it is empty.
base::Result<Json> snapshot_or_news(const std::optional<std::string>& since, store::Store& store);

}  // namespace tavlo::app
