#pragma once
// The statements on `sources`, `lists`, `list_items` and `settings`, and the
// purge of old articles. The caller holds the Store's lock across each call.
// Errors carry the engine's message, or for a bad row a text naming the column.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "store/database.h"
#include "store/records.h"

namespace tavlo::store {

// The stamp that a change gives a record stamped `stored`: now, or one more
// than `stored` when that is not less (the largest value stays).
constexpr int64_t later_stamp(int64_t now, int64_t stored) {
  return stored < now ? now : stored < std::numeric_limits<int64_t>::max() ? stored + 1 : stored;
}

// Every source, deleted ones included, in the order of first insertion.
base::Result<std::vector<Source>> load_all_sources(Connection& db);
// The live sources (muted ones included) by title, ASCII case ignored.
base::Result<std::vector<Source>> load_active_sources(Connection& db);
// The same sources in the same order, each with its last_error (for the window).
base::Result<std::vector<std::pair<Source, std::optional<std::string>>>> load_active_sources_with_errors(
    Connection& db);
// Inserts the source, or gives its row every incoming value (last_error stays).
base::Status upsert_source(Connection& db, const Source& source);
// A remote source, written only when its address is not stored or its
// updatedAt is strictly greater than the stored one, in one statement; a
// column whose key is not in `keys` keeps its stored value. Says whether it wrote.
base::Result<bool> merge_source_if_newer(Connection& db, const Source& source, GivenKeys keys);
// Records a failed fetch's text, or clears it (none) after a good one.
base::Status set_source_error(Connection& db, const std::string& address, const std::optional<std::string>& error);
// Marks the source deleted and removes its unsaved articles, in one transaction.
base::Status soft_delete_source(Connection& db, const std::string& address);

// Every list with its members, deleted ones included, in order of creation.
base::Result<std::vector<ReadingList>> load_all_lists(Connection& db);
// The live lists with their members, oldest first.
base::Result<std::vector<ReadingList>> load_active_lists(Connection& db);
// Writes the list row and replaces its memberships with the record's items,
// in one transaction.
base::Status upsert_list(Connection& db, const ReadingList& list);
// A remote list, on the same terms: its row by one conditional statement;
// when it wins, its members replace the stored ones (a record without
// `items` keeps them), and a list left deleted has none. Says whether it wrote.
base::Result<bool> merge_list_if_newer(Connection& db, const ReadingList& list, GivenKeys keys);
// The two below run in one transaction and say whether the article is
// stored; when it is not, nothing is written.
// Saves the item when unsaved, adds the membership and stamps the list.
base::Result<bool> add_item_to_list(Connection& db, const std::string& name, const std::string& guid);
// Removes the membership and stamps the list; the item stays saved.
base::Result<bool> remove_item_from_list(Connection& db, const std::string& name, const std::string& guid);
// Marks the list deleted and removes its memberships, in one transaction.
// A change stamps a list or source with now, or with its stored updatedAt
// plus one when that is not less.
base::Status soft_delete_list(Connection& db, const std::string& name);

// The setting's value, or none when it is unset or cannot be read: never fails.
std::optional<std::string> read_setting(Connection& db, const std::string& key);
base::Status write_setting(Connection& db, const std::string& key, const std::string& value);

// Empties read, unsaved, unlisted articles published more than 30 days ago,
// then removes unsaved ones emptied more than 400 days ago; one transaction.
base::Status purge_items(Connection& db);

inline constexpr int64_t kPurgeAfterMs = 2'592'000'000;    // 30 days, on the publication time
inline constexpr int64_t kRemoveAfterMs = 34'560'000'000;  // 400 days, on the time of marking

}  // namespace tavlo::store
