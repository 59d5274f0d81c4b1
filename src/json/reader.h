#pragma once
// A streaming pull reader over JSON text in memory. It scans the text once and
// hands out one value at a time; nothing is stored beyond the value asked for.
//
// Every failure is an error text "{message} at line {L} column {C}": L counts
// from 1, C is the number of bytes from the start of that line to the point
// where the reader stood. A syntax fault points just past the offending byte
// (the end of the text when it ends too early); a fault of the caller's own
// (wrong type, missing key...) points just past the last byte taken.
//
// The text is expected to be UTF-8; a string holding ill-formed bytes comes
// out with them replaced by U+FFFD.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tavlo::json {

using base::Error;
using base::Result;
using base::Status;

enum class Kind : uint8_t { null, boolean, number, string, array, object };

// A number as the text wrote it: an integer without fraction or exponent that
// fits 64 bits is kept exact; everything else (-0 included) is a double.
struct Number {
  enum class Type : uint8_t { unsigned_integer, signed_integer, floating } type;
  uint64_t u = 0;  // unsigned_integer
  int64_t i = 0;   // signed_integer (always negative)
  double f = 0;    // floating
};

// Containers nested deeper than this fail with "recursion limit exceeded";
// skip() has no such limit, it keeps no call stack.
inline constexpr size_t kMaxDepth = 128;

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}
  // The reader only views the text: a temporary string would die under it.
  explicit Reader(std::string&&) = delete;
  explicit Reader(const char* text) : text_(text) {}

  // Skips whitespace and tells the kind of the next value without taking it.
  // Fails with "EOF while parsing a value" at the end of the text and with
  // "expected value" on a byte that begins no value.
  Result<Kind> peek();

  // Typed reads of one value. A value of another kind is taken whole (a
  // container is left in place) and fails with the type message
  // "invalid type: {found}, expected {expected}"; `expected` names what the
  // caller wanted and has a sensible default.
  Result<std::string> read_string(std::string_view expected = "a string");
  Result<int64_t> read_i64(std::string_view expected = "i64");
  Result<uint64_t> read_u64(std::string_view expected = "u64");
  Result<uint32_t> read_u32(std::string_view expected = "u32");
  Result<double> read_f64(std::string_view expected = "f64");  // any number
  Result<bool> read_bool(std::string_view expected = "a boolean");
  Result<Number> read_number(std::string_view expected = "a number");

  // Takes a null and answers true, or answers false and takes nothing.
  Result<bool> take_null();
  // A string, or absent for null.
  Result<std::optional<std::string>> read_optional_string(std::string_view expected = "a string");
  Result<std::optional<int64_t>> read_optional_i64(std::string_view expected = "i64");

  // Reads one whole value of any kind, checking that it is well-formed, and
  // answers its text as written. Iterative: any depth of nesting is fine.
  Result<std::string_view> skip();

  // Objects: begin_object takes "{" (any other value fails with the type
  // message and `expected`); next_key then answers true with the next key
  // (escapes resolved; the view lives until the next call on the reader)
  // and leaves the reader before the member's value, or false after taking
  // the closing brace. A member whose value the caller does not read is
  // passed over by the next call.
  Status begin_object(std::string_view expected = "a map");
  Result<bool> next_key(std::string_view& key);

  // Arrays: begin_array takes "[", next_element answers true standing before
  // the next element, or false after taking the closing bracket.
  Status begin_array(std::string_view expected = "a sequence");
  Result<bool> next_element();
  // Takes the closing bracket of an array whose elements the caller has all
  // read: another element fails with "trailing characters".
  Status close_array();

  // After the top-level value: only whitespace may follow ("trailing characters").
  Status finish();

  // An error of the caller's own at the current point ("missing field..." etc.).
  Error error(std::string_view message) const { return error_at(message, pos_); }
  // The same at the last closing brace or bracket that next_key / next_element
  // took, as if the reader stood just before it: a missing key or element is
  // reported there.
  Error error_at_close(std::string_view message) const { return error_at(message, close_pos_); }
  // The type message for the next value (taken whole when it is a scalar).
  Error type_error(std::string_view expected);
  // The next value as the type message names it ("null", "boolean `true`",
  // "string \"x\"", "map", ...), taken whole when it is a scalar.
  Result<std::string> describe_next();

  size_t offset() const { return pos_; }
  size_t depth() const { return depth_; }
  std::string_view text() const { return text_; }

  // "{message} at line {L} column {C}" for a point in `text`.
  static std::string format_error(std::string_view text, std::string_view message, size_t offset);

 private:
  Error error_at(std::string_view message, size_t offset) const {
    return Error{format_error(text_, message, offset)};
  }
  // Syntax fault on the byte at pos_ (the point lies past it, or at the end).
  Error fault_here(std::string_view message) const;
  bool skip_ws();  // false at the end of the text
  Status expect_ident(const char* rest);
  Status scan_string(std::string* out);  // pos_ just past the opening quote
  Status scan_key(std::string_view& key);
  Result<Number> scan_number();
  Status enter();

  std::string_view text_;
  size_t pos_ = 0;
  size_t close_pos_ = 0;
  size_t depth_ = 0;
  bool pending_colon_ = false;  // a key was answered, its colon not yet taken
  bool first_ = false;  // no element or member yet in the innermost open container
  std::string scratch_;  // a key with escapes
};

// Description of a value for the type and value messages.
std::string describe_integer(uint64_t v);
std::string describe_integer(int64_t v);
std::string describe_float(double v);
std::string describe_string(std::string_view s);
// `s` between double quotes, with quotes, reverse solidi and control
// characters escaped, so a quoted text stays on one line and unambiguous.
void append_quoted(std::string& out, std::string_view s);
std::string describe_number(const Number& n);

// "invalid type: {found}, expected {expected}" and "invalid value: ..."
std::string type_message(std::string_view found, std::string_view expected);
std::string value_message(std::string_view found, std::string_view expected);

}  // namespace tavlo::json
