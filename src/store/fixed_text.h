#pragma once
// Internal to src/store: texts made while the program is compiled, such as
// the statements whose column lists come from the records' field tables.
// They lie in the program's constant data like any literal: nothing of them
// is built at run time.

#include <cstddef>
#include <string_view>
#include <type_traits>

namespace tavlo::store::detail {

// A text of N bytes, followed by a NUL.
template <size_t N>
struct FixedText {
  char chars[N + 1] = {};
  constexpr std::string_view view() const { return {chars, N}; }
  constexpr operator std::string_view() const { return view(); }
};

// Where a text being made goes: `Measure` counts its bytes, `Copy` writes them.
struct Measure {
  size_t size = 0;
  constexpr void operator()(std::string_view s) { size += s.size(); }
};
struct Copy {
  char* at;
  constexpr void operator()(std::string_view s) {
    for (char c : s) *at++ = c;
  }
};

// Texts one after the other.
template <typename Out, typename... Parts>
constexpr void put(Out& out, const Parts&... parts) {
  (out(std::string_view(parts)), ...);
}

// A number in decimal.
template <typename Out>
constexpr void put_number(Out& out, size_t n) {
  char digits[20] = {};
  size_t first = sizeof digits;
  do {
    digits[--first] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  out(std::string_view(digits + first, sizeof digits - first));
}

// The text that `Write` puts out through the `out` it is given: a lambda
// without captures, run once to measure the text and once to write it.
template <typename Write>
constexpr auto generate(Write) {
  constexpr size_t n = [] {
    Measure m;
    Write{}(m);
    return m.size;
  }();
  FixedText<n> text;
  Copy out{text.chars};
  Write{}(out);
  return text;
}

template <typename T>
struct text_size;
template <size_t N>
struct text_size<char[N]> : std::integral_constant<size_t, N - 1> {};
template <size_t N>
struct text_size<FixedText<N>> : std::integral_constant<size_t, N> {};

template <size_t N>
constexpr std::string_view text_view(const char (&literal)[N]) {
  return {literal, N - 1};
}
template <size_t N>
constexpr std::string_view text_view(const FixedText<N>& text) {
  return text.view();
}

// Literals and made texts, one after the other.
template <typename... Parts>
constexpr auto concat(const Parts&... parts) {
  FixedText<(text_size<Parts>::value + ...)> text;
  Copy out{text.chars};
  (out(text_view(parts)), ...);
  return text;
}

}  // namespace tavlo::store::detail
