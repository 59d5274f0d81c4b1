#include "store/record_reader.h"

#include <array>
#include <cstdint>

namespace tavlo::store {

using base::Error;
using base::Result;
using base::Status;
using json::Reader;

namespace {

enum class FieldKind : uint8_t { text, optional_text, integer, optional_integer, flag, text_list };

struct FieldSpec {
  std::string_view key;
  FieldKind kind;
  bool required;
};

constexpr std::string_view kText = "a string";
constexpr std::string_view kInteger = "i64";
constexpr std::string_view kFlag = "a boolean";
constexpr std::string_view kSequence = "a sequence";

using K = FieldKind;

constexpr std::array<FieldSpec, 24> kItemFields = {{
    {"guid", K::text, true},
    {"title", K::text, true},
    {"summary", K::text, false},
    {"content", K::text, false},
    {"author", K::text, false},
    {"link", K::optional_text, false},
    {"imageUrl", K::optional_text, false},
    {"published", K::integer, true},
    {"isRead", K::flag, false},
    {"isSaved", K::flag, false},
    {"savedAt", K::optional_integer, false},
    {"note", K::optional_text, false},
    {"doi", K::optional_text, false},
    {"pmid", K::optional_text, false},
    {"journal", K::optional_text, false},
    {"pdfUrl", K::optional_text, false},
    {"citationCount", K::integer, false},
    {"isOpenAccess", K::flag, false},
    {"sourceAddress", K::text, true},
    {"sourceTitle", K::text, false},
    {"sourceIconUrl", K::optional_text, false},
    {"isPaper", K::flag, false},
    {"updatedAt", K::integer, false},
    {"deletedAt", K::optional_integer, false},
}};

constexpr std::array<FieldSpec, 9> kSourceFields = {{
    {"address", K::text, true},
    {"title", K::text, true},
    {"siteUrl", K::optional_text, false},
    {"kind", K::text, false},
    {"repository", K::optional_text, false},
    {"folder", K::optional_text, false},
    {"muted", K::flag, false},
    {"updatedAt", K::integer, false},
    {"deletedAt", K::optional_integer, false},
}};

constexpr std::array<FieldSpec, 5> kListFields = {{
    {"name", K::text, true},
    {"createdAt", K::integer, false},
    {"items", K::text_list, false},
    {"updatedAt", K::integer, false},
    {"deletedAt", K::optional_integer, false},
}};

template <size_t N>
int match_field(const std::array<FieldSpec, N>& fields, std::string_view key, int hint) {
  // Files written by either edition list the keys in order: try the next one first.
  if (hint >= 0 && hint < static_cast<int>(N) && fields[static_cast<size_t>(hint)].key == key) return hint;
  for (size_t i = 0; i < N; ++i)
    if (fields[i].key == key) return static_cast<int>(i);
  return kOtherField;
}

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

// Each record's traits: `member(pos, f)` calls `f` with the pointer to the
// member of the field at `pos`.
struct ItemTraits {
  using Record = Item;
  static constexpr std::string_view name = "struct Item";
  static constexpr std::string_view array_name = "struct Item with 24 elements";
  static constexpr const auto& fields = kItemFields;

  template <typename F>
  static auto member(int pos, F&& f) {
    switch (pos) {
      case 0: return f(&Item::guid);
      case 1: return f(&Item::title);
      case 2: return f(&Item::summary);
      case 3: return f(&Item::content);
      case 4: return f(&Item::author);
      case 5: return f(&Item::link);
      case 6: return f(&Item::imageUrl);
      case 7: return f(&Item::published);
      case 8: return f(&Item::isRead);
      case 9: return f(&Item::isSaved);
      case 10: return f(&Item::savedAt);
      case 11: return f(&Item::note);
      case 12: return f(&Item::doi);
      case 13: return f(&Item::pmid);
      case 14: return f(&Item::journal);
      case 15: return f(&Item::pdfUrl);
      case 16: return f(&Item::citationCount);
      case 17: return f(&Item::isOpenAccess);
      case 18: return f(&Item::sourceAddress);
      case 19: return f(&Item::sourceTitle);
      case 20: return f(&Item::sourceIconUrl);
      case 21: return f(&Item::isPaper);
      case 22: return f(&Item::updatedAt);
      default: return f(&Item::deletedAt);
    }
  }
  static void set_defaults(Item&) {}
};

struct SourceTraits {
  using Record = Source;
  static constexpr std::string_view name = "struct Source";
  static constexpr std::string_view array_name = "struct Source with 9 elements";
  static constexpr const auto& fields = kSourceFields;

  template <typename F>
  static auto member(int pos, F&& f) {
    switch (pos) {
      case 0: return f(&Source::address);
      case 1: return f(&Source::title);
      case 2: return f(&Source::siteUrl);
      case 3: return f(&Source::kind);
      case 4: return f(&Source::repository);
      case 5: return f(&Source::folder);
      case 6: return f(&Source::muted);
      case 7: return f(&Source::updatedAt);
      default: return f(&Source::deletedAt);
    }
  }
  static void set_defaults(Source& s) { s.kind = default_source_kind(); }
};

struct ListTraits {
  using Record = ReadingList;
  static constexpr std::string_view name = "struct ReadingList";
  static constexpr std::string_view array_name = "struct ReadingList with 5 elements";
  static constexpr const auto& fields = kListFields;

