/*
 * Checks how user_data_folder picks the data folder from an XDG value and a home value, and how
 * database_path puts the database file inside the app's folder.
 */
#include "lib/data_folder.h"

#include <gtest/gtest.h>

namespace tavlo::app {
namespace {

TEST(DataFolder, XdgDataHomeThenHomeLocalShare) {
  struct Case {
    std::optional<std::string> xdg, home;
    std::optional<std::string> want;  // absent: an error
  };
  // An absolute XDG value wins; otherwise the folder is home plus .local/share; with no usable XDG
  // value, a missing, empty or relative home gives an error.
  const Case cases[] = {
      {"/x/data", "/home/r", "/x/data"},
      {std::nullopt, "/home/r", "/home/r/.local/share"},
      {"", "/home/r", "/home/r/.local/share"},          // empty counts as unset
      {"rel/data", "/home/r", "/home/r/.local/share"},  // relative is ignored
      {std::nullopt, std::nullopt, std::nullopt},
      {std::nullopt, "", std::nullopt},
      {std::nullopt, "home", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = user_data_folder(c.xdg, c.home);
    if (c.want) {
      ASSERT_TRUE(got.ok()) << got.error();
      EXPECT_EQ(got->string(), *c.want);
    } else {
      EXPECT_FALSE(got.ok());
    }
  }
}

TEST(DataFolder, AppFolderAndDatabaseFile) {
  // The absolute "/d" is used as it stands, so the folder is /d joined with kAppIdentifier.
  auto folder = *user_data_folder("/d", std::nullopt) / std::string(kAppIdentifier);
  EXPECT_EQ(database_path(folder).string(), "/d/io.moravent.tavlo.desktop/tavlo.db");
}

}  // namespace
}  // namespace tavlo::app
