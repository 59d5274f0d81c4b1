#pragma once
// Looking values up inside a JSON text without building a tree: each lookup
// walks the text with the pull reader and answers a view of the value's own
// text, which the typed helpers below then read. Views point into the text
// they were taken from.
//
// Where an object holds the same key twice, the last member counts, as it
// would in a parsed map.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/reader.h"

namespace tavlo::json {

// One well-formed value and nothing but white space after it, or the
// reader's message.
Status check_document(std::string_view text);

// The kind of the value `value`, or none when it is not JSON.
std::optional<Kind> kind_of(std::string_view value);

// The member `key` of an object value (the last one of that name); none when
// `value` is not an object or has no such member.
std::optional<std::string_view> find_member(std::string_view value, std::string_view key);

// The value that `pointer` (RFC 6901: "" for the whole value, else "/" and
// reference tokens with "~1" for "/" and "~0" for "~") names inside `value`.
// An object step takes the member of that name; an array step takes a
// decimal index without sign or leading zero. None when a step finds nothing.
// A null that is found is found: callers tell it apart with kind_of.
std::optional<std::string_view> find_pointer(std::string_view value, std::string_view pointer);

// The members of an object value in text order, duplicates kept; empty for
// anything but an object.
std::vector<std::pair<std::string, std::string_view>> object_members(std::string_view value);

// The elements of an array value in order; empty for anything but an array.
std::vector<std::string_view> array_elements(std::string_view value);

// Typed reads of one value text; none for a value of another type.
std::optional<std::string> as_string(std::string_view value);
// An integer written without fraction or exponent that fits a signed 64-bit
// integer; none for anything else (fractions, larger numbers, other types).
std::optional<int64_t> as_i64(std::string_view value);

}  // namespace tavlo::json
