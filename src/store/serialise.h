#pragma once
// The JSON forms of the records: one fixed list of keys in one fixed order,
// every key always written (absent values as null).
//
// Two ways in:
//  - the Writer forms write one record as the next value of a document that
//    the caller is building, in that Writer's own layout (so the shared file
//    writes a whole Library through one pretty Writer, and a command writes an
//    array of Items through one compact Writer);
//  - the buffer forms append one whole record to a text, compact or pretty by
//    their name, and the outermost ones return the finished text.

#include <string>

#include "json/writer.h"
#include "store/records.h"

namespace tavlo::store {

// Writer forms: the layout is the Writer's. The `_pretty` names are the same
// writers, kept for call sites that build the shared file.
void serialise_item(json::Writer& w, const Item& item);
void serialise_source(json::Writer& w, const Source& source);
void serialise_reading_list(json::Writer& w, const ReadingList& list);
void serialise_snapshot(json::Writer& w, const Snapshot& snapshot);
void serialise_sync_report(json::Writer& w, const SyncReport& report);
inline void serialise_item_pretty(json::Writer& w, const Item& item) { serialise_item(w, item); }
inline void serialise_source_pretty(json::Writer& w, const Source& source) { serialise_source(w, source); }
inline void serialise_reading_list_pretty(json::Writer& w, const ReadingList& list) {
  serialise_reading_list(w, list);
}

// A Source as the snapshot writes it: the record's keys, then "lastError",
// the text of its latest failed fetch or null.
void serialise_snapshot_source(json::Writer& w, const Source& source, const std::optional<std::string>& last_error);

// Buffer forms: append one record as a complete JSON text.
void serialise_item(std::string& out, const Item& item);                    // compact
void serialise_item_pretty(std::string& out, const Item& item);             // pretty
void serialise_source(std::string& out, const Source& source);              // compact
void serialise_source_pretty(std::string& out, const Source& source);       // pretty
void serialise_reading_list(std::string& out, const ReadingList& list);     // compact
void serialise_reading_list_pretty(std::string& out, const ReadingList& list);  // pretty
void serialise_snapshot(std::string& out, const Snapshot& snapshot);        // compact
void serialise_sync_report(std::string& out, const SyncReport& report);     // compact

// The answers of the snapshot and sync_now commands, as finished texts.
std::string serialise_snapshot(const Snapshot& snapshot);
std::string serialise_sync_report(const SyncReport& report);

}  // namespace tavlo::store
