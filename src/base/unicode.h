#pragma once
// Unicode helpers over ICU: full case mapping (root locale), White_Space
// trimming and the character classes the text rules use.

#include <string>
#include <string_view>

namespace tavlo::base {

// Full lower-case mapping (SpecialCasing, Final_Sigma), root locale.
std::string to_lower(std::string_view s);
// Full upper-case mapping, root locale.
std::string to_upper(std::string_view s);
// The first character upper-cased (full mapping), the rest unchanged.
std::string upper_first(std::string_view s);
// Lower-cases only the ASCII letters.
std::string ascii_lower(std::string_view s);

bool is_white_space(char32_t c);  // the Unicode White_Space property
bool is_alphabetic(char32_t c);   // the Unicode Alphabetic property
bool is_number(char32_t c);       // general category Nd, Nl or No

// `s` without leading and trailing White_Space characters.
std::string_view trim(std::string_view s);

}  // namespace tavlo::base
