/*
 * Opens the database in the application data folder and registers it as the shared Store; any
 * failure returns as an error before anything is registered.
 */
#include "lib/startup.h"

#include "lib/data_folder.h"
#include "store/database.h"

namespace tavlo::app {

base::Result<std::shared_ptr<store::Store>> open_store(const std::filesystem::path& path) {
  auto db = store::open_database(path.string());
  if (!db) return base::Error{db.error()};
  auto s = std::make_shared<store::Store>();
  // The Store gets its database only after opening succeeded.
  s->db = std::move(*db);
  return s;
}

base::Status setup_app(Dispatcher& dispatcher) {
  auto folder = app_data_folder();
  if (!folder) return base::Error{folder.error()};
  auto s = open_store(database_path(*folder));
  if (!s) return base::Error{s.error()};
  dispatcher.manage(std::move(*s));
  return base::Status();
}

}  // namespace tavlo::app
