/*
 * Converts between proleptic Gregorian dates and counts of days or milliseconds since 1970-01-01
 * UTC. Intermediate values are held in 128 bits and narrowed to 64 only at the end, so
 * days_from_civil and utc_ms report overflow as nullopt instead of wrapping.
 */
#include "base/civil.h"

#include <limits>

namespace tavlo::base {
namespace {
__extension__ typedef __int128 i128;  // wide enough for any 64-bit year

std::optional<int64_t> narrow(i128 v) {
  if (v < std::numeric_limits<int64_t>::min() || v > std::numeric_limits<int64_t>::max()) return std::nullopt;
  return static_cast<int64_t>(v);
}

// Days since the epoch, in 128 bits so that no year overflows.
i128 days128(int64_t year, int month, int day) {
  // Years are counted from March, so the leap day falls at the end of the year and January and
  // February belong to the year before.
  i128 y = static_cast<i128>(year) - (month <= 2 ? 1 : 0);
  // Floor division into 400-year eras of 146097 days; subtracting 399 rounds negative years down
  // rather than toward zero.
  i128 era = (y >= 0 ? y : y - 399) / 400;
  i128 yoe = y - era * 400;
  i128 mp = (month + 9) % 12;
  i128 doy = (153 * mp + 2) / 5 + day - 1;
  i128 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 1970-01-01 gives 0: y=1969, era=4, yoe=369, doy=306, doe=135080, and 4*146097+135080 is
  // 719468.
  return era * 146097 + doe - 719468;
}
}  // namespace

bool is_leap_year(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

std::optional<int64_t> days_from_civil(int64_t year, int month, int day) {
  return narrow(days128(year, month, day));
}

CivilDate civil_from_days(int64_t days) {
  i128 z = static_cast<i128>(days) + 719468;
  i128 era = (z >= 0 ? z : z - 146096) / 146097;
  i128 doe = z - era * 146097;
  i128 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  i128 y = yoe + era * 400;
  i128 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  i128 mp = (5 * doy + 2) / 153;
  int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {static_cast<int64_t>(y + (m <= 2 ? 1 : 0)), m, d};
}

std::optional<int64_t> utc_ms(int64_t year, int month, int day, int64_t hour, int64_t minute, int64_t second,
                              int64_t millis, int64_t offset_seconds) {
  i128 secs = days128(year, month, day) * 86400 + static_cast<i128>(hour) * 3600 + static_cast<i128>(minute) * 60 +
              second - offset_seconds;
  return narrow(secs * 1000 + millis);
}

CivilTime civil_from_ms(int64_t ms) {
  // Floor division keeps the remainder in [0, 86400000), so ms=-1 gives day -1 and 23:59:59.999 on
  // 1969-12-31.
  int64_t days = floor_div(ms, 86400000);
  int64_t rem = floor_mod(ms, 86400000);
  CivilTime t;
  t.date = civil_from_days(days);
  t.hour = static_cast<int>(rem / 3600000);
  t.minute = static_cast<int>(rem / 60000 % 60);
  t.second = static_cast<int>(rem / 1000 % 60);
  t.millis = static_cast<int>(rem % 1000);
  return t;
}

}  // namespace tavlo::base
