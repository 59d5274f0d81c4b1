#include "store/snapshot.h"

#include <atomic>
#include <charconv>

#include "json/writer.h"
#include "store/items.h"
#include "store/serialise.h"
#include "store/sources.h"
#include "store/statement.h"

namespace tavlo::store {

namespace {

using detail::RowReader;
using detail::Statement;

// The article reads of listed_items and load_saved_items, word for word: the
// snapshot's bytes must not depend on the path that wrote them.
#define SNAPSHOT_ITEM_COLS                                                                           \
  "guid, title, summary, '' AS content, author, link, image_url, published, is_read, is_saved, "   \
  "saved_at, note, doi, pmid, journal, pdf_url, citation_count, is_open_access, source_address, " \
  "source_title, source_icon_url, is_paper, updated_at, deleted_at"
constexpr const char* kListed =
    "SELECT " SNAPSHOT_ITEM_COLS " FROM items WHERE deleted_at IS NULL ORDER BY published DESC, rowid DESC";
constexpr const char* kSaved =
    "SELECT " SNAPSHOT_ITEM_COLS " FROM items WHERE deleted_at IS NULL AND is_saved = 1 ORDER BY saved_at DESC";

// How a column is read (the reading rules of the records) and written.
enum class Kind { text, optional_text, integer, optional_integer, flag };
struct Column {
  std::string_view key;  // the Item's JSON key, in the record's order
  Kind kind;
};
constexpr Column kItemColumns[] = {
    {"guid", Kind::text},
    {"title", Kind::text},
    {"summary", Kind::text},
    {"content", Kind::text},
    {"author", Kind::text},
    {"link", Kind::optional_text},
    {"imageUrl", Kind::optional_text},
    {"published", Kind::integer},
    {"isRead", Kind::flag},
    {"isSaved", Kind::flag},
    {"savedAt", Kind::optional_integer},
    {"note", Kind::optional_text},
    {"doi", Kind::optional_text},
    {"pmid", Kind::optional_text},
    {"journal", Kind::optional_text},
    {"pdfUrl", Kind::optional_text},
    {"citationCount", Kind::integer},
    {"isOpenAccess", Kind::flag},
    {"sourceAddress", Kind::text},
    {"sourceTitle", Kind::text},
    {"sourceIconUrl", Kind::optional_text},
    {"isPaper", Kind::flag},
    {"updatedAt", Kind::integer},
    {"deletedAt", Kind::optional_integer},
};

void write_column(json::Writer& w, RowReader& r, int col, Kind kind) {
  switch (kind) {
    case Kind::text: return w.string(r.text_view(col));
    case Kind::optional_text: {
      auto v = r.optional_text_view(col);
      return v ? w.string(*v) : w.null();
    }
    case Kind::integer: return w.integer(r.integer(col));
    case Kind::optional_integer: return w.optional_integer(r.optional_integer(col));
    case Kind::flag: return w.boolean(r.flag(col));
  }
}

// One article query as a JSON array of Items; the first bad row fails it.
base::Status write_items(Connection& db, const char* sql, json::Writer& w) {
  auto s = Statement::prepare(db, sql);
  if (!s) return base::Error{s.error()};
  w.begin_array();
  for (;;) {
    auto row = s->step();
    if (!row) return base::Error{row.error()};
    if (!*row) break;
    RowReader r(*s);
    w.begin_object();
    int col = 0;
    for (const Column& c : kItemColumns) {
      w.key(c.key);
      write_column(w, r, col++, c.kind);
    }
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
  if (auto st = write_items(db, kListed, w); !st) return base::Error{st.error()};
  w.key("saved");
  if (auto st = write_items(db, kSaved, w); !st) return base::Error{st.error()};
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
