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

// The value of one field, by kind, into its member.
Status read_text(Reader& r, std::string& out) {
  auto v = r.read_string(kText);
  if (!v) return Error{v.error()};
  out = std::move(*v);
  return {};
}

Status read_optional_text(Reader& r, std::optional<std::string>& out) {
  auto v = r.read_optional_string(kText);
  if (!v) return Error{v.error()};
  out = std::move(*v);
  return {};
}

Status read_integer(Reader& r, int64_t& out) {
  auto v = r.read_i64(kInteger);
  if (!v) return Error{v.error()};
  out = *v;
  return {};
}

Status read_optional_integer(Reader& r, std::optional<int64_t>& out) {
  auto v = r.read_optional_i64(kInteger);
  if (!v) return Error{v.error()};
  out = *v;
  return {};
}

Status read_flag(Reader& r, bool& out) {
  auto v = r.read_bool(kFlag);
  if (!v) return Error{v.error()};
  out = *v;
  return {};
}

Status read_text_list(Reader& r, std::vector<std::string>& out) {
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

struct ItemTraits {
  using Record = Item;
  static constexpr std::string_view name = "struct Item";
  static constexpr std::string_view array_name = "struct Item with 24 elements";
  static constexpr const auto& fields = kItemFields;

  static Status read(Reader& r, Item& it, int pos) {
    switch (pos) {
      case 0: return read_text(r, it.guid);
      case 1: return read_text(r, it.title);
      case 2: return read_text(r, it.summary);
      case 3: return read_text(r, it.content);
      case 4: return read_text(r, it.author);
      case 5: return read_optional_text(r, it.link);
      case 6: return read_optional_text(r, it.imageUrl);
      case 7: return read_integer(r, it.published);
      case 8: return read_flag(r, it.isRead);
      case 9: return read_flag(r, it.isSaved);
      case 10: return read_optional_integer(r, it.savedAt);
      case 11: return read_optional_text(r, it.note);
      case 12: return read_optional_text(r, it.doi);
      case 13: return read_optional_text(r, it.pmid);
      case 14: return read_optional_text(r, it.journal);
      case 15: return read_optional_text(r, it.pdfUrl);
      case 16: return read_integer(r, it.citationCount);
      case 17: return read_flag(r, it.isOpenAccess);
      case 18: return read_text(r, it.sourceAddress);
      case 19: return read_text(r, it.sourceTitle);
      case 20: return read_optional_text(r, it.sourceIconUrl);
      case 21: return read_flag(r, it.isPaper);
      case 22: return read_integer(r, it.updatedAt);
      default: return read_optional_integer(r, it.deletedAt);
    }
  }
  static void set_defaults(Item&) {}
};

struct SourceTraits {
  using Record = Source;
  static constexpr std::string_view name = "struct Source";
  static constexpr std::string_view array_name = "struct Source with 9 elements";
  static constexpr const auto& fields = kSourceFields;

  static Status read(Reader& r, Source& s, int pos) {
    switch (pos) {
      case 0: return read_text(r, s.address);
      case 1: return read_text(r, s.title);
      case 2: return read_optional_text(r, s.siteUrl);
      case 3: return read_text(r, s.kind);
      case 4: return read_optional_text(r, s.repository);
      case 5: return read_optional_text(r, s.folder);
      case 6: return read_flag(r, s.muted);
      case 7: return read_integer(r, s.updatedAt);
      default: return read_optional_integer(r, s.deletedAt);
    }
  }
  static void set_defaults(Source& s) { s.kind = default_source_kind(); }
};

struct ListTraits {
  using Record = ReadingList;
  static constexpr std::string_view name = "struct ReadingList";
  static constexpr std::string_view array_name = "struct ReadingList with 5 elements";
  static constexpr const auto& fields = kListFields;

  static Status read(Reader& r, ReadingList& l, int pos) {
    switch (pos) {
      case 0: return read_text(r, l.name);
      case 1: return read_integer(r, l.createdAt);
      case 2: return read_text_list(r, l.items);
      case 3: return read_integer(r, l.updatedAt);
      default: return read_optional_integer(r, l.deletedAt);
    }
  }
  static void set_defaults(ReadingList&) {}
};

std::string length_message(size_t position, std::string_view expected) {
  return "invalid length " + std::to_string(position) + ", expected " + std::string(expected);
}

template <typename T>
Result<typename T::Record> read_record(Reader& r) {
  using Record = typename T::Record;
  constexpr size_t n = T::fields.size();
  auto kind = r.peek();
  if (!kind) return Error{kind.error()};
  Record rec;
  T::set_defaults(rec);

  if (*kind == json::Kind::object) {
    if (auto st = r.begin_object(T::name); !st) return Error{st.error()};
    uint32_t given = 0;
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
      uint32_t bit = uint32_t{1} << pos;
      if (given & bit) return r.error("duplicate field `" + std::string(key) + "`");
      given |= bit;
      hint = pos + 1;
      if (auto st = T::read(r, rec, pos); !st) return Error{st.error()};
    }
    for (size_t i = 0; i < n; ++i) {
      if (T::fields[i].required && !(given & (uint32_t{1} << i)))
        return r.error_at_close("missing field `" + std::string(T::fields[i].key) + "`");
    }
    return rec;
  }

  if (*kind == json::Kind::array) {
    if (auto st = r.begin_array(T::array_name); !st) return Error{st.error()};
    for (size_t i = 0; i < n; ++i) {
      auto more = r.next_element();
      if (!more) return Error{more.error()};
      if (!*more) {
        // The array ended early: the rest take their defaults unless required.
        for (size_t j = i; j < n; ++j)
          if (T::fields[j].required) return r.error_at_close(length_message(j, T::array_name));
        return rec;
      }
      if (auto st = T::read(r, rec, static_cast<int>(i)); !st) return Error{st.error()};
    }
    if (auto st = r.close_array(); !st) return Error{st.error()};
    return rec;
  }

  return r.type_error(T::name);
}

