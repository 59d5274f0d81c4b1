/*
 * Picks the folder WebKit loads the module from, using the program's own resolved path. A program
 * inside the build folder gets the build's module folder; any other program gets a folder relative
 * to its own. own_web_process_folder supplies /proc/self/exe and the build's defined folders.
 */
#include "shell/gtk/web_process_folder.h"

#include <system_error>

namespace tavlo::shell::gtk {

namespace fs = std::filesystem;

namespace {

// Whether `path` is `folder` or lies below it, comparing whole names.
bool inside(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  // Compares whole names one by one, so /a/bc is not inside /a/b.
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // the trailing empty name of "a/b/"
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

fs::path resolved(const fs::path& p) {
  std::error_code ec;
  fs::path r = fs::weakly_canonical(p, ec);
  // When resolving fails, a lexical cleanup still removes dot names before the comparison.
  return ec ? p.lexically_normal() : r;
}

}  // namespace

std::optional<fs::path> web_process_folder(const fs::path& program, const fs::path& build, const fs::path& built,
                                           const fs::path& installed) {
  // A relative program path cannot be placed against any folder.
  if (program.empty() || !program.is_absolute()) return std::nullopt;
  const fs::path self = resolved(program);
  if (!build.empty() && inside(self, resolved(build))) return built;
  return (self.parent_path() / installed).lexically_normal();
}

std::optional<fs::path> own_web_process_folder() {
#if !defined(TAVLO_BUILD_DIR) || !defined(TAVLO_WEB_PROCESS_DIR) || !defined(TAVLO_INSTALLED_WEB_PROCESS_DIR)
#error "the build names the module's folders"
#endif
  std::error_code ec;
  const fs::path program = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return web_process_folder(program, TAVLO_BUILD_DIR, TAVLO_WEB_PROCESS_DIR, TAVLO_INSTALLED_WEB_PROCESS_DIR);
}

}  // namespace tavlo::shell::gtk
