#pragma once
// The embedded page files: brotli streams in a table keyed by path (with a
// leading "/"), looked up through a perfect hash fixed at build time, and
// decompressed whole for each request. Read-only, so any thread may use it.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavlo::shell {

class AssetStore {
 public:
  // The store that the build embedded into the program.
  static const AssetStore& embedded();

  struct Entry {
    std::string_view path;
    std::span<const unsigned char> data;  // the stored (compressed) bytes
    size_t original_size;
  };

  // The file under `path`, decompressed; nothing when no file has that path.
  std::optional<std::string> get(std::string_view path) const;
  // Every file of the table, in path order.
  std::vector<Entry> entries() const;
  // The hash-sources that the page policy admits for `page`: the shell's own
  // scripts' hashes, then the page's own inline scripts' hashes.
  std::vector<std::string> script_hashes(std::string_view page) const;
  // The shell's page scripts, in the order a page receives them.
  std::vector<std::string_view> shell_scripts() const;

  // The default window icon, decoded at build time: RGBA, rows from the top.
  std::span<const unsigned char> default_icon() const;
  unsigned default_icon_width() const;
  unsigned default_icon_height() const;

 private:
  AssetStore() = default;
  const void* find(std::string_view path) const;
};

// Decompresses a whole brotli stream of known size; nothing when it is damaged.
std::optional<std::string> brotli_decompress(std::span<const unsigned char> data, size_t original_size);

// The content type of a page file by its extension.
std::string_view content_type(std::string_view path);

}  // namespace tavlo::shell
