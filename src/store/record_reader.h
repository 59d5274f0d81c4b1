#pragma once
// Reading the library's records from JSON, straight from the text: lenient
// about keys (any order, unknown ones skipped, most have a default), strict
// about values (a wrong JSON type fails, null only for optional fields).
// The first fault ends the whole read.

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/reader.h"
#include "store/records.h"

namespace tavlo::store {

// What the field matchers answer for a key that names no field.
inline constexpr int kOtherField = -1;

// Beside each record of a Library, in the same order, the keys it gave.
struct LibraryKeys {
  std::vector<GivenKeys> sources;
  std::vector<GivenKeys> lists;
  std::vector<GivenKeys> saved;
};

// Position (0..23) of the Item field whose key is exactly `key`, else kOtherField.
int match_item_field(std::string_view key);
// Position (0..8) of the Source field whose key is exactly `key`, else kOtherField.
int match_source_field(std::string_view key);

// The kind of a Source that does not say: "web".
std::string default_source_kind();

// Gives `record` the value that `local` has for every key `keys` lacks (the
// sync's merges do the same in their statements: merge_item_if_newer,
// merge_source_if_newer, merge_list_if_newer).
void keep_left_out(Source& record, const Source& local, GivenKeys keys);
void keep_left_out(ReadingList& record, const ReadingList& local, GivenKeys keys);

// One record, object form or array form; the reader is left just past it.
base::Result<Item> read_item_record(json::Reader& reader);
base::Result<Source> read_source_record(json::Reader& reader);
base::Result<ReadingList> read_reading_list_record(json::Reader& reader);

// A JSON array of records, in document order.
base::Result<std::vector<Item>> read_items(json::Reader& reader);
base::Result<std::vector<Source>> read_sources(json::Reader& reader);
base::Result<std::vector<ReadingList>> read_reading_lists(json::Reader& reader);

// The shared library file's whole text: one Library value, optionally
// surrounded by whitespace. With `keys`, also the keys each record gave: the
// phone edition may leave keys out, and the merge keeps the local values of those.
base::Result<Library> read_library(std::string_view text, LibraryKeys* keys = nullptr);

}  // namespace tavlo::store
