/*
 * Checks that parse_date reads mail-header style dates and ISO style dates into milliseconds since
 * 1970-01-01 UTC, and returns no value for any other text. Each case pairs an input with its exact
 * expected count, so zone handling, fractions, two-digit years and calendar checks are all fixed
 * here.
 */
#include "html/date.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace tavlo::html {
namespace {

TEST(ParseDate, AcceptedForms) {
  // Offsets are subtracted to reach UTC: 10:20:30 at +0100 gives 1709634030000 - 3600000 =
  // 1709630430000, and -05:00 adds 18000000 ms. Fractions are cut, not rounded, so .9999 gives 999
  // ms. Two-digit years below 50 fall in the 2000s (49 is 2049) and years of 50 and up fall in the
  // 1900s (50 is 1950).
  const std::pair<const char*, int64_t> cases[] = {
      {"2024-03-05", 1709596800000},
      {"2024-03-05 10:20:30", 1709634030000},
      {"Tue, 05 Mar 2024 10:20:30 +0100", 1709630430000},
      {"2024-03-05 10:20:30+01:00", 1709630430000},
      {"2024-03-05T10:20:30+01:00", 1709630430000},
      {"2024-03-05t10:20:30Z", 1709634030000},
      {"2024-03-05T10:20:30.9999Z", 1709634030999},
      {"2024-03-05T10:20:30.5-05:00", 1709652030500},
      {"1969-12-31T23:59:59Z", -1000},
      {"1969-12-31T23:59:59.5Z", -500},
      {"  Tue, 5 Mar 2024 10:20:30 GMT \n", 1709634030000},
      {"05 Mar 2024 10:20:30 +0000", 1709634030000},
      {"Tue, 05 mar 2024 10:20 UT", 1709634000000},
      {"Tue, 05 Mar 2024 05:20:30 EST", 1709634030000},
      {"Tue, 05 Mar 2024 03:20:30 PDT", 1709634030000},
      {"Tue, 05 Mar 2024 10:20:30 Z", 1709634030000},
      {"Tue, 05 Mar 2024 10:20:30 +0000 (UTC)", 1709634030000},
      {"Fri, 31 Dec 99 23:59:00 +0000", 946684740000},
      {"Fri, 01 Jan 49 00:00:00 +0000", 2493072000000},
      {"Sun, 01 Jan 50 00:00:00 +0000", -631152000000},
      {"Thu, 29 Feb 2024 00:00:00 +0000", 1709164800000},
      {"2024-3-5", 1709596800000},
      {"2024-03-05  10:20:30", 1709634030000},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(parse_date(in), want) << in;
}

TEST(ParseDate, RejectedForms) {
  // A missing or unknown zone, an offset in the wrong shape for its form, an impossible day or
  // month, or a weekday that contradicts the date rejects the whole text. None of these is
  // guessed.
  for (const char* bad : {
           "",
           "   ",
           "Mon, 05 Mar 2024 10:20:30 +0100",  // wrong day of the week
           "05.03.2024",
           "Tue, 05 Mar 2024 10:20:30",         // no zone
           "Tue, 05 Mar 2024 10:20:30 XYZ",
           "Tue, 05 Mar 2024 10:20:30 +01",
           "Thu, 30 Feb 2024 00:00:00 +0000",
           "2023-02-29",
           "2024-13-01",
           "2024-03-05T25:00:00Z",
           "2024-03-05T10:20:30",               // RFC 3339 needs its offset
           "2024-03-05T10:20:30+0100",
           "2024-03-05 10:20",
           "2024-03-05 10:20:30 UTC",
           "2024-03-05x",
           "March 5, 2024",
           // Years whose milliseconds would not fit 64 bits, and longer ones.
           "292278995-01-01",
           "9999999999999999-01-01 00:00:00",
           "99999999999999999999-01-01",
           "Tue, 05 Mar 9999999999999999 10:20:30 +0000",
       })
    EXPECT_EQ(parse_date(bad), std::nullopt) << bad;
  // The largest year that still fits is read.
  EXPECT_TRUE(parse_date("292278993-01-01").has_value());
}

}  // namespace
}  // namespace tavlo::html
