#pragma once
// The setup hook's work: open "tavlo.db" in the application data folder and
// register it as the Store.

#include <filesystem>
#include <memory>

#include "base/result.h"
#include "lib/dispatcher.h"
#include "store/store.h"

namespace tavlo::app {

// Opens (creating folder, file and schema when missing) the database at `path`.
base::Result<std::shared_ptr<store::Store>> open_store(const std::filesystem::path& path);

// Resolves the application data folder, opens its "tavlo.db" and registers
// the Store with `dispatcher`. Nothing else: no timer, no thread, no fetch.
base::Status setup_app(Dispatcher& dispatcher);

}  // namespace tavlo::app
