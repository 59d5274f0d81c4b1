#include "store/snapshot.h"

#include <charconv>

#include "store/items.h"
#include "store/sources.h"

namespace tavlo::store {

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
  auto sources = load_active_sources(db);
  if (!sources) return base::Error{sources.error()};
  snap.sources = std::move(*sources);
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
  if (auto last = read_setting(db, "lastSync")) snap.lastSync = parse_last_sync(*last);
  return snap;
}

}  // namespace tavlo::store
