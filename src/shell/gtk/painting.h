#pragma once
// Whether the web view can paint through a GPU.

#include <filesystem>

namespace tavlo::shell::gtk {

// Whether `dri`, the kernel's folder of graphics devices, holds a render
// node (renderD128 and on): the device through which the web engine's GL
// reaches a GPU. Without one (no folder, as in a container, or only a
// display's card0, as with a plain frame buffer) that GL is a software
// rasteriser.
// A folder that cannot be read counts as holding one: the engine keeps its
// own choice.
bool has_render_node(const std::filesystem::path& dri = "/dev/dri");

}  // namespace tavlo::shell::gtk
