/*
 * Resolves the folder for the program's files from XDG_DATA_HOME, then HOME, and appends the
 * application identifier.
 */
#include "lib/data_folder.h"

#include <cstdlib>

namespace tavlo::app {

namespace {
std::optional<std::string> env(const char* name) {
  // getenv gives null for an unset variable, which becomes absent.
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}
}  // namespace

base::Result<std::filesystem::path> user_data_folder(const std::optional<std::string>& xdg_data_home,
                                                     const std::optional<std::string>& home) {
  if (xdg_data_home && !xdg_data_home->empty()) {
    std::filesystem::path p(*xdg_data_home);
    // A relative value falls through to HOME.
    if (p.is_absolute()) return p;
  }
  if (home && !home->empty()) {
    std::filesystem::path p(*home);
    // HOME=/home/a gives /home/a/.local/share.
    if (p.is_absolute()) return p / ".local" / "share";
  }
  return base::Error{"the user's data folder could not be found: neither XDG_DATA_HOME nor HOME is an absolute path"};
}

base::Result<std::filesystem::path> app_data_folder() {
  auto base_folder = user_data_folder(env("XDG_DATA_HOME"), env("HOME"));
  // The error text is passed on unchanged.
  if (!base_folder) return base::Error{base_folder.error()};
  return *base_folder / std::string(kAppIdentifier);
}

}  // namespace tavlo::app
