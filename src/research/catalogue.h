#pragma once
// The built-in catalogue of journals that publish a feed of their own, and
// the comparison form under which journal names are matched.

#include <array>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace tavlo::research {

// One to three names of a journal; the first is its PubMed abbreviation.
class JournalAliases {
 public:
  static constexpr size_t kCapacity = 3;

  constexpr JournalAliases(std::initializer_list<std::string_view> names) {
    for (std::string_view n : names)
      if (count_ < kCapacity) items_[count_++] = n;
  }

  constexpr size_t size() const { return count_; }
  constexpr const std::string_view* begin() const { return items_.data(); }
  constexpr const std::string_view* end() const { return items_.data() + count_; }
  constexpr std::string_view operator[](size_t i) const { return items_[i]; }
  constexpr std::string_view front() const { return items_[0]; }

 private:
  std::array<std::string_view, kCapacity> items_{};
  size_t count_ = 0;
};

struct JournalEntry {
  JournalAliases aliases;
  std::string_view name;      // display name, also stored as an article's journal
  std::string_view feed_url;  // the journal's own feed on its publisher's site
  std::string_view site_url;  // "https://" and the publisher's host, no path
};

inline constexpr size_t kJournalCount = 96;

// Fixed order: every lookup takes the first matching row.
extern const std::array<JournalEntry, kJournalCount> JOURNAL_CATALOGUE;

// The comparison form of a journal name: full lower case, "&" as "and",
// everything but letters and numbers as spaces, single spaces, no leading "the ".
std::string normalise_journal_name(std::string_view name);

// The row one of whose aliases has the same comparison form as `name`, or
// nullptr when the journal is not catalogued (or `name` normalises to nothing).
const JournalEntry* find_journal(std::string_view name);

// The row whose feed address is exactly `address` (bytes compared), or nullptr.
const JournalEntry* find_journal_by_feed(std::string_view address);

// The host shown for a journal: the site address without "https://" and then
// without a leading "www.".
std::string_view journal_site_host(const JournalEntry& entry);

}  // namespace tavlo::research
