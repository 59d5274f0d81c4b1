#pragma once
// The library commands: the bodies that read and change the library without
// going to the network. Each takes the Store's lock once around its
// statements and turns a database error into "the database refused: ...".

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "lib/answers.h"
#include "store/records.h"
#include "store/store.h"

namespace tavlo::app {

// The answer of set_note, set_saved, add_to_list and remove_from_list for a
// guid that no stored article has (its feed was unsubscribed meanwhile, say).
inline constexpr const char* kArticleGoneText = "that article is no longer in the library";

// "the database refused: " followed by the database's own text.
std::string database_error_text(const std::string& error);

// The snapshot's JSON, written as its rows are read.
base::Result<Json> snapshot(store::Store& store);
base::Result<std::optional<store::Item>> article(const std::string& guid, store::Store& store);
base::Status set_read(const std::string& guid, bool read, store::Store& store);
base::Status set_saved(const std::string& guid, bool saved, store::Store& store);
base::Status set_note(const std::string& guid, const std::optional<std::string>& note, store::Store& store);
base::Status set_muted(const std::string& address, bool muted, store::Store& store);
base::Status mark_all_read(const std::vector<std::string>& guids, store::Store& store);
base::Status delete_source(const std::string& address, store::Store& store);
base::Status create_list(const std::string& name, store::Store& store);
base::Status delete_list(const std::string& name, store::Store& store);
base::Status add_to_list(const std::string& name, const std::string& guid, store::Store& store);
base::Status remove_from_list(const std::string& name, const std::string& guid, store::Store& store);

}  // namespace tavlo::app