template <typename T>
Result<std::vector<typename T::Record>> read_record_array(Reader& r) {
  std::vector<typename T::Record> out;
  if (auto st = r.begin_array(kSequence); !st) return Error{st.error()};
  for (;;) {
    auto more = r.next_element();
    if (!more) return Error{more.error()};
    if (!*more) return out;
    auto rec = read_record<T>(r);
    if (!rec) return Error{rec.error()};
    out.push_back(std::move(*rec));
  }
}

}  // namespace

int match_item_field(std::string_view key) { return match_field(kItemFields, key, -1); }
int match_source_field(std::string_view key) { return match_field(kSourceFields, key, -1); }

std::string default_source_kind() { return "web"; }

Result<Item> read_item_record(Reader& reader) { return read_record<ItemTraits>(reader); }
Result<Source> read_source_record(Reader& reader) { return read_record<SourceTraits>(reader); }
Result<ReadingList> read_reading_list_record(Reader& reader) { return read_record<ListTraits>(reader); }

Result<std::vector<Item>> read_items(Reader& reader) { return read_record_array<ItemTraits>(reader); }
Result<std::vector<Source>> read_sources(Reader& reader) { return read_record_array<SourceTraits>(reader); }
Result<std::vector<ReadingList>> read_reading_lists(Reader& reader) {
  return read_record_array<ListTraits>(reader);
}

namespace {

constexpr std::array<std::string_view, 5> kLibraryKeys = {"version", "savedAt", "sources", "lists", "saved"};

Status read_library_field(Reader& r, Library& lib, size_t pos) {
  switch (pos) {
    case 0: {
      auto v = r.read_u32("u32");
      if (!v) return Error{v.error()};
      lib.version = *v;
      return {};
    }
    case 1: return read_integer(r, lib.savedAt);
    case 2: {
      auto v = read_sources(r);
      if (!v) return Error{v.error()};
      lib.sources = std::move(*v);
      return {};
    }
    case 3: {
      auto v = read_reading_lists(r);
      if (!v) return Error{v.error()};
      lib.lists = std::move(*v);
      return {};
    }
    default: {
      auto v = read_items(r);
      if (!v) return Error{v.error()};
      lib.saved = std::move(*v);
      return {};
    }
  }
}

Result<Library> read_library_value(Reader& r) {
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
      if (auto st = read_library_field(r, lib, pos); !st) return Error{st.error()};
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
      if (auto st = read_library_field(r, lib, i); !st) return Error{st.error()};
    }
    if (auto st = r.close_array(); !st) return Error{st.error()};
    return lib;
  }
  return r.type_error("struct Library");
}

}  // namespace

Result<Library> read_library(std::string_view text) {
  Reader r(text);
  auto lib = read_library_value(r);
  if (!lib) return lib;
  if (auto st = r.finish(); !st) return Error{st.error()};
  return lib;
}

}  // namespace tavlo::store
