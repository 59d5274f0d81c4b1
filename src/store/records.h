#pragma once
// The library's records. Plain values: each owns its texts and lists.
// Absent optional values are a state of their own (null in JSON, NULL in the
// database), distinct from an empty text or zero. The fields of Item, Source
// and ReadingList are listed once more in store/fields.h, with their keys,
// columns and rules: a member added here gets its line there (the build
// fails until it has one).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavlo::store {

// One article or paper. Field order is the JSON key order and the column order.
struct Item {
  std::string guid;
  std::string title;
  std::string summary;
  std::string content;
  std::string author;
  std::optional<std::string> link;
  std::optional<std::string> imageUrl;
  int64_t published = 0;
  bool isRead = false;
  bool isSaved = false;
  std::optional<int64_t> savedAt;
  std::optional<std::string> note;
  std::optional<std::string> doi;
  std::optional<std::string> pmid;
  std::optional<std::string> journal;
  std::optional<std::string> pdfUrl;
  int64_t citationCount = 0;
  bool isOpenAccess = false;
  std::string sourceAddress;
  std::string sourceTitle;
  std::optional<std::string> sourceIconUrl;
  bool isPaper = false;
  int64_t updatedAt = 0;
  std::optional<int64_t> deletedAt;

  friend bool operator==(const Item&, const Item&) = default;
};

// One subscription.
struct Source {
  std::string address;
  std::string title;
  std::optional<std::string> siteUrl;
  std::string kind = "web";  // "web" or "paper"
  std::optional<std::string> repository;
  std::optional<std::string> folder;
  bool muted = false;
  int64_t updatedAt = 0;
  std::optional<int64_t> deletedAt;

  friend bool operator==(const Source&, const Source&) = default;
};

// One reading list; `items` holds the member guids.
struct ReadingList {
  std::string name;
  int64_t createdAt = 0;
  std::vector<std::string> items;
  int64_t updatedAt = 0;
  std::optional<int64_t> deletedAt;

  friend bool operator==(const ReadingList&, const ReadingList&) = default;
};

// What the window draws.
struct Snapshot {
  std::vector<Source> sources;
  // The last_error of each of `sources`, at the same place: the text of its
  // latest failed fetch, none after one that succeeded. The window marks a
  // failed source with it; it is neither a Source field nor in the shared file.
  std::vector<std::optional<std::string>> sourceErrors;
  std::vector<Item> items;
  std::vector<Item> saved;
  std::vector<ReadingList> lists;
  std::optional<std::string> syncFolder;
  std::optional<int64_t> lastSync;
};

// The counts of one sync.
struct SyncReport {
  uint64_t sourcesIn = 0;
  uint64_t itemsIn = 0;
  uint64_t listsIn = 0;
  uint64_t sourcesOut = 0;
  uint64_t itemsOut = 0;

  friend bool operator==(const SyncReport&, const SyncReport&) = default;
};

// The keys one record gave in JSON, a bit per field position (bit 0: the
// first field). An element of the array form counts as its field's key, null
// included; the elements an array leaves off at its end are left-out keys.
using GivenKeys = uint32_t;
inline constexpr GivenKeys kEveryKey = ~GivenKeys{0};
constexpr bool gives(GivenKeys keys, int position) { return (keys >> position) & 1u; }

// The shared library file's top record.
struct Library {
  uint32_t version = 2;
  int64_t savedAt = 0;
  std::vector<Source> sources;
  std::vector<ReadingList> lists;
  std::vector<Item> saved;
};

}  // namespace tavlo::store
