#include "feed/text_set.h"

#include <limits>
#include <random>
#include <utility>

namespace tavlo::feed {

std::uint64_t TextSet::seed() {
  // Fixed for the run and unknown outside it, so that a crafted crowd of
  // texts cannot aim at one run of slots.
  static const std::uint64_t value = [] {
    std::random_device device;
    return (std::uint64_t{device()} << 32) ^ device();
  }();
  return value;
}

bool TextSet::insert(std::string_view text, std::uint32_t hash) {
  if (count_ * 2 >= tags_.size()) grow();
  const size_t mask = tags_.size() - 1;
  const std::uint8_t t = tag(hash);
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    if (tags_[i] == 0) {
      // Past 4 GiB a text cannot be placed: it counts as new.
      if (text_.size() + text.size() + 10 >= std::numeric_limits<std::uint32_t>::max()) return true;
      tags_[i] = t;
      slots_[i] = {hash, static_cast<std::uint32_t>(text_.size())};
      // The length as a base-128 number, low digits first, then the text.
      for (size_t n = text.size();; n >>= 7) {
        text_.push_back(static_cast<char>(n < 0x80 ? n : (n & 0x7F) | 0x80));
        if (n < 0x80) break;
      }
      text_.append(text);
      ++count_;
      return true;
    }
    if (tags_[i] == t && slots_[i].hash == hash && text_at(slots_[i].at) == text) return false;
  }
}

std::string_view TextSet::text_at(std::uint32_t at) const {
  size_t pos = at, size = 0;
  for (int shift = 0;; shift += 7) {
    const auto b = static_cast<unsigned char>(text_[pos++]);
    size |= static_cast<size_t>(b & 0x7F) << shift;
    if (b < 0x80) break;
  }
  return std::string_view(text_).substr(pos, size);
}

void TextSet::grow() {
  std::vector<std::uint8_t> old_tags = std::exchange(tags_, std::vector<std::uint8_t>(tags_.empty() ? 16 : tags_.size() * 2));
  std::vector<Slot> old_slots = std::exchange(slots_, std::vector<Slot>(tags_.size()));
  // Read in slot order, the texts land in the doubled table at their old
  // place or half a table further: both tables are gone through in order.
  const size_t mask = tags_.size() - 1;
  for (size_t j = 0; j < old_tags.size(); ++j) {
    if (old_tags[j] == 0) continue;
    size_t i = old_slots[j].hash & mask;
    while (tags_[i] != 0) i = (i + 1) & mask;
    tags_[i] = old_tags[j];
    slots_[i] = old_slots[j];
  }
}

}  // namespace tavlo::feed
