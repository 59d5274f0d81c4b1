#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "shell/gtk/web_process_folder.h"
#include "support/temp_dir.h"

namespace tavlo::shell::gtk {
namespace {

namespace fs = std::filesystem;

// The folders stand in under a temporary root: a build folder, with its
// module folder holding a module, and an installed layout beside it.
TEST(WebProcessFolder, AProgramTakesTheModuleOfItsOwnPlace) {
  testing::TempDir tmp;
  const fs::path root = tmp.path();
  const fs::path build = root / "build", built = build / "web-process";
  fs::create_directories(built);
  fs::create_directories(root / "usr/lib/tavlo/1.4.0/web-process");  // another version's, left behind
  fs::create_directories(root / "work/build-old/bin");
  fs::create_directory_symlink(build, root / "link-to-build");
  const fs::path installed = "../lib/tavlo/1.5.1/web-process";
  struct Case {
    const char* what;
    fs::path program;
    fs::path build;  // as the build wrote it into the program
    std::optional<fs::path> folder;
  } cases[] = {
      {"the build's program", build / "tavlo", build, built},
      {"the window test's program, deeper in the build", build / "tests/e2e/tavlo_window_probe", build, built},
      {"a program installed into the build folder is still the build's", build / "stage/usr/bin/tavlo", build, built},
      {"the build folder named through a link", build / "tavlo", root / "link-to-build", built},
      {"an installed program, while the build folder still exists", root / "usr/bin/tavlo", build,
       root / "usr/lib/tavlo/1.5.1/web-process"},
      {"a build folder whose name only begins the program's path", root / "work/build-old/bin/tavlo", root / "work/build",
       root / "work/build-old/lib/tavlo/1.5.1/web-process"},
      {"a program built with no build folder known", build / "tavlo", "", build / "../lib/tavlo/1.5.1/web-process"},
      {"a relative program path", "bin/tavlo", build, std::nullopt},
      {"no program path", "", build, std::nullopt},
  };
  for (const auto& c : cases) {
    auto folder = web_process_folder(c.program, c.build, built, installed);
    ASSERT_EQ(folder.has_value(), c.folder.has_value()) << c.what;
    if (folder) {
      EXPECT_EQ(fs::weakly_canonical(*folder), fs::weakly_canonical(*c.folder)) << c.what;
    }
  }
}

// This test program lies in the build folder: it finds the build's module.
TEST(WebProcessFolder, TheBuildsOwnProgramsFindTheBuildsModule) {
  auto folder = own_web_process_folder();
  ASSERT_TRUE(folder.has_value());
  EXPECT_TRUE(fs::exists(*folder / "libtavlo_web_process.so")) << folder->string();
}

}  // namespace
}  // namespace tavlo::shell::gtk
