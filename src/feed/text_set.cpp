#include "feed/text_set.h"

#include <functional>
#include <limits>
#include <utility>

namespace tavlo::feed {

bool TextSet::insert(std::string_view text) {
  if ((count_ + 1) * 4 > slots_.size() * 3) grow();
  const auto hash = static_cast<std::uint32_t>(std::hash<std::string_view>{}(text));
  const size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    Slot& slot = slots_[i];
    if (slot.at == 0) {
      // Past 4 GiB a text cannot be placed: it counts as new.
      if (text_.size() + text.size() + 10 >= std::numeric_limits<std::uint32_t>::max()) return true;
      slot = {hash, static_cast<std::uint32_t>(text_.size() + 1)};
      // The length as a base-128 number, low digits first, then the text.
      for (size_t n = text.size(); ; n >>= 7) {
        text_.push_back(static_cast<char>(n < 0x80 ? n : (n & 0x7F) | 0x80));
        if (n < 0x80) break;
      }
      text_.append(text);
      ++count_;
      return true;
    }
    if (slot.hash == hash && text_at(slot.at) == text) return false;
  }
}

std::string_view TextSet::text_at(std::uint32_t at) const {
  size_t pos = at - 1, size = 0;
  for (int shift = 0;; shift += 7) {
    const auto b = static_cast<unsigned char>(text_[pos++]);
    size |= static_cast<size_t>(b & 0x7F) << shift;
    if (b < 0x80) break;
  }
  return std::string_view(text_).substr(pos, size);
}

void TextSet::grow() {
  std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(slots_.empty() ? 16 : slots_.size() * 2));
  const size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.at == 0) continue;
    size_t i = slot.hash & mask;
    while (slots_[i].at != 0) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

}  // namespace tavlo::feed
