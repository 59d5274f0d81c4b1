#pragma once
// A set of texts for finding repeats among very many short ones (the names
// of a crowd of authors, the feeds a page announces).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace tavlo::feed {

// The texts lie in one store, listed in the order they came, and are found
// through an open-addressing table of four bytes a slot: adding one costs a
// probe and no allocation of its own, and what the lookups touch stays small
// even for a crowd of texts. Holds up to 16 million texts in a store of up
// to 4 GiB; past that a text counts as new.
class TextSet {
 public:
  // Adds `text`; false when it was already in the set.
  bool insert(std::string_view text) { return insert(text, hash(text)); }

  // The store. A caller with very many texts may put them here first, many
  // at once, and add each by its place: nothing is copied then. (Adding a
  // text by copy appends it here.)
  std::string& store() { return store_; }
  bool insert_stored(size_t at, size_t size, std::uint32_t hash);

  // For a caller with very many texts: `insert` given the text's hash, and a
  // hint that starts fetching the slot where a text of that hash is looked
  // for, so that the lookups of the next texts are under way while it
  // handles this one.
  static std::uint32_t hash(std::string_view text) {
    const char* p = text.data();
    const size_t n = text.size();
    std::uint64_t h = kSeed ^ n;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) h = mix(h ^ load(p + i, 8));
    // The last bytes in one word, read whole even where that reads some
    // twice (the length is in the hash already).
    if (n >= 8 && i < n) h = mix(h ^ (load(p + n - 8, 8) >> (8 * (8 - (n - i)))));
    else if (n >= 4) h = mix(h ^ load(p, 4) ^ (load(p + n - 4, 4) << 32));
    else if (n > 0) h = mix(h ^ load(p, 1) ^ (load(p + n / 2, 1) << 8) ^ (load(p + n - 1, 1) << 16));
    return static_cast<std::uint32_t>(n == 0 ? mix(h) : h);
  }
  void prefetch(std::uint32_t hash) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
  }
  bool insert(std::string_view text, std::uint32_t hash);

 private:
  struct Entry {
    std::uint32_t hash;
    std::uint32_t at, size;  // the text's place in store_
  };
  // A slot holds 0 when empty, otherwise a tag (bits of the hash that the
  // slot's place does not hold, the top bit set) above the entry's index.
  static constexpr unsigned kIndexBits = 24;
  static constexpr std::uint32_t kIndexMask = (1u << kIndexBits) - 1;
  static std::uint32_t tag(std::uint32_t hash) { return ((hash >> 25) | 0x80) << kIndexBits; }
  static std::uint64_t load(const char* p, size_t n) {
    std::uint64_t word = 0;
    std::memcpy(&word, p, n);
    return word;
  }
  static std::uint64_t mix(std::uint64_t h) {
    h ^= h >> 32;
    h *= 0xD6E8FEB86659FD93u;
    return h ^ (h >> 32);
  }
  static const std::uint64_t kSeed;
  // The slot where `text` is, or the empty one where it would go.
  size_t find(std::string_view text, std::uint32_t hash, bool& found);
  bool add(size_t slot, size_t at, size_t size, std::uint32_t hash);
  void grow();

  std::string store_;
  std::vector<Entry> entries_;
  std::vector<std::uint32_t> slots_;  // a power of two in size, at most half full
};

}  // namespace tavlo::feed
