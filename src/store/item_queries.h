#pragma once
// Internal to src/store: the article listings that listed_items and
// load_saved_items read into records and that the snapshot writes straight
// from their rows. One text for both paths, so that the snapshot's bytes do
// not depend on the path that wrote them.

#include <string>

#include "base/result.h"
#include "store/columns.h"

namespace tavlo::store::detail {

// Every column, with the content left out (read as an empty text).
inline constexpr auto kListedColumns = column_list<kItemFields, &Item::content>();

inline constexpr auto kListedItems = concat("SELECT ", kListedColumns,
                                            " FROM items WHERE deleted_at IS NULL ORDER BY published DESC, rowid DESC");
inline constexpr auto kSavedItems = concat(
    "SELECT ", kListedColumns, " FROM items WHERE deleted_at IS NULL AND is_saved = 1 ORDER BY saved_at DESC");

// Whether an article with the guid is stored (marked deleted or not).
base::Result<bool> item_stored(Connection& db, const std::string& guid);

}  // namespace tavlo::store::detail
