#pragma once
// Each record's fields, listed once: the JSON key, the database column, the
// member, what a JSON record that leaves the key out gets, and what a merge
// of an incoming record does with the stored column. The column lists of the
// statements that read and write whole records, the row readers and binders,
// the merges' column rules, the snapshot's streamed columns, the JSON writers
// and the JSON readers are all made from these tables.
//
// The refresh's column rules are not: they live apart, by hand, in
// store/items.cpp (kStoreFetched for a fetched article found by its guid,
// kRefresh for one found by its pmid under another guid, the two alike).
// They keep what the reader, the sync and the first fetch wrote, where a
// merge takes the incoming record's word, so no Merge value says them; a
// column they do not name keeps its stored value when a refresh comes.
// tests/store/items_test.cpp checks them column by column against a table
// of its own, apart from the statements' texts.
//
// A new field is one line here, in the record's order, beside its member in
// records.h. Outside the table it also needs its column in the schema (and a
// migration for files that lack it), its place in the texts that
// tests/store/statement_texts_test.cpp expects word for word, and, for an
// article, a row in the refresh's table of rules in tests/store/items_test.cpp
// (and its assignment in both refresh statements, unless a refresh keeps
// it). The kind of its value follows from the member's type.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "store/records.h"

namespace tavlo::store {

// What a JSON record that leaves the field's key out gets.
enum class LeftOut : uint8_t {
  fails,     // nothing: the key is required
  defaults,  // the member's value in a default record
};

// What a merge of an incoming record does with the stored row's column.
enum class Merge : uint8_t {
  identity,        // the row's key: the conflict is found by it, it is never set
  given,           // the incoming value, unless the record left the key out
  longer,          // the incoming text when it has more characters, else the stored one
  if_none_stored,  // the stored value unless it is NULL, else the incoming one
  if_present,      // the incoming value unless it is NULL, else the stored one
  kept,            // the stored value, always
  own,             // each merge statement sets it in its own words, after the others
};

template <typename Record, typename Value>
struct Field {
  using value_type = Value;

  std::string_view key;     // in JSON
  std::string_view column;  // in the database; empty for a list of texts, which has a table of its own
  Value Record::*member;
  LeftOut left_out;
  Merge merge;

  // A list of texts is kept in rows of its own, every other kind in a column.
  static constexpr bool has_column = !std::is_same_v<Value, std::vector<std::string>>;
};
template <typename Record, typename Value>
Field(std::string_view, std::string_view, Value Record::*, LeftOut, Merge) -> Field<Record, Value>;

template <typename Record_, typename... Values>
struct FieldTable {
  using Record = Record_;
  static constexpr size_t size = sizeof...(Values);

  // How many of the fields before `position` have a column.
  static constexpr size_t columns_before(size_t position) {
    constexpr bool has[] = {Field<Record, Values>::has_column...};
    size_t n = 0;
    for (size_t p = 0; p < position; ++p) n += has[p] ? 1 : 0;
    return n;
  }

  constexpr FieldTable(std::string_view record_name, std::string_view table_name, Field<Record, Values>... f)
      : record(record_name), table(table_name), fields(f...) {}

