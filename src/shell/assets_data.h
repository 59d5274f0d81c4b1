#pragma once
// What the build tool generates: the page files compressed with brotli, the
// slot table of the perfect hash over their paths, the shell's own page
// scripts with their policy hashes, and the default window icon decoded to
// RGBA. Read through AssetStore, not directly.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tavlo::shell::generated {

struct StoredFile {
  std::string_view path;        // with a leading "/"
  const unsigned char* data;    // brotli stream
  size_t size;                  // bytes of the stream
  size_t original_size;         // bytes once decompressed
};

struct PageHashes {
  std::string_view page;        // a page's path
  const std::string_view* hashes;
  size_t count;
};

extern const StoredFile kFiles[];
extern const size_t kFileCount;
extern const int32_t kSlots[];  // index into kFiles, or -1
extern const size_t kSlotCount; // a power of two
extern const uint32_t kSeed;

extern const PageHashes kPageHashes[];
extern const size_t kPageHashCount;

// The shell's page scripts, in the order they are put into a page, and the
// policy's hash-source of each ("'sha256-...'").
extern const std::string_view kShellScripts[];
extern const std::string_view kShellScriptHashes[];
extern const size_t kShellScriptCount;

extern const unsigned char kDefaultIcon[];
extern const uint32_t kDefaultIconWidth;
extern const uint32_t kDefaultIconHeight;

}  // namespace tavlo::shell::generated
