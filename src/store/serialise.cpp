/*
 * Writes the records, the snapshot and the sync report as JSON through json::Writer. Record fields
 * come from the field tables in store/fields.h: for_each_field visits each entry in table order,
 * and write_member writes its key with the record's member, so the key order follows the table.
 * The string overloads wrap the Writer overloads and put compact or pretty JSON into the caller's
 * text.
 */
#include "store/serialise.h"

#include "store/fields.h"

namespace tavlo::store {

namespace {

// String lists, such as ReadingList's items, are written as an array of strings; every other
// member type goes to Writer::member.
void write_member(json::Writer& w, std::string_view key, const std::vector<std::string>& texts) {
  w.key(key);
  w.begin_array();
  for (const auto& text : texts) w.string(text);
  w.end_array();
}

template <typename Value>
void write_member(json::Writer& w, std::string_view key, const Value& value) {
  w.member(key, value);
}

// Every key of the record, in its order.
template <const auto& Table, typename Record>
void write_members(json::Writer& w, const Record& record) {
  // record.*field.member reads the member that the table entry points to, and that value's type
  // picks write_member's overload.
  for_each_field<Table>([&](auto field) { write_member(w, field.key, record.*field.member); });
}

template <const auto& Table, typename Record>
void write_record(json::Writer& w, const Record& record) {
  w.begin_object();
  write_members<Table>(w, record);
  w.end_object();
}

}  // namespace

void serialise_item(json::Writer& w, const Item& item) { write_record<kItemFields>(w, item); }
void serialise_source(json::Writer& w, const Source& source) { write_record<kSourceFields>(w, source); }
void serialise_reading_list(json::Writer& w, const ReadingList& list) { write_record<kListFields>(w, list); }

// The same keys as serialise_source, then a lastError member that only the window sees.
void serialise_snapshot_source(json::Writer& w, const Source& source, const std::optional<std::string>& last_error) {
  w.begin_object();
  write_members<kSourceFields>(w, source);
  w.member("lastError", last_error);
  w.end_object();
}

void serialise_snapshot(json::Writer& w, const Snapshot& snapshot) {
  w.begin_object();
  w.key("sources");
  w.begin_array();
  for (size_t i = 0; i < snapshot.sources.size(); ++i) {
    // When sourceErrors is shorter than sources, the missing places are written as null.
    static const std::optional<std::string> none;
    serialise_snapshot_source(w, snapshot.sources[i], i < snapshot.sourceErrors.size() ? snapshot.sourceErrors[i] : none);
  }
  w.end_array();
  // An article a line, as the streamed snapshot writes them.
  w.key("items");
  // items and saved use begin_lines, one article a line, but close with end_array like the other
  // arrays.
  w.begin_lines();
  for (const auto& i : snapshot.items) serialise_item(w, i);
  w.end_array();
  w.key("saved");
  w.begin_lines();
  for (const auto& i : snapshot.saved) serialise_item(w, i);
  w.end_array();
  w.key("lists");
  w.begin_array();
  for (const auto& l : snapshot.lists) serialise_reading_list(w, l);
  w.end_array();
  w.member("syncFolder", snapshot.syncFolder);
  w.member("lastSync", snapshot.lastSync);
  w.end_object();
}

void serialise_sync_report(json::Writer& w, const SyncReport& report) {
  w.begin_object();
  w.member("sourcesIn", report.sourcesIn);
  w.member("itemsIn", report.itemsIn);
  w.member("listsIn", report.listsIn);
  w.member("sourcesOut", report.sourcesOut);
  w.member("itemsOut", report.itemsOut);
  w.end_object();
}

namespace {

// Each call builds a fresh Writer over `out` with the given layout and runs the matching Writer
// overload of serialise_*.
template <typename Record>
void append(std::string& out, json::Layout layout, const Record& r,
            void (*write)(json::Writer&, const Record&)) {
  json::Writer w(out, layout);
  write(w, r);
}

}  // namespace

// Passing serialise_item picks its Writer overload, because append's function pointer type takes a
// json::Writer&.
void serialise_item(std::string& out, const Item& item) {
  append<Item>(out, json::Layout::compact, item, serialise_item);
}
void serialise_item_pretty(std::string& out, const Item& item) {
  append<Item>(out, json::Layout::pretty, item, serialise_item);
}
void serialise_source(std::string& out, const Source& source) {
  append<Source>(out, json::Layout::compact, source, serialise_source);
}
void serialise_source_pretty(std::string& out, const Source& source) {
  append<Source>(out, json::Layout::pretty, source, serialise_source);
}
void serialise_reading_list(std::string& out, const ReadingList& list) {
  append<ReadingList>(out, json::Layout::compact, list, serialise_reading_list);
}
void serialise_reading_list_pretty(std::string& out, const ReadingList& list) {
  append<ReadingList>(out, json::Layout::pretty, list, serialise_reading_list);
}
void serialise_snapshot(std::string& out, const Snapshot& snapshot) {
  append<Snapshot>(out, json::Layout::compact, snapshot, serialise_snapshot);
}
void serialise_sync_report(std::string& out, const SyncReport& report) {
  append<SyncReport>(out, json::Layout::compact, report, serialise_sync_report);
}

std::string serialise_snapshot(const Snapshot& snapshot) {
  std::string out;
  serialise_snapshot(out, snapshot);
  return out;
}

std::string serialise_sync_report(const SyncReport& report) {
  std::string out;
  serialise_sync_report(out, report);
  return out;
}

}  // namespace tavlo::store
