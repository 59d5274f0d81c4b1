/*
 * Reads JSON text into Item, Source, ReadingList and Library values. Each record may be an object
 * keyed by field name or an array in field order. A Shape, built from a record's field table,
 * supplies at compile time its keys, its required-field mask, the names used in errors and a
 * per-position table of readers. read_record starts from a default record, notes each key it reads
 * in a GivenKeys mask, and fails on a duplicate key or a missing required one. read_record_array
 * repeats this over a sequence, and read_library applies the same scheme to the top-level Library.
 */
#include "store/record_reader.h"

#include <array>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

#include "store/fields.h"
#include "store/fixed_text.h"

namespace tavlo::store {

using base::Error;
using base::Result;
using base::Status;
using json::Reader;

namespace {

// The expected-kind names passed to the reader, which it uses in its error messages.
constexpr std::string_view kText = "a string";
constexpr std::string_view kInteger = "i64";
constexpr std::string_view kFlag = "a boolean";
constexpr std::string_view kSequence = "a sequence";

// The value of one field, by its member's type.
Status read_value(Reader& r, std::string& out) {
  auto v = r.read_string(kText);
  if (!v) return Error{v.error()};
  out = std::move(*v);
  return {};
}

Status read_value(Reader& r, std::optional<std::string>& out) {
  auto v = r.read_optional_string(kText);
  if (!v) return Error{v.error()};
  out = std::move(*v);
  return {};
}

Status read_value(Reader& r, int64_t& out) {
  auto v = r.read_i64(kInteger);
  if (!v) return Error{v.error()};
  out = *v;
  return {};
}

Status read_value(Reader& r, std::optional<int64_t>& out) {
  auto v = r.read_optional_i64(kInteger);
  if (!v) return Error{v.error()};
  out = *v;
  return {};
}

Status read_value(Reader& r, bool& out) {
  auto v = r.read_bool(kFlag);
  if (!v) return Error{v.error()};
  out = *v;
  return {};
}

// Elements are appended to whatever `out` already holds, and the loop ends successfully at the
// array's close; the first element that is not a string fails the whole read.
Status read_value(Reader& r, std::vector<std::string>& out) {
  if (auto st = r.begin_array(kSequence); !st) return st;
  for (;;) {
    auto more = r.next_element();
    if (!more) return Error{more.error()};
    if (!*more) return {};
    auto v = r.read_string(kText);
    if (!v) return Error{v.error()};
    out.push_back(std::move(*v));
  }
}

// Returns the key's position, or kOtherField when no key matches. Example: with keys {a, b, c},
// after `a` is read the hint is 1, so `b` matches without a scan. A hint of -1, as the public
// matchers pass, always scans from 0.
template <size_t N>
int match_field(const std::array<std::string_view, N>& keys, std::string_view key, int hint) {
  // Files written by either edition list the keys in order: try the next one first.
  if (hint >= 0 && hint < static_cast<int>(N) && keys[static_cast<size_t>(hint)] == key) return hint;
  for (size_t i = 0; i < N; ++i)
    if (keys[i] == key) return static_cast<int>(i);
  return kOtherField;
}

// What the reader needs of a record, from its field table.
template <const auto& Table>
struct Shape {
  using Record = typename std::remove_cvref_t<decltype(Table)>::Record;
  static constexpr size_t size = Table.size;

  // "struct Item", "struct Item with 24 elements"
  static constexpr auto name = detail::generate([](auto& out) { detail::put(out, "struct ", Table.record); });
  static constexpr auto array_name = detail::generate([](auto& out) {
    detail::put(out, "struct ", Table.record, " with ");
    detail::put_number(out, Table.size);
    out(" elements");
  });

  // Each field's key is stored at its own position, so keys[i] names the field that read_field
  // reads for position i.
  static constexpr auto keys = [] {
    std::array<std::string_view, size> k{};
    for_each_field<Table>([&](auto field) { k[field.position] = field.key; });
    return k;
  }();

  // Bit i is set when the field at position i fails if left out. Example: if positions 0 and 2
  // fail, the mask is 0b101.
  static constexpr GivenKeys required = [] {
    GivenKeys bits = 0;
    for_each_field<Table>([&](auto field) {
      if (field.left_out == LeftOut::fails) bits |= GivenKeys{1} << field.position;
    });
    return bits;
  }();

  // Reads the value of the field at `position` into its member.
  static Status read_field(Reader& r, Record& record, int position) {
    using Read = Status (*)(Reader&, Record&);
    // Built once per Shape: one captureless lambda per position, each reading into the member at
    // that position. Overload resolution on the member's type picks the read_value above.
    // `position` must be below `size`; callers pass a match_field result that is not kOtherField,
    // or an array index below `size`.
    static constexpr auto readers = []<size_t... I>(std::index_sequence<I...>) {
      return std::array<Read, size>{
          [](Reader& r, Record& record) { return read_value(r, record.*FieldAt<Table, I>::member); }...};
    }(std::make_index_sequence<size>{});
    return readers[static_cast<size_t>(position)](r, record);
  }

