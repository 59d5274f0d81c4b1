#pragma once
// Decimal digits of an integer through std::to_chars: the C locale, which the
// window toolkit may change, never reaches them.

#include <charconv>
#include <concepts>
#include <string>

namespace tavlo::base {

template <std::integral T>
void append_decimal(std::string& out, T v) {
  char buf[24];  // a 64-bit value and its sign
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

template <std::integral T>
std::string decimal(T v) {
  std::string out;
  append_decimal(out, v);
  return out;
}

}  // namespace tavlo::base
