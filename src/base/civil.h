#pragma once
// Proleptic Gregorian calendar arithmetic in 64-bit integers, without the C
// library's time functions (which depend on the machine's zone and locale).

#include <cstdint>
#include <optional>

namespace tavlo::base {

struct CivilDate {
  int64_t year;
  int month;  // 1..12
  int day;    // 1..31
};

bool is_leap_year(int64_t year);
int days_in_month(int64_t year, int month);

// Days since 1970-01-01 of a valid date; nullopt when the count would not fit 64 bits.
std::optional<int64_t> days_from_civil(int64_t year, int month, int day);
CivilDate civil_from_days(int64_t days);

// Milliseconds since the epoch of a UTC wall-clock time, minus `offset_seconds`
// (the zone's offset east of UTC). Fields are taken as given (no range check);
// nullopt when the result does not fit a signed 64-bit integer.
std::optional<int64_t> utc_ms(int64_t year, int month, int day, int64_t hour, int64_t minute,
                              int64_t second, int64_t millis = 0, int64_t offset_seconds = 0);

// Floor division and remainder (the remainder has the divisor's sign).
constexpr int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}
constexpr int64_t floor_mod(int64_t a, int64_t b) {
  // From the truncated remainder, so that no product can overflow near the range's ends.
  int64_t r = a % b;
  return (r != 0 && ((r < 0) != (b < 0))) ? r + b : r;
}

// Breaks a time in milliseconds into its UTC date and time of day.
struct CivilTime {
  CivilDate date;
  int hour, minute, second, millis;
};
CivilTime civil_from_ms(int64_t ms);

}  // namespace tavlo::base
