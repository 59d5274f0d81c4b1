#pragma once
// Where the program keeps its files on Linux: $XDG_DATA_HOME (by default
// ~/.local/share) joined with the application identifier.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tavlo::app {

inline constexpr std::string_view kAppIdentifier = "io.moravent.tavlo.desktop";
inline constexpr std::string_view kDatabaseFileName = "tavlo.db";

// The user's data folder from the two environment values (absent when unset).
// An empty or relative XDG_DATA_HOME is ignored, as the base-directory rules
// say; without a usable HOME there is no folder.
base::Result<std::filesystem::path> user_data_folder(const std::optional<std::string>& xdg_data_home,
                                                     const std::optional<std::string>& home);

// The application data folder of this process: the user's data folder joined
// with the identifier.
base::Result<std::filesystem::path> app_data_folder();

// The database file inside `app_folder`.
inline std::filesystem::path database_path(const std::filesystem::path& app_folder) {
  return app_folder / std::string(kDatabaseFileName);
}

}  // namespace tavlo::app
