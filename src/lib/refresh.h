#pragma once
// The refresh command: every active source fetched again, in chunks of at
// most six running side by side, its articles stored and its last error
// recorded; then the purge of old read articles.

#include <cstddef>
#include <cstdint>

#include "base/result.h"
#include "research/services.h"
#include "store/store.h"

namespace tavlo::app {

inline constexpr size_t kRefreshChunk = 6;

// The number of articles the sources delivered (stored ones counted too), or
// the database error text. Takes the Store only between the fetches.
base::Result<uint64_t> refresh(store::Store& store, const research::Services& services);

}  // namespace tavlo::app
