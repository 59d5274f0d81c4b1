#pragma once
// Text in a named character encoding to UTF-8, through ICU's converters.

#include <optional>
#include <string>
#include <string_view>

namespace tavlo::base {

// `bytes` read in the encoding called `name` (any name or alias ICU knows,
// letter case and punctuation aside), as UTF-8; what the encoding cannot map
// becomes U+FFFD. Latin-1 and ASCII are read as windows-1252, as web
// browsers read them. A byte-order mark that the encoding reads as a
// character stays. None when ICU knows no encoding of that name.
std::optional<std::string> decode_charset(std::string_view bytes, std::string_view name);

}  // namespace tavlo::base