  // A member whose key was not given is copied from `local`, so a record from a file that omitted
  // a key keeps the locally stored value.
  static void keep_left_out(Record& record, const Record& local, GivenKeys given) {
    for_each_field<Table>([&](auto field) {
      if (!gives(given, static_cast<int>(field.position))) record.*field.member = local.*field.member;
    });
  }
};

using ItemShape = Shape<kItemFields>;
using SourceShape = Shape<kSourceFields>;
using ListShape = Shape<kListFields>;

// Example: length_message(1, "struct Item with 24 elements") gives "invalid length 1, expected
// struct Item with 24 elements".
std::string length_message(size_t position, std::string_view expected) {
  return "invalid length " + std::to_string(position) + ", expected " + std::string(expected);
}

template <typename T>
Result<typename T::Record> read_record(Reader& r, GivenKeys& given) {
  using Record = typename T::Record;
  constexpr size_t n = T::size;
  // Peeking chooses between the object form and the array form before anything is consumed.
  auto kind = r.peek();
  if (!kind) return Error{kind.error()};
  Record rec;  // every field at its default

  if (*kind == json::Kind::object) {
    if (auto st = r.begin_object(T::name); !st) return Error{st.error()};
    given = 0;
    // The hint starts at 0, so a file that lists its keys in table order matches each key on the
    // first try.
    int hint = 0;
    std::string_view key;
    for (;;) {
      auto more = r.next_key(key);
      if (!more) return Error{more.error()};
      if (!*more) break;
      int pos = match_field(T::keys, key, hint);
      // Unknown keys are skipped with their values, so a file may carry keys that this table
      // lacks.
      if (pos == kOtherField) {
        if (auto v = r.skip(); !v) return Error{v.error()};
        continue;
      }
      GivenKeys bit = GivenKeys{1} << pos;
      // A repeated key fails the read instead of letting the later value overwrite the earlier
      // one.
      if (given & bit) return r.error("duplicate field `" + std::string(key) + "`");
      given |= bit;
      hint = pos + 1;
      if (auto st = T::read_field(r, rec, pos); !st) return Error{st.error()};
    }
    // The check runs after the whole object is read, so the error reports the missing key at the
    // object's close.
    for (size_t i = 0; i < n; ++i) {
      if (gives(T::required, static_cast<int>(i)) && !gives(given, static_cast<int>(i)))
        return r.error_at_close("missing field `" + std::string(T::keys[i]) + "`");
    }
    return rec;
  }

  if (*kind == json::Kind::array) {
    if (auto st = r.begin_array(T::array_name); !st) return Error{st.error()};
    given = 0;
    for (size_t i = 0; i < n; ++i) {
      auto more = r.next_element();
      if (!more) return Error{more.error()};
      if (!*more) {
        // The array ended early: the rest take their defaults unless required.
        for (size_t j = i; j < n; ++j)
          if (gives(T::required, static_cast<int>(j))) return r.error_at_close(length_message(j, T::array_name));
        return rec;
      }
      if (auto st = T::read_field(r, rec, static_cast<int>(i)); !st) return Error{st.error()};
      // A bit is set only after a successful read, so in array form `given` always covers exactly
      // the positions read so far, from 0 upward.
      given |= GivenKeys{1} << i;
    }
    if (auto st = r.close_array(); !st) return Error{st.error()};
    return rec;
  }

  // Any other kind, such as a number or null, is a type error that names the struct.
  return r.type_error(T::name);
}

// With `keys`, the keys of each record are appended to it.
template <typename T>
Result<std::vector<typename T::Record>> read_record_array(Reader& r, std::vector<GivenKeys>* keys = nullptr) {
  std::vector<typename T::Record> out;
  if (auto st = r.begin_array(kSequence); !st) return Error{st.error()};
  for (;;) {
    auto more = r.next_element();
    if (!more) return Error{more.error()};
    if (!*more) return out;
    // `given` is fresh for each element, and it is pushed right after its record, so keys[k]
    // belongs to out[k] when `keys` starts empty.
    GivenKeys given = 0;
    auto rec = read_record<T>(r, given);
    if (!rec) return Error{rec.error()};
    out.push_back(std::move(*rec));
    if (keys) keys->push_back(given);
  }
}

template <typename T>
Result<typename T::Record> read_one_record(Reader& r) {
  GivenKeys given = 0;
  return read_record<T>(r, given);
}

}  // namespace

// A hint of -1 skips the shortcut, so these matchers always scan the whole key list.
int match_item_field(std::string_view key) { return match_field(ItemShape::keys, key, -1); }
int match_source_field(std::string_view key) { return match_field(SourceShape::keys, key, -1); }

// The default is whatever a default-constructed Source holds in `kind`.
std::string default_source_kind() { return Source{}.kind; }

void keep_left_out(Source& record, const Source& local, GivenKeys keys) {
  SourceShape::keep_left_out(record, local, keys);
}
void keep_left_out(ReadingList& record, const ReadingList& local, GivenKeys keys) {
  ListShape::keep_left_out(record, local, keys);
}

Result<Item> read_item_record(Reader& reader) { return read_one_record<ItemShape>(reader); }
Result<Source> read_source_record(Reader& reader) { return read_one_record<SourceShape>(reader); }
Result<ReadingList> read_reading_list_record(Reader& reader) { return read_one_record<ListShape>(reader); }

Result<std::vector<Item>> read_items(Reader& reader) { return read_record_array<ItemShape>(reader); }
Result<std::vector<Source>> read_sources(Reader& reader) { return read_record_array<SourceShape>(reader); }
Result<std::vector<ReadingList>> read_reading_lists(Reader& reader) {
  return read_record_array<ListShape>(reader);
}

namespace {

// The index of each key here is its position both in read_library_field and in the array form.
// Only the first two keys are required.
constexpr std::array<std::string_view, 5> kLibraryKeys = {"version", "savedAt", "sources", "lists", "saved"};

Status read_library_field(Reader& r, Library& lib, size_t pos, LibraryKeys* keys) {
  // `pos` is always below 5, so `default` handles only "saved".
  switch (pos) {
    case 0: {
      auto v = r.read_u32("u32");
      if (!v) return Error{v.error()};
      lib.version = *v;
      return {};
    }
    case 1: return read_value(r, lib.savedAt);
    case 2: {
      auto v = read_record_array<SourceShape>(r, keys ? &keys->sources : nullptr);
      if (!v) return Error{v.error()};
      lib.sources = std::move(*v);
      return {};
    }
    case 3: {
      auto v = read_record_array<ListShape>(r, keys ? &keys->lists : nullptr);
      if (!v) return Error{v.error()};
      lib.lists = std::move(*v);
      return {};
    }
    default: {
      auto v = read_record_array<ItemShape>(r, keys ? &keys->saved : nullptr);
      if (!v) return Error{v.error()};
      lib.saved = std::move(*v);
      return {};
    }
  }
}

Result<Library> read_library_value(Reader& r, LibraryKeys* keys) {
  auto kind = r.peek();
  if (!kind) return Error{kind.error()};
  Library lib;
  if (*kind == json::Kind::object) {
    if (auto st = r.begin_object("struct Library"); !st) return Error{st.error()};
    // A five-bit mask of the keys seen, used to detect duplicates and the missing required keys.
    unsigned given = 0;
    std::string_view key;
    for (;;) {
      auto more = r.next_key(key);
      if (!more) return Error{more.error()};
      if (!*more) break;
      size_t pos = 0;
      while (pos < kLibraryKeys.size() && kLibraryKeys[pos] != key) ++pos;
      if (pos == kLibraryKeys.size()) {
        if (auto v = r.skip(); !v) return Error{v.error()};
        continue;
      }
      if (given & (1u << pos)) return r.error("duplicate field `" + std::string(key) + "`");
      given |= 1u << pos;
      if (auto st = read_library_field(r, lib, pos, keys); !st) return Error{st.error()};
    }
    // Only version and savedAt must be present; a Library without sources, lists or saved keeps
    // the defaults of those members.
    for (size_t i = 0; i < 2; ++i)
      if (!(given & (1u << i))) return r.error_at_close("missing field `" + std::string(kLibraryKeys[i]) + "`");
    return lib;
  }
  if (*kind == json::Kind::array) {
    constexpr std::string_view expected = "struct Library with 5 elements";
    if (auto st = r.begin_array(expected); !st) return Error{st.error()};
    for (size_t i = 0; i < kLibraryKeys.size(); ++i) {
      auto more = r.next_element();
      if (!more) return Error{more.error()};
      if (!*more) {
        // Example: the array [1] ends at i = 1 and fails with "invalid length 1, expected struct
        // Library with 5 elements". An array with two to four elements leaves the rest at their
        // defaults.
        if (i < 2) return r.error_at_close(length_message(i, expected));
        return lib;
      }
      if (auto st = read_library_field(r, lib, i, keys); !st) return Error{st.error()};
    }
    if (auto st = r.close_array(); !st) return Error{st.error()};
    return lib;
  }
  return r.type_error("struct Library");
}

}  // namespace

Result<Library> read_library(std::string_view text, LibraryKeys* keys) {
  Reader r(text);
  // A key given twice fails the read, so each record list is read at most once.
  if (keys) *keys = LibraryKeys{};
  auto lib = read_library_value(r, keys);
  if (!lib) return lib;
  // If finish fails, the whole library is rejected even though a complete value was read.
  if (auto st = r.finish(); !st) return Error{st.error()};
  return lib;
}

}  // namespace tavlo::store