  std::string_view record;  // the record's name, in read errors
  std::string_view table;   // the database table of its rows
  std::tuple<Field<Record, Values>...> fields;
};
template <typename Record, typename... Values>
FieldTable(std::string_view, std::string_view, Field<Record, Values>...) -> FieldTable<Record, Values...>;

inline constexpr FieldTable kItemFields{
    "Item", "items",
    //    key              column             member                 left out            merged
    Field{"guid",          "guid",            &Item::guid,           LeftOut::fails,    Merge::identity},
    Field{"title",         "title",           &Item::title,          LeftOut::fails,    Merge::given},
    Field{"summary",       "summary",         &Item::summary,        LeftOut::defaults, Merge::given},
    Field{"content",       "content",         &Item::content,        LeftOut::defaults, Merge::longer},
    Field{"author",        "author",          &Item::author,         LeftOut::defaults, Merge::given},
    Field{"link",          "link",            &Item::link,           LeftOut::defaults, Merge::given},
    Field{"imageUrl",      "image_url",       &Item::imageUrl,       LeftOut::defaults, Merge::if_none_stored},
    Field{"published",     "published",       &Item::published,      LeftOut::fails,    Merge::kept},
    Field{"isRead",        "is_read",         &Item::isRead,         LeftOut::defaults, Merge::given},
    Field{"isSaved",       "is_saved",        &Item::isSaved,        LeftOut::defaults, Merge::own},
    Field{"savedAt",       "saved_at",        &Item::savedAt,        LeftOut::defaults, Merge::own},
    Field{"note",          "note",            &Item::note,           LeftOut::defaults, Merge::given},
    Field{"doi",           "doi",             &Item::doi,            LeftOut::defaults, Merge::if_present},
    Field{"pmid",          "pmid",            &Item::pmid,           LeftOut::defaults, Merge::if_present},
    Field{"journal",       "journal",         &Item::journal,        LeftOut::defaults, Merge::if_present},
    Field{"pdfUrl",        "pdf_url",         &Item::pdfUrl,         LeftOut::defaults, Merge::if_present},
    Field{"citationCount", "citation_count",  &Item::citationCount,  LeftOut::defaults, Merge::given},
    Field{"isOpenAccess",  "is_open_access",  &Item::isOpenAccess,   LeftOut::defaults, Merge::given},
    Field{"sourceAddress", "source_address",  &Item::sourceAddress,  LeftOut::fails,    Merge::kept},
    Field{"sourceTitle",   "source_title",    &Item::sourceTitle,    LeftOut::defaults, Merge::kept},
    Field{"sourceIconUrl", "source_icon_url", &Item::sourceIconUrl,  LeftOut::defaults, Merge::kept},
    Field{"isPaper",       "is_paper",        &Item::isPaper,        LeftOut::defaults, Merge::kept},
    Field{"updatedAt",     "updated_at",      &Item::updatedAt,      LeftOut::defaults, Merge::given},
    Field{"deletedAt",     "deleted_at",      &Item::deletedAt,      LeftOut::defaults, Merge::own},
};

inline constexpr FieldTable kSourceFields{
    "Source", "sources",
    //    key           column        member               left out            merged
    Field{"address",    "address",    &Source::address,    LeftOut::fails,    Merge::identity},
    Field{"title",      "title",      &Source::title,      LeftOut::fails,    Merge::given},
    Field{"siteUrl",    "site_url",   &Source::siteUrl,    LeftOut::defaults, Merge::given},
    Field{"kind",       "kind",       &Source::kind,       LeftOut::defaults, Merge::given},
    Field{"repository", "repository", &Source::repository, LeftOut::defaults, Merge::given},
    Field{"folder",     "folder",     &Source::folder,     LeftOut::defaults, Merge::given},
    Field{"muted",      "muted",      &Source::muted,      LeftOut::defaults, Merge::given},
    Field{"updatedAt",  "updated_at", &Source::updatedAt,  LeftOut::defaults, Merge::given},
    Field{"deletedAt",  "deleted_at", &Source::deletedAt,  LeftOut::defaults, Merge::given},
};

// The members are the rows of list_items, which the list statements write.
inline constexpr FieldTable kListFields{
    "ReadingList", "lists",
    //    key          column        member                    left out            merged
    Field{"name",      "name",       &ReadingList::name,       LeftOut::fails,    Merge::identity},
    Field{"createdAt", "created_at", &ReadingList::createdAt,  LeftOut::defaults, Merge::given},
    Field{"items",     "",           &ReadingList::items,      LeftOut::defaults, Merge::own},
    Field{"updatedAt", "updated_at", &ReadingList::updatedAt,  LeftOut::defaults, Merge::given},
    Field{"deletedAt", "deleted_at", &ReadingList::deletedAt,  LeftOut::defaults, Merge::given},
};

// Walking a table.

// The field at `P` of a table, as constants: its line, its position, and the
// index of its column among the table's columns.
template <const auto& Table, size_t P>
struct FieldAt {
  static constexpr const auto& line = std::get<P>(Table.fields);
  using value_type = typename std::remove_cvref_t<decltype(line)>::value_type;

