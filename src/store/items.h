#pragma once
// Every statement on the `items` table. The caller holds the Store's lock
// across each call. Errors carry the engine's message, or for a bad row a
// text that names the column; a read that meets a bad row gives no partial list.

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "store/database.h"
#include "store/records.h"

namespace tavlo::store {

// The item with its full content, or none; marked-deleted items are found too.
base::Result<std::optional<Item>> item_by_guid(Connection& db, const std::string& guid);

// Inserts the item, or merges it into the row with its guid (the sync rules:
// incoming state wins, identifiers only when present, content only when
// longer, a stored image stays, publication and source columns never change).
// A column whose key is not in `keys` keeps its stored value.
base::Status merge_item(Connection& db, const Item& item, GivenKeys keys = kEveryKey);
// The same, only when the guid is not stored or the item's updatedAt is
// strictly greater than the stored one; says whether it wrote.
base::Result<bool> merge_item_if_newer(Connection& db, const Item& item, GivenKeys keys);

// Stores one fetched item: a new row, or the refresh update of the stored one
// (found by guid, else by pmid within the same source); a purged row is left alone.
base::Status upsert_item(Connection& db, const Item& item);

// Every live item, newest published first, later-stored first on ties; content empty.
base::Result<std::vector<Item>> listed_items(Connection& db);
// The live saved items, newest savedAt first (none last); content empty.
base::Result<std::vector<Item>> load_saved_items(Connection& db);
// The same with full content, for the shared file.
base::Result<std::vector<Item>> load_saved_items_full(Connection& db);

// A reader's changes stamp the item with now, or with its stored updatedAt
// plus one when that is not less: each change is later than the one before.
base::Status update_item_read(Connection& db, const std::string& guid, bool read);
// Every guid in one transaction, all or none; an unknown guid is passed over.
base::Status mark_item_read(Connection& db, const std::vector<std::string>& guids);
// The two below say whether the article is stored; when it is not, nothing
// is written.
base::Result<bool> update_item_note(Connection& db, const std::string& guid, const std::optional<std::string>& note);
// Saving or unsaving takes the item out of every reading list (stamping
// them), in one transaction.
base::Result<bool> update_item_saved(Connection& db, const std::string& guid, bool saved);

}  // namespace tavlo::store
