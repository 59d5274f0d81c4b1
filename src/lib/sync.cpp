#include "lib/sync.h"


#include "lib/library.h"
#include "store/sources.h"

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

}  // namespace tavlo::app
