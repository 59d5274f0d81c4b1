/*
 * Stores the chosen shared folder as the syncFolder setting and runs one exchange with it, then
 * records lastSync. The Store's mutex is held only around each setting read or write, never across
 * the exchange itself, which takes the Store in its own steps.
 */
#include "lib/sync.h"

#include "base/clock.h"
#include "base/decimal.h"
#include "lib/library.h"
#include "store/sources.h"
#include "store/sync.h"

namespace tavlo::app {

using base::Error;
using base::Result;
using base::Status;

Status set_sync_folder(const std::string& folder, store::Store& store) {
  std::lock_guard lock(store.mutex);
  auto written = store::write_setting(store.db, "syncFolder", folder);
  if (!written) return Error{database_error_text(written.error())};
  return Status();
}

Result<store::SyncReport> sync_now(store::Store& store) {
  std::optional<std::string> folder;
  {
    std::lock_guard lock(store.mutex);
    folder = store::read_setting(store.db, "syncFolder");
  }
  // An unset or empty setting fails here, before any file work.
  if (!folder || folder->empty()) return Error{kNoSyncFolderText};

  // The exchange takes the Store only in short steps of its own.
  auto report = store::sync_with_folder(store, *folder);
  if (!report) return Error{report.error()};

  std::lock_guard lock(store.mutex);
  // Written only after a successful exchange, as the current time in decimal milliseconds.
  auto written = store::write_setting(store.db, "lastSync", base::decimal(base::now_ms()));
  if (!written) return Error{database_error_text(written.error())};
  return std::move(*report);
}

}  // namespace tavlo::app
