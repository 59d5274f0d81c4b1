#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "shell/gtk/painting.h"
#include "support/temp_dir.h"

namespace tavlo::shell::gtk {
namespace {

// The devices stand in as plain files: only their names count.
TEST(Painting, ARenderNodeIsWhatTellsOfAGpu) {
  struct Case {
    const char* what;
    std::vector<const char*> devices;
    bool folder;  // false: no folder at all
    bool gpu;
  } cases[] = {
      {"no folder (a container, a virtual X server)", {}, false, false},
      {"an empty folder", {}, true, false},
      {"a display's card0 alone (a plain frame buffer)", {"card0"}, true, false},
      {"a GPU's card and render node", {"card0", "renderD128"}, true, true},
      {"a second GPU's node alone", {"by-path", "renderD129"}, true, true},
  };
  for (const auto& c : cases) {
    testing::TempDir tmp;
    const auto dri = tmp.path() / "dri";
    if (c.folder) std::filesystem::create_directory(dri);
    for (const char* name : c.devices) std::ofstream(dri / name).put('\n');
    EXPECT_EQ(has_render_node(dri), c.gpu) << c.what;
  }
  // A file where the folder would be is no folder of devices.
  testing::TempDir tmp;
  std::ofstream(tmp.path() / "dri").put('\n');
  EXPECT_FALSE(has_render_node(tmp.path() / "dri"));
}

}  // namespace
}  // namespace tavlo::shell::gtk
