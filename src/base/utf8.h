#pragma once
// UTF-8 checking, decoding and lossy repair.

#include <cstddef>
#include <string>
#include <string_view>

namespace tavlo::base {

inline constexpr char32_t kReplacement = 0xFFFD;

// True when `s` is well-formed UTF-8 (no surrogates, no overlong forms).
bool is_valid_utf8(std::string_view s);

// Decodes the scalar value at `pos` and moves `pos` past it. An ill-formed
// sequence gives U+FFFD and skips its maximal subpart, as the WHATWG decoder
// does. `pos` must be below s.size().
char32_t decode_utf8(std::string_view s, size_t& pos);

// Returns `s` with every ill-formed sequence replaced by U+FFFD. A leading
// byte-order mark is kept.
std::string lossy_utf8(std::string_view s);

// Appends the UTF-8 form of `c` (a scalar value) to `out`.
void append_utf8(std::string& out, char32_t c);

// Number of scalar values in `s` (ill-formed bytes count as the U+FFFD they decode to).
size_t count_scalars(std::string_view s);

}  // namespace tavlo::base
