#pragma once
// The hash behind the embedded asset table. The build tool searches for a
// seed under which every path lands in a slot of its own; the program uses
// the same function with that seed, so a lookup is one hash and one compare.

#include <cstdint>
#include <string_view>

namespace tavlo::shell {

// FNV-1a, started from the seed, with a final mix so that nearby seeds give
// unrelated slot layouts.
constexpr uint32_t path_hash(uint32_t seed, std::string_view path) {
  uint32_t h = 2166136261u ^ seed;
  for (char c : path) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  h ^= h >> 16;
  h *= 0x7feb352du;
  h ^= h >> 15;
  h *= 0x846ca68bu;
  h ^= h >> 16;
  return h;
}

}  // namespace tavlo::shell
