#pragma once
// A set of texts for finding repeats among very many short ones (the names
// of a crowd of authors, the feeds a page announces).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavlo::feed {

// The texts lie end to end in one buffer, each after its length, found
// through an open-addressing table of their hashes and places: adding one
// costs a probe and no allocation of its own, so a crowd of them stays cheap
// in time and in memory. Holds up to 4 GiB of texts.
class TextSet {
 public:
  // Adds `text`; false when it was already in the set.
  bool insert(std::string_view text);

 private:
  struct Slot {
    std::uint32_t hash = 0;
    std::uint32_t at = 0;  // 1 + where the text's length stands in text_; 0 for an empty slot
  };
  std::string_view text_at(std::uint32_t at) const;
  void grow();

  std::string text_;
  std::vector<Slot> slots_;  // a power of two in size, at most three quarters full
  std::size_t count_ = 0;
};

}  // namespace tavlo::feed
