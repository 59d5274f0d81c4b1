/*
 * Scans a device folder for an entry whose name begins with renderD; a missing path or a
 * non-folder means none, while any other read error counts as found.
 */
#include "shell/gtk/painting.h"

#include <system_error>

namespace tavlo::shell::gtk {

bool has_render_node(const std::filesystem::path& dri) {
  std::error_code error;
  std::filesystem::directory_iterator it(dri, error);
  if (error) return error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory;
  for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (it->path().filename().string().rfind("renderD", 0) == 0) return true;
  }
  return bool(error);
}

}  // namespace tavlo::shell::gtk
