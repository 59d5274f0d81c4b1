#include "store/snapshot.h"

#include <atomic>
#include <charconv>
#include <type_traits>

#include "json/writer.h"
#include "store/fields.h"
#include "store/item_queries.h"
#include "store/items.h"
#include "store/serialise.h"
#include "store/sources.h"
#include "store/statement.h"

namespace tavlo::store {

namespace {

using detail::RowReader;
using detail::Statement;

// One column as the Item's JSON value, by the member's type (the reading
// rules of the records); texts without a copy.
template <typename Value>
void write_column(json::Writer& w, RowReader& r, int col) {
  if constexpr (std::is_same_v<Value, std::string>) {
    w.string(r.text_view(col));
  } else if constexpr (std::is_same_v<Value, std::optional<std::string>>) {
    auto v = r.optional_text_view(col);
    v ? w.string(*v) : w.null();
  } else if constexpr (std::is_same_v<Value, int64_t>) {
    w.integer(r.integer(col));
  } else if constexpr (std::is_same_v<Value, std::optional<int64_t>>) {
    w.optional_integer(r.optional_integer(col));
  } else {
    static_assert(std::is_same_v<Value, bool>);
    w.boolean(r.flag(col));
  }
}

// One article query as a JSON array of Items, an article a line (the
// page's reader finds them so as the text comes); the first bad row fails it.
base::Status write_items(Connection& db, std::string_view sql, json::Writer& w) {
  auto s = Statement::prepare(db, sql);
  if (!s) return base::Error{s.error()};
  w.begin_lines();
  for (;;) {
    auto row = s->step();
    if (!row) return base::Error{row.error()};
    if (!*row) break;
    RowReader r(*s);
    // The Item's keys in its order, each from its column.
    w.begin_object();
    for_each_column<kItemFields>([&](auto field) {
      w.key(field.key);
      write_column<value_of<decltype(field)>>(w, r, static_cast<int>(field.index));
    });
    w.end_object();
    if (r.error()) return base::Error{*r.error()};
  }
  w.end_array();
  return {};
}

// The few sources and lists are read as records and written whole.
template <typename Record>
void write_records(json::Writer& w, std::string_view key, const std::vector<Record>& records,
                   void (*write)(json::Writer&, const Record&)) {
  w.key(key);
  w.begin_array();
  for (const auto& r : records) write(w, r);
  w.end_array();
}

std::optional<int64_t> last_sync(Connection& db) {
  auto text = read_setting(db, "lastSync");
  return text ? parse_last_sync(*text) : std::nullopt;
}

}  // namespace

std::optional<int64_t> parse_last_sync(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  // from_chars takes a minus sign but not a plus; keeping the minus in front
  // lets INT64_MIN fit.
  std::string_view number = negative ? text : digits;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

base::Result<Snapshot> load_snapshot(Connection& db) {
  Snapshot snap;
  auto sources = load_active_sources_with_errors(db);
  if (!sources) return base::Error{sources.error()};
  for (auto& [source, error] : *sources) {
    snap.sources.push_back(std::move(source));
    snap.sourceErrors.push_back(std::move(error));
  }
  auto items = listed_items(db);
  if (!items) return base::Error{items.error()};
  snap.items = std::move(*items);
  auto saved = load_saved_items(db);
  if (!saved) return base::Error{saved.error()};
  snap.saved = std::move(*saved);
  auto lists = load_active_lists(db);
  if (!lists) return base::Error{lists.error()};
  snap.lists = std::move(*lists);
  snap.syncFolder = read_setting(db, "syncFolder");
  snap.lastSync = last_sync(db);
  return snap;
}

base::Result<std::string> snapshot_json(Connection& db) {
  // Room for the last snapshot and a little more, so that the text of a
  // large library is not moved again and again while it grows.
  static std::atomic<size_t> last_size{0};
  std::string out;
  out.reserve(last_size.load(std::memory_order_relaxed) / 8 * 9);
  json::Writer w(out);
  w.begin_object();
  auto sources = load_active_sources_with_errors(db);
  if (!sources) return base::Error{sources.error()};
  w.key("sources");
  w.begin_array();
  for (const auto& [source, error] : *sources) serialise_snapshot_source(w, source, error);
  w.end_array();
  w.key("items");
  if (auto st = write_items(db, detail::kListedItems, w); !st) return base::Error{st.error()};
  w.key("saved");
  if (auto st = write_items(db, detail::kSavedItems, w); !st) return base::Error{st.error()};
  auto lists = load_active_lists(db);
  if (!lists) return base::Error{lists.error()};
  write_records(w, "lists", *lists, serialise_reading_list);
  w.member("syncFolder", read_setting(db, "syncFolder"));
  w.member("lastSync", last_sync(db));
  w.end_object();
  last_size.store(out.size(), std::memory_order_relaxed);
  return out;
}

}  // namespace tavlo::store
