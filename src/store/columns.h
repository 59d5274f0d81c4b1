#pragma once
// Internal to src/store: how the records' fields meet their tables, made from
// the field tables of store/fields.h. The statement texts are made while the
// program is compiled; reading a row and binding a record go column by
// column in the table's order, with nothing looked up at run time.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "store/fields.h"
#include "store/fixed_text.h"
#include "store/statement.h"

namespace tavlo::store::detail {

// "guid, title, ...": the table's columns in order. The column of `emptied`
// is read as an empty text under its own name ("'' AS content").
template <const auto& Table, auto Emptied = nullptr>
constexpr auto column_list() {
  return generate([](auto& out) {
    for_each_column<Table>([&](auto field) {
      if (field.index > 0) out(", ");
      if (is_field_of(field, Emptied)) out("'' AS ");
      out(field.column);
    });
  });
}

// The parameter that follows a record's columns: the keys the record gave.
template <const auto& Table>
inline constexpr int kKeysParameter = static_cast<int>(column_count<Table>()) + 1;

// The parameter that the column of `Member` is bound to.
template <const auto& Table, auto Member>
constexpr int parameter_of() {
  int found = 0;
  for_each_column<Table>([&](auto field) {
    if (is_field_of(field, Member)) found = static_cast<int>(field.index) + 1;
  });
  return found;
}

// "INSERT INTO items(guid, ...) VALUES (?1, ...) ON CONFLICT(guid) DO UPDATE SET "
template <const auto& Table>
constexpr auto insert_or_update() {
  return generate([](auto& out) {
    put(out, "INSERT INTO ", Table.table, "(", column_list<Table>(), ") VALUES (");
    for (size_t n = 1; n <= column_count<Table>(); ++n) {
      if (n > 1) out(", ");
      out("?");
      put_number(out, n);
    }
    out(") ON CONFLICT(");
    for_each_field<Table>([&](auto field) {
      if (field.merge == Merge::identity) out(field.column);
    });
    out(") DO UPDATE SET ");
  });
}

// "(?25 >> 9) & 1": whether the record gave the key of the field at `position`.
template <const auto& Table, typename Out>
constexpr void put_key_given(Out& out, size_t position) {
  out("(?");
  put_number(out, kKeysParameter<Table>);
  out(" >> ");
  put_number(out, position);
  out(") & 1");
}

// The incoming value of a column, unless the record left its key out: then the stored one.
template <const auto& Table, typename Out>
constexpr void put_given(Out& out, std::string_view column, size_t position) {
  out("CASE WHEN ");
  put_key_given<Table>(out, position);
  put(out, " THEN excluded.", column, " ELSE ", Table.table, ".", column, " END");
}

// The two above for one member, for the merges that set a column in their own words.
template <const auto& Table, auto Member>
constexpr auto key_given() {
  return generate([](auto& out) { put_key_given<Table>(out, position_of<Table>(Member)); });
}
template <const auto& Table, auto Member>
constexpr auto given_value() {
  return generate([](auto& out) {
    for_each_column<Table>([&](auto field) {
      if (is_field_of(field, Member)) put_given<Table>(out, field.column, field.position);
    });
  });
}

// Which columns the update of an upsert sets.
enum class Assign {
  incoming,  // every column but the key, to its incoming value
  by_rule,   // each column by its merge rule, but the `own` ones
  own,       // the `own` columns, each as a `given` one
};

constexpr bool assigns(Assign assign, Merge merge) {
  switch (assign) {
    case Assign::incoming: return merge != Merge::identity;
    case Assign::by_rule: return merge != Merge::identity && merge != Merge::kept && merge != Merge::own;
    case Assign::own: return merge == Merge::own;
  }
  return false;
}

// The value a merge gives a column by `rule`; `always_given` when the record's key cannot be left out.
template <const auto& Table, typename Out>
constexpr void put_merged(Out& out, Merge rule, std::string_view c, size_t position, bool always_given) {
  const std::string_view t = Table.table;
  switch (rule) {
    case Merge::given:
      if (always_given)
        put(out, "excluded.", c);
      else
        put_given<Table>(out, c, position);
      return;
    case Merge::longer:
      // text_length (registered by open_database) counts characters past a
      // NUL, where the engine's length() stops.
      put(out, "CASE WHEN text_length(excluded.", c, ") > text_length(", t, ".", c, ") THEN excluded.", c, " ELSE ",
          t, ".", c, " END");
      return;
    case Merge::if_none_stored: put(out, "COALESCE(", t, ".", c, ", excluded.", c, ")"); return;
    case Merge::if_present: put(out, "COALESCE(excluded.", c, ", ", t, ".", c, ")"); return;
    default: return;
  }
}

// "title = excluded.title, summary = ...": the columns that an upsert's update sets.
template <const auto& Table, Assign assign>
constexpr auto assignments() {
  return generate([](auto& out) {
    bool first = true;
    for_each_column<Table>([&](auto field) {
      if (!assigns(assign, field.merge)) return;
      if (!first) out(", ");
      first = false;
      put(out, field.column, " = ");
      const Merge rule = assign == Assign::by_rule ? field.merge : Merge::given;
      put_merged<Table>(out, rule, field.column, field.position,
                        assign == Assign::incoming || field.left_out == LeftOut::fails);
    });
  });
}

// The value of one column, by the member's type (the records' reading rules).
inline void read_column(RowReader& r, int col, std::string& out) { out = r.text(col); }
inline void read_column(RowReader& r, int col, std::optional<std::string>& out) { out = r.optional_text(col); }
inline void read_column(RowReader& r, int col, int64_t& out) { out = r.integer(col); }
inline void read_column(RowReader& r, int col, std::optional<int64_t>& out) { out = r.optional_integer(col); }
inline void read_column(RowReader& r, int col, bool& out) { out = r.flag(col); }

// A row of the table's columns, in its order, as a record; a list of texts
// stays empty for the caller to fill.
template <const auto& Table>
auto record_from_row(RowReader& r) {
  typename std::remove_cvref_t<decltype(Table)>::Record record;
  for_each_column<Table>([&](auto field) { read_column(r, static_cast<int>(field.index), record.*field.member); });
  return record;
}

// Binds the record's columns to ?1, ?2, ... in the table's order.
template <const auto& Table, typename Record>
void bind_columns(Statement& s, const Record& record) {
  for_each_column<Table>([&](auto field) { s.bind(static_cast<int>(field.index) + 1, record.*field.member); });
}

}  // namespace tavlo::store::detail