  template <typename F>
  static auto member(int pos, F&& f) {
    switch (pos) {
      case 0: return f(&ReadingList::name);
      case 1: return f(&ReadingList::createdAt);
      case 2: return f(&ReadingList::items);
      case 3: return f(&ReadingList::updatedAt);
      default: return f(&ReadingList::deletedAt);
    }
  }
  static void set_defaults(ReadingList&) {}
};

template <typename T>
Status read_field(Reader& r, typename T::Record& rec, int pos) {
  return T::member(pos, [&](auto m) { return read_value(r, rec.*m); });
}

template <typename T>
void keep_fields(typename T::Record& record, const typename T::Record& local, GivenKeys keys) {
  for (int pos = 0; pos < static_cast<int>(T::fields.size()); ++pos)
    if (!gives(keys, pos)) T::member(pos, [&](auto m) { record.*m = local.*m; });
}

std::string length_message(size_t position, std::string_view expected) {
  return "invalid length " + std::to_string(position) + ", expected " + std::string(expected);
}

template <typename T>
Result<typename T::Record> read_record(Reader& r, GivenKeys& given) {
  using Record = typename T::Record;
  constexpr size_t n = T::fields.size();
  auto kind = r.peek();
  if (!kind) return Error{kind.error()};
  Record rec;
  T::set_defaults(rec);

  if (*kind == json::Kind::object) {
    if (auto st = r.begin_object(T::name); !st) return Error{st.error()};
    given = 0;
    int hint = 0;
    std::string_view key;
    for (;;) {
      auto more = r.next_key(key);
      if (!more) return Error{more.error()};
      if (!*more) break;
      int pos = match_field(T::fields, key, hint);
      if (pos == kOtherField) {
        if (auto v = r.skip(); !v) return Error{v.error()};
        continue;
      }
      GivenKeys bit = GivenKeys{1} << pos;
      if (given & bit) return r.error("duplicate field `" + std::string(key) + "`");
      given |= bit;
      hint = pos + 1;
      if (auto st = read_field<T>(r, rec, pos); !st) return Error{st.error()};
    }
    for (size_t i = 0; i < n; ++i) {
      if (T::fields[i].required && !gives(given, static_cast<int>(i)))
        return r.error_at_close("missing field `" + std::string(T::fields[i].key) + "`");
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
          if (T::fields[j].required) return r.error_at_close(length_message(j, T::array_name));
        return rec;
      }
      if (auto st = read_field<T>(r, rec, static_cast<int>(i)); !st) return Error{st.error()};
      given |= GivenKeys{1} << i;
    }
    if (auto st = r.close_array(); !st) return Error{st.error()};
    return rec;
  }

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

int match_item_field(std::string_view key) { return match_field(kItemFields, key, -1); }
int match_source_field(std::string_view key) { return match_field(kSourceFields, key, -1); }

std::string default_source_kind() { return "web"; }

void keep_left_out(Source& record, const Source& local, GivenKeys keys) {
  keep_fields<SourceTraits>(record, local, keys);
}
void keep_left_out(ReadingList& record, const ReadingList& local, GivenKeys keys) {
  keep_fields<ListTraits>(record, local, keys);
}

Result<Item> read_item_record(Reader& reader) { return read_one_record<ItemTraits>(reader); }
Result<Source> read_source_record(Reader& reader) { return read_one_record<SourceTraits>(reader); }
Result<ReadingList> read_reading_list_record(Reader& reader) { return read_one_record<ListTraits>(reader); }

Result<std::vector<Item>> read_items(Reader& reader) { return read_record_array<ItemTraits>(reader); }
Result<std::vector<Source>> read_sources(Reader& reader) { return read_record_array<SourceTraits>(reader); }
Result<std::vector<ReadingList>> read_reading_lists(Reader& reader) {
  return read_record_array<ListTraits>(reader);
}

namespace {

constexpr std::array<std::string_view, 5> kLibraryKeys = {"version", "savedAt", "sources", "lists", "saved"};

Status read_library_field(Reader& r, Library& lib, size_t pos, LibraryKeys* keys) {
  switch (pos) {
    case 0: {
      auto v = r.read_u32("u32");
      if (!v) return Error{v.error()};
      lib.version = *v;
      return {};
    }
    case 1: return read_value(r, lib.savedAt);
    case 2: {
      auto v = read_record_array<SourceTraits>(r, keys ? &keys->sources : nullptr);
      if (!v) return Error{v.error()};
      lib.sources = std::move(*v);
      return {};
    }
    case 3: {
      auto v = read_record_array<ListTraits>(r, keys ? &keys->lists : nullptr);
      if (!v) return Error{v.error()};
      lib.lists = std::move(*v);
      return {};
    }
    default: {
      auto v = read_record_array<ItemTraits>(r, keys ? &keys->saved : nullptr);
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
  if (auto st = r.finish(); !st) return Error{st.error()};
  return lib;
}

}  // namespace tavlo::store
