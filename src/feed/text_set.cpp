#include "feed/text_set.h"

#include <limits>
#include <random>

namespace tavlo::feed {

// Fixed for the run and unknown outside it, so that a crafted crowd of texts
// cannot aim at one run of slots.
const std::uint64_t TextSet::kSeed = [] {
  std::random_device device;
  return (std::uint64_t{device()} << 32) ^ device();
}();

inline size_t TextSet::find(std::string_view text, std::uint32_t hash, bool& found) {
  if (entries_.size() * 2 >= slots_.size()) grow();
  const size_t mask = slots_.size() - 1;
  const std::uint32_t want = tag(hash);
  // Four slots at a time (aligned, so in one cache line), their tags side by
  // side in one word, so that the usual probe takes no branch the processor
  // cannot foresee: the text's run of slots begins at its place and ends at
  // the first empty slot, and only the slots between whose tag matches are
  // compared.
  constexpr std::uint32_t kOnes = 0x01010101u, kHigh = kOnes * 0x80, kLow = kOnes * 0x7F;
  auto zero_bytes = [&](std::uint32_t x) { return ~(((x & kLow) + kLow) | x) & kHigh; };
  const std::uint32_t want_tags = (want >> kIndexBits) * kOnes;
  size_t group = hash & mask & ~size_t{3};
  for (std::uint32_t in_run = kHigh << (8 * (hash & 3));; group = (group + 4) & mask, in_run = kHigh) {
    const std::uint32_t* g = &slots_[group];
    const std::uint32_t tags = g[0] >> 24 | (g[1] >> 24) << 8 | (g[2] >> 24) << 16 | (g[3] >> 24) << 24;
    const std::uint32_t empty = zero_bytes(tags) & in_run;
    for (std::uint32_t m = zero_bytes(tags ^ want_tags) & in_run & ((empty & -empty) - 1); m != 0; m &= m - 1) {
      const Entry& e = entries_[g[__builtin_ctz(m) / 8] & kIndexMask];
      if (e.hash == hash && std::string_view(store_).substr(e.at, e.size) == text) {
        found = true;
        return 0;
      }
    }
    if (empty != 0) {
      found = false;
      return group + static_cast<unsigned>(__builtin_ctz(empty)) / 8;
    }
  }
}

inline bool TextSet::add(size_t slot, size_t at, size_t size, std::uint32_t hash) {
  // Past the limits a text is not kept, and so counts as new.
  if (entries_.size() > kIndexMask || at + size >= std::numeric_limits<std::uint32_t>::max()) return true;
  slots_[slot] = tag(hash) | static_cast<std::uint32_t>(entries_.size());
  entries_.push_back({hash, static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(size)});
  return true;
}

bool TextSet::insert(std::string_view text, std::uint32_t hash) {
  bool found;
  const size_t slot = find(text, hash, found);
  if (found) return false;
  const size_t at = store_.size();
  if (at + text.size() < std::numeric_limits<std::uint32_t>::max()) store_.append(text);
  return add(slot, at, text.size(), hash);
}

bool TextSet::insert_stored(size_t at, size_t size, std::uint32_t hash) {
  bool found;
  const size_t slot = find(std::string_view(store_).substr(at, size), hash, found);
  return !found && add(slot, at, size, hash);
}

void TextSet::grow() {
  slots_.assign(slots_.empty() ? 16 : slots_.size() * 2, 0);
  const size_t mask = slots_.size() - 1, n = entries_.size();
  for (size_t k = 0; k < n; ++k) {
    if (k + 8 < n) __builtin_prefetch(&slots_[entries_[k + 8].hash & mask], 1);
    size_t i = entries_[k].hash & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = tag(entries_[k].hash) | static_cast<std::uint32_t>(k);
  }
}

}  // namespace tavlo::feed
