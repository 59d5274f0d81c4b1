/*
 * Serves the page files that the build embedded. A path is hashed with the build's seed into a
 * power-of-two slot table, the slot names a stored brotli stream, and get decompresses that stream
 * in full on each call. The store has no state of its own: every member reads the generated
 * tables, so the single instance from embedded() can be shared.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

#include "shell/assets_data.h"
#include "shell/path_hash.h"

namespace tavlo::shell {

namespace g = generated;

const AssetStore& AssetStore::embedded() {
  // A function-local static, initialised once on first use under the language's thread-safe
  // initialisation.
  static const AssetStore store;
  return store;
}

const void* AssetStore::find(std::string_view path) const {
  // With no files, no slot is read at all.
  if (g::kFileCount == 0) return nullptr;
  // Masking with kSlotCount - 1 takes the hash modulo the slot count, which works only because
  // that count is a power of two. Every path lands in some slot, so the stored path is compared as
  // well: an unknown path may hash into a filled slot.
  int32_t i = g::kSlots[path_hash(g::kSeed, path) & (g::kSlotCount - 1)];
  if (i < 0 || g::kFiles[i].path != path) return nullptr;
  return &g::kFiles[i];
}

std::optional<std::string> AssetStore::get(std::string_view path) const {
  auto f = static_cast<const g::StoredFile*>(find(path));
  if (f == nullptr) return std::nullopt;
  // The text is decompressed afresh on every call; nothing is cached.
  return brotli_decompress({f->data, f->size}, f->original_size);
}

std::vector<AssetStore::Entry> AssetStore::entries() const {
  std::vector<Entry> out;
  for (size_t i = 0; i < g::kFileCount; ++i) {
    out.push_back({g::kFiles[i].path, {g::kFiles[i].data, g::kFiles[i].size}, g::kFiles[i].original_size});
  }
  return out;
}

std::vector<std::string> AssetStore::script_hashes(std::string_view page) const {
  std::vector<std::string> out;
  for (size_t i = 0; i < g::kShellScriptCount; ++i) out.emplace_back(g::kShellScriptHashes[i]);
  for (size_t i = 0; i < g::kPageHashCount; ++i) {
    if (g::kPageHashes[i].page != page) continue;
    for (size_t j = 0; j < g::kPageHashes[i].count; ++j) out.emplace_back(g::kPageHashes[i].hashes[j]);
  }
  return out;
}

std::vector<std::string_view> AssetStore::shell_scripts() const {
  return {g::kShellScripts, g::kShellScripts + g::kShellScriptCount};
}

std::span<const unsigned char> AssetStore::default_icon() const {
  // Width and height are widened to size_t before multiplying, at four bytes per pixel, so a 32 by
  // 32 icon spans 4096 bytes.
  return {g::kDefaultIcon, size_t(g::kDefaultIconWidth) * g::kDefaultIconHeight * 4};
}
unsigned AssetStore::default_icon_width() const { return g::kDefaultIconWidth; }
unsigned AssetStore::default_icon_height() const { return g::kDefaultIconHeight; }

std::optional<std::string> brotli_decompress(std::span<const unsigned char> data, size_t original_size) {
  std::string out(original_size, '\0');
  size_t size = original_size;
  // A zero-length output buffer still needs a valid pointer.
  uint8_t dummy = 0;
  uint8_t* dest = original_size == 0 ? &dummy : reinterpret_cast<uint8_t*>(out.data());
  // `size` goes in as the buffer's capacity and comes back as the count of bytes written, so a
  // stream that decodes to fewer bytes than recorded is refused as damaged.
  if (BrotliDecoderDecompress(data.size(), data.data(), &size, dest) != BROTLI_DECODER_RESULT_SUCCESS ||
      size != original_size) {
    return std::nullopt;
  }
  return out;
}

std::string_view content_type(std::string_view path) {
  // A case-sensitive suffix test, tried in order. "/app.JS" or an unknown extension falls through
  // to application/octet-stream.
  auto ends = [&](std::string_view ext) {
    return path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext;
  };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".css")) return "text/css; charset=utf-8";
  if (ends(".js") || ends(".mjs")) return "text/javascript; charset=utf-8";
  if (ends(".png")) return "image/png";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".json")) return "application/json";
  if (ends(".jpg") || ends(".jpeg")) return "image/jpeg";
  if (ends(".webp")) return "image/webp";
  if (ends(".ico")) return "image/x-icon";
  return "application/octet-stream";
}

}  // namespace tavlo::shell