  static constexpr std::string_view key = line.key;
  static constexpr std::string_view column = line.column;
  static constexpr auto member = line.member;
  static constexpr LeftOut left_out = line.left_out;
  static constexpr Merge merge = line.merge;
  static constexpr bool has_column = std::remove_cvref_t<decltype(line)>::has_column;
  static constexpr size_t position = P;
  static constexpr size_t index = Table.columns_before(P);
};

template <typename F>
using value_of = typename std::remove_cvref_t<F>::value_type;

// Calls `fn(field)` with the FieldAt of each field, in the record's order:
// every part of a field is a constant where it is used.
template <const auto& Table, typename Fn>
constexpr void for_each_field(Fn&& fn) {
  [&]<size_t... P>(std::index_sequence<P...>) {
    (fn(FieldAt<Table, P>{}), ...);
  }(std::make_index_sequence<Table.size>{});
}

// The same for the fields that have a column.
template <const auto& Table, typename Fn>
constexpr void for_each_column(Fn&& fn) {
  for_each_field<Table>([&](auto field) {
    if constexpr (decltype(field)::has_column) fn(field);
  });
}

// Whether `field` is the one of `member`.
template <typename F, typename Member>
constexpr bool is_field_of(F field, Member member) {
  if constexpr (std::is_same_v<std::remove_cv_t<decltype(field.member)>, Member>)
    return field.member == member;
  else
    return false;
}

// The position of `member`'s field: its bit in GivenKeys, its place in the array form.
template <const auto& Table, typename Member>
constexpr int position_of(Member member) {
  int found = -1;
  for_each_field<Table>([&](auto field) {
    if (is_field_of(field, member)) found = static_cast<int>(field.position);
  });
  return found;
}

// The number of columns of a record's table.
template <const auto& Table>
constexpr size_t column_count() {
  return Table.columns_before(Table.size);
}

namespace detail {

// Stands in for one member of a record in a brace initialiser, so that the
// compiler can count the members: a record takes as many as it has, and no
// more. A member of a kind not listed here stops the count (and fails the
// checks below) until it is added.
struct AnyMember {
  operator std::string() const;
  operator std::optional<std::string>() const;
  operator int64_t() const;
  operator std::optional<int64_t>() const;
  operator bool() const;
  operator std::vector<std::string>() const;
};

template <typename Record, typename... Taken>
constexpr size_t member_count() {
  if constexpr (requires { Record{Taken{}..., AnyMember{}}; })
    return member_count<Record, Taken..., AnyMember>();
  else
    return sizeof...(Taken);
}

// A column is its key in snake case ("imageUrl" is stored in image_url).
constexpr bool is_snake_case_of(std::string_view column, std::string_view key) {
  size_t at = 0;
  for (char c : key) {
    if (c >= 'A' && c <= 'Z') {
      if (at >= column.size() || column[at++] != '_') return false;
      c = static_cast<char>(c - 'A' + 'a');
    }
    if (at >= column.size() || column[at++] != c) return false;
  }
  return at == column.size();
}

template <const auto& Table>
constexpr bool well_formed() {
  using Record = typename std::remove_cvref_t<decltype(Table)>::Record;
  bool ok = Table.size == member_count<Record>() && Table.size <= 8 * sizeof(GivenKeys);
  int identities = 0;
  for_each_field<Table>([&](auto field) {
    if (field.has_column != is_snake_case_of(field.column, field.key)) ok = false;
    if (field.merge == Merge::identity) {
      // The first field, given by every record.
      ok = ok && field.position == 0 && field.left_out == LeftOut::fails;
      ++identities;
    }
  });
  return ok && identities == 1;
}

}  // namespace detail

static_assert(detail::well_formed<kItemFields>(),
              "kItemFields lists each member of Item once, its column the key in snake case");
static_assert(detail::well_formed<kSourceFields>(),
              "kSourceFields lists each member of Source once, its column the key in snake case");
static_assert(detail::well_formed<kListFields>(),
              "kListFields lists each member of ReadingList once, its column the key in snake case");

}  // namespace tavlo::store
