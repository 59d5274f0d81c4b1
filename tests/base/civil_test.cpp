/*
 * Checks the civil calendar helpers: day counts from 1970-01-01 to year, month and day and back,
 * milliseconds from a civil time less an offset in seconds, and floor_mod; utc_ms gives no value
 * once the result leaves 64-bit milliseconds.
 */
#include "base/civil.h"

#include <gtest/gtest.h>

#include <limits>

namespace tavlo::base {
namespace {

TEST(Civil, RoundTripsDays) {
  for (int64_t d : {int64_t{-1000000}, int64_t{-719468}, int64_t{-1}, int64_t{0}, int64_t{59}, int64_t{11016},
                    int64_t{2932896}}) {
    CivilDate c = civil_from_days(d);
    EXPECT_EQ(days_from_civil(c.year, c.month, c.day), d);
  }
  EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
  // The 30 years from 1970 hold 10957 days; adding 31 for January and 29 for February 2000 gives
  // 11017.
  EXPECT_EQ(days_from_civil(2000, 3, 1), 11017);
  EXPECT_EQ(days_from_civil(1969, 12, 31), -1);
}

TEST(Civil, MillisecondsAndOverflow) {
  EXPECT_EQ(utc_ms(2024, 2, 29, 12, 30, 15, 250), 1709209815250);
  // The offset is taken away: 01:00 at 3600 seconds east is midnight UTC.
  EXPECT_EQ(utc_ms(1970, 1, 1, 1, 0, 0, 0, 3600), 0);  // +01:00
  EXPECT_EQ(utc_ms(1969, 12, 31, 23, 59, 59, 999), -1);
  // 300 million years is about 9.47e18 ms, past the int64 limit of about 9.22e18.
  EXPECT_FALSE(utc_ms(300000000, 1, 1, 0, 0, 0));  // beyond 64-bit milliseconds
  EXPECT_FALSE(utc_ms(std::numeric_limits<int64_t>::max(), 12, 31, 0, 0, 0));
  EXPECT_FALSE(utc_ms(std::numeric_limits<int64_t>::min(), 1, 1, 0, 0, 0));
  CivilTime t = civil_from_ms(-1);
  EXPECT_EQ(t.date.year, 1969);
  EXPECT_EQ(t.hour, 23);
  EXPECT_EQ(t.millis, 999);
  EXPECT_EQ(days_in_month(1900, 2), 28);
  EXPECT_EQ(days_in_month(2000, 2), 29);
}

}  // namespace
}  // namespace tavlo::base

namespace tavlo::base {
namespace {

TEST(Civil, FloorModAtTheRangeEnds) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  EXPECT_EQ(floor_mod(-1, 86'400'000), 86'399'999);
  // The remainder stays within one day even for the smallest int64, and its last 192 is the
  // millisecond part checked next.
  EXPECT_EQ(floor_mod(kMin, 86'400'000), 60'424'192);
  // The whole range breaks down without overflow (UBSan watches this).
  EXPECT_EQ(civil_from_ms(kMin).millis, 192);
  EXPECT_GE(civil_from_ms(std::numeric_limits<int64_t>::max()).date.year, 292'000'000);
}

}  // namespace
}  // namespace tavlo::base
