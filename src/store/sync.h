#pragma once
// The shared library file and the sync engine: one exchange reads
// "tavlo-library.json" in the chosen folder, merges every remote record that
// is missing here or strictly newer into the database, and writes the merged
// library back through "tavlo-library.json.tmp" and a rename. Only regular
// files are read or written there.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "store/database.h"
#include "store/records.h"

namespace tavlo::store {

inline constexpr std::string_view kSharedFileName = "tavlo-library.json";
inline constexpr std::string_view kSharedTempName = "tavlo-library.json.tmp";
// The newest file format this edition reads (and the one it writes).
inline constexpr uint32_t kLibraryVersion = 2;

// One sync with the folder. The caller holds the Store for the whole call.
base::Result<SyncReport> sync_with_folder(Connection& db, const std::string& folder);

// The shared file's text: the Library in the pretty layout, no final line break.
base::Result<std::string> serialise_library(const Library& library);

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
}  // namespace detail

}  // namespace tavlo::store
