#pragma once
// What changed in the library since a revision, for a window that holds a
// snapshot and lays the changes over it instead of reading the whole
// library again. The log lives in the connection only (temporary tables
// and triggers): nothing of it reaches the database file or the shared
// library file, and it starts when it is first asked for.

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"
#include "store/database.h"

namespace tavlo::store {

// Starts the log on this connection, if it has not started yet, and answers
// the revision now: every later change of an article, a source, a list or a
// setting has a higher one. A revision is the change's time in milliseconds
// since the epoch, or one more than the one before when the clock gives no
// more: what changed after a moment is what has a revision above it. The
// caller holds the Store's lock.
base::Result<int64_t> track_changes(Connection& db);

// The refresh under way, kept with the log: it begins at the revision then,
// with the number of its sources; each source it has done counts one.
base::Status begin_refresh_log(Connection& db, int64_t total);
base::Status count_refreshed(Connection& db);
base::Status end_refresh_log(Connection& db);

// The changes since `since`, as compact JSON:
//   {"revision":N,"items":[...],"gone":[...],"sources":[...]|null,
//    "lists":[...]|null,"syncFolder":...,"lastSync":...,
//    "refresh":{"since":N,"done":N,"total":N,"running":bool}|null}
// items: the articles changed since then that the snapshot lists, written
// as the snapshot writes them, in its order; gone: the guids of the others
// changed since then (marked deleted or removed); sources and lists: all of
// them, as the snapshot has them, when any changed, else null; refresh: the
// last refresh begun on this connection, or null. With no `since`, the
// changes since that refresh began (none when there was none). Starts the
// log when it has not started: then nothing is known to have changed. The
// caller holds the Store's lock.
base::Result<std::string> changes_json(Connection& db, std::optional<int64_t> since);

}  // namespace tavlo::store
