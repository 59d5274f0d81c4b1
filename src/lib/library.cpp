/*
 * Runs the library's reads and changes against the Store's connection; each body holds the Store's
 * mutex for all its statements and prefixes any database error with "the database refused: ".
 * set_saved, set_note and the list-membership changes go through refused_or_gone, so a guid the
 * store no longer has answers kArticleGoneText instead of succeeding. Sources and lists are
 * changed by loading them whole and upserting one record with a stamp from store::later_stamp.
 */
#include "lib/library.h"

#include "base/clock.h"
#include "base/unicode.h"
#include "store/items.h"
#include "store/snapshot.h"
#include "store/sources.h"

namespace tavlo::app {

using base::Error;
using base::Result;
using base::Status;

std::string database_error_text(const std::string& error) { return "the database refused: " + error; }

namespace {
// A success passes through as it is; only a failure's text gets the prefix.
Status refused(const Status& s) {
  if (s.ok()) return s;
  return Error{database_error_text(s.error())};
}

// A change of one article, which says whether the article is stored.
Status refused_or_gone(const Result<bool>& stored) {
  // The store's answer has three outcomes: a failure (prefixed text), false when no article has
  // the guid (kArticleGoneText), or true, which succeeds.
  if (!stored) return Error{database_error_text(stored.error())};
  if (!*stored) return Error{kArticleGoneText};
  return Status();
}
}  // namespace

Result<Json> snapshot(store::Store& store) {
  std::lock_guard lock(store.mutex);  // one lock across all the reads
  auto json = store::snapshot_json(store.db);
  if (!json) return Error{database_error_text(json.error())};
  return Json{std::move(*json)};
}

Result<std::optional<store::Item>> article(const std::string& guid, store::Store& store) {
  std::lock_guard lock(store.mutex);
  auto item = store::item_by_guid(store.db, guid);
  if (!item) return Error{database_error_text(item.error())};
  return std::move(*item);
}

Status set_read(const std::string& guid, bool read, store::Store& store) {
  std::lock_guard lock(store.mutex);
  return refused(store::update_item_read(store.db, guid, read));
}

Status set_saved(const std::string& guid, bool saved, store::Store& store) {
  std::lock_guard lock(store.mutex);
  return refused_or_gone(store::update_item_saved(store.db, guid, saved));
}

Status set_note(const std::string& guid, const std::optional<std::string>& note, store::Store& store) {
  std::lock_guard lock(store.mutex);
  // A note that trims to nothing is stored as no note, so "  " and an absent note both reach the
  // store as nullopt.
  std::optional<std::string> kept;
  if (note) {
    auto trimmed = base::trim(*note);
    if (!trimmed.empty()) kept = std::string(trimmed);
  }
  return refused_or_gone(store::update_item_note(store.db, guid, kept));
}

Status set_muted(const std::string& address, bool muted, store::Store& store) {
  std::lock_guard lock(store.mutex);
  auto sources = store::load_active_sources(store.db);
  if (!sources) return Error{database_error_text(sources.error())};
  // Only the first live source whose address matches exactly is changed and written; the record
  // keeps every other field as it was loaded.
  for (auto& source : *sources) {
    if (source.address != address) continue;
    source.muted = muted;
    source.updatedAt = store::later_stamp(base::now_ms(), source.updatedAt);
    source.deletedAt.reset();
    return refused(store::upsert_source(store.db, source));
  }
  return Status();  // no live source has the address
}

Status mark_all_read(const std::vector<std::string>& guids, store::Store& store) {
  std::lock_guard lock(store.mutex);
  return refused(store::mark_item_read(store.db, guids));
}

Status delete_source(const std::string& address, store::Store& store) {
  std::lock_guard lock(store.mutex);
  return refused(store::soft_delete_source(store.db, address));
}

Status create_list(const std::string& name, store::Store& store) {
  std::lock_guard lock(store.mutex);
  // Matching and storing both use the trimmed name, so " Reading " finds and keeps the list
  // "Reading".
  std::string trimmed(base::trim(name));
  // A live list of that name stays as it is: the page names a list again
  // whenever it files an article into it, and its members must survive that.
  // A deleted one comes back with a later stamp than its deletion's.
  auto lists = store::load_all_lists(store.db);
  if (!lists) return Error{database_error_text(lists.error())};
  int64_t now = base::now_ms();
  int64_t updated = now;
  for (const auto& list : *lists) {
    if (list.name != trimmed) continue;
    // Any live list of that name ends the call with success and nothing written.
    if (!list.deletedAt) return Status();
    // A deleted match only raises the stamp; each match recomputes it from `now`, so with several
    // deleted matches the last one loaded decides it.
    updated = store::later_stamp(now, list.updatedAt);
  }
  // Reached when no list has the name or every match is deleted; the upsert then writes the list
  // afresh.
  store::ReadingList list{std::move(trimmed), now, {}, updated, std::nullopt};
  return refused(store::upsert_list(store.db, list));
}

Status delete_list(const std::string& name, store::Store& store) {
  std::lock_guard lock(store.mutex);
  return refused(store::soft_delete_list(store.db, name));
}

Status add_to_list(const std::string& name, const std::string& guid, store::Store& store) {
  std::lock_guard lock(store.mutex);
  return refused_or_gone(store::add_item_to_list(store.db, name, guid));
}

Status remove_from_list(const std::string& name, const std::string& guid, store::Store& store) {
  std::lock_guard lock(store.mutex);
  return refused_or_gone(store::remove_item_from_list(store.db, name, guid));
}

}  // namespace tavlo::app
