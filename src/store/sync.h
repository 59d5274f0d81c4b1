#pragma once
// The shared library file and the sync engine: one exchange reads
// "tavlo-library.json" in the chosen folder, merges every remote record that
// is missing here or strictly newer into the database, and writes the merged
// library back through "tavlo-library.json.tmp" and a rename. Only regular
// files are read or written there. One exchange with a folder runs at a
// time, across the processes of the machine (an advisory lock on the
// folder); the folder holds a whole library at every moment of one, and
// nothing is written when the folder or the shared file is no longer the one
// that was read.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "store/database.h"
#include "store/records.h"
#include "store/store.h"

namespace tavlo::store {

inline constexpr std::string_view kSharedFileName = "tavlo-library.json";
inline constexpr std::string_view kSharedTempName = "tavlo-library.json.tmp";
// The newest file format this edition reads (and the one it writes).
inline constexpr uint32_t kLibraryVersion = 2;
// How long an exchange waits for another program's exchange with the same
// folder, and the text of the sync that waited in vain.
inline constexpr int64_t kFolderWaitMs = 30'000;
inline constexpr std::string_view kFolderBusyText = "another program is syncing with the shared folder";

// One sync with the folder, on a connection that the caller holds alone.
base::Result<SyncReport> sync_with_folder(Connection& db, const std::string& folder);
// The same, taking the Store only for short steps: the shared file is read,
// parsed and written without it, the remote records are merged in batches,
// each under a hold of its own and in one transaction, and a command that
// waits for the Store goes before the next batch; the library written back is read on a connection of its
// own. A change that a command makes meanwhile is never overwritten by an
// older remote record; it is in the file written back or waits for the next sync.
base::Result<SyncReport> sync_with_folder(Store& store, const std::string& folder);

// The shared file's text: the Library in the pretty layout, no final line
// break. Nothing in a Library fails to be written (a byte that is not UTF-8
// is written as U+FFFD).
std::string serialise_library(const Library& library);

// The first list named `name` (byte for byte), taken out of `lists`.
std::optional<ReadingList> take_list_named(std::vector<ReadingList> lists, std::string_view name);

// Writes `bytes` over the regular file at `path` (created when missing) and
// flushes it, for when the rename fails. The file is never truncated first,
// and until it is whole its first byte begins no JSON value. Does not follow
// a symbolic link at `path`.
base::Status write_file_directly(const std::string& path, std::string_view bytes);

namespace detail {
// The rename step, replaceable so that tests can make it fail.
using RenameFn = int (*)(const char* from, const char* to);
void set_rename_for_tests(RenameFn fn);  // nullptr restores the real one
// Called before each step of write_file_directly (0 to 2) and once it is
// whole (3), so that tests can kill the process there.
using DirectWriteHook = void (*)(int step);
void set_direct_write_hook_for_tests(DirectWriteHook hook);
// The moments of an exchange at which tests may act (kill the process, run a
// command), in the order they come; none of them is inside a hold of the Store.
enum class SyncStep {
  file_read,        // the shared file is read and parsed, nothing merged yet
  record_merged,    // for each remote record, once the batch that merged it is stored
  merged,           // every remote record is merged
  repairing,        // a shared file cut short is about to be put back from the temporary file
  repaired,         // the shared file holds that library again
  temp_opened,      // the temporary file is emptied, nothing written yet
  temp_half,        // half of the new text is in the temporary file
  temp_written,     // the temporary file holds the new text, flushed
  renamed,          // the temporary file has taken the shared file's place
  written_directly, // the rename failed and the shared file holds the new text
  done,
};
using StepHook = void (*)(SyncStep step);
void set_step_hook_for_tests(StepHook hook);
// The records of one batch of the merge, at most (0 restores the default).
void set_merge_batch_for_tests(size_t records);
// How long an exchange waits for the folder's lock (a negative value
// restores kFolderWaitMs).
void set_folder_wait_for_tests(int64_t ms);
}  // namespace detail

}  // namespace tavlo::store
