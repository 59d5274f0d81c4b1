#pragma once
// The sync commands: choosing the shared folder and one exchange with it.

#include <string>

#include "base/result.h"
#include "store/records.h"
#include "store/store.h"

namespace tavlo::app {

inline constexpr const char* kNoSyncFolderText = "no shared folder has been chosen yet";

// Stores the folder as given: not trimmed, not looked up on disk.
base::Status set_sync_folder(const std::string& folder, store::Store& store);

// One exchange with the shared file in the chosen folder, then lastSync = now.
// An empty folder counts as none chosen, so nothing is ever written into the
// process's working folder.
base::Result<store::SyncReport> sync_now(store::Store& store);

}  // namespace tavlo::app
