#pragma once
// Building the Snapshot that the window draws.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "store/database.h"
#include "store/records.h"

namespace tavlo::store {

// The lastSync setting as a time: an optional "+" or "-", then ASCII digits
// only, within the signed 64-bit range; anything else gives none.
std::optional<int64_t> parse_last_sync(std::string_view text);

// All the reads of the snapshot, in the record's order: live sources, listed
// items, saved items, live lists, then the two settings. The caller holds the
// Store's lock across the call. The first failing read's error is returned.
base::Result<Snapshot> load_snapshot(Connection& db);

// The same reads, in the same order, written as the snapshot's compact JSON
// (serialise_snapshot's bytes) while they run: the articles go from their
// rows straight into the text, no record is built for them. A failing read
// gives its error and nothing of what was written.
base::Result<std::string> snapshot_json(Connection& db);

}  // namespace tavlo::store
