/*
 * Reads a date text into milliseconds since the epoch by trying three readers in turn (RFC 2822,
 * RFC 3339, then a bare "year-month-day" with an optional time), the first that accepts winning.
 * Each reader walks a Cursor forward over fixed shapes of digits, words and separators. Each
 * reader rejects any text left over. The fields then go to instant, which checks their ranges and
 * converts them with the offset in seconds.
 */
#include "html/date.h"

#include <array>
#include <charconv>
#include <string>

#include "base/civil.h"
#include "html/text.h"

namespace tavlo::html {
namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The readers only move i forward, never back; peek gives '\0' past the end, so a letter, digit or
// sign test there fails.
struct Cursor {
  std::string_view s;
  size_t i = 0;
  bool done() const { return i >= s.size(); }
  char peek() const { return i < s.size() ? s[i] : '\0'; }
  bool eat(char c) {
    if (done() || s[i] != c) return false;
    ++i;
    return true;
  }
  // Reads min..max ASCII digits as a number.
  std::optional<int64_t> digits(size_t min, size_t max) {
    // Stops after max digits even when more follow, so "123" read with max 2 leaves "3" for the
    // next step; from_chars fails on a value past int64, such as nineteen nines.
    size_t start = i;
    while (i < s.size() && i - start < max && s[i] >= '0' && s[i] <= '9') ++i;
    if (i - start < min) return std::nullopt;
    int64_t v = 0;
    auto r = std::from_chars(s.data() + start, s.data() + i, v);
    if (r.ec != std::errc()) return std::nullopt;
    return v;
  }
  // Returns the count so that callers can require at least one blank with a plain truth test.
  size_t blanks() {
    size_t start = i;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
    return i - start;
  }
  // Upper-cases ASCII letters, so "jan", "Jan" and "JAN" all match the tables.
  std::string word() {
    std::string w;
    while (i < s.size() && is_ascii_letter(s[i])) {
      char c = s[i++];
      w.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    }
    return w;
  }
};

constexpr std::array<std::string_view, 12> kMonths = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                      "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
constexpr std::array<std::string_view, 7> kWeekdays = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};

// A second of 60 is let through for a leap second; the year is not range-checked here.
std::optional<int64_t> instant(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute, int64_t second,
                               int64_t millis, int64_t offset_seconds) {
  if (month < 1 || month > 12) return std::nullopt;
  if (day < 1 || day > base::days_in_month(year, static_cast<int>(month))) return std::nullopt;
  if (hour > 23 || minute > 59 || second > 60) return std::nullopt;
  // nullopt as well when the milliseconds would not fit 64 bits
  return base::utc_ms(year, static_cast<int>(month), static_cast<int>(day), hour, minute, second, millis,
                      offset_seconds);
}

// Returns hours, not seconds: "PDT" gives -7, which the caller turns into -25200.
std::optional<int64_t> zone_name_offset(const std::string& z) {
  if (z == "UT" || z == "GMT" || z == "UTC" || z == "Z") return 0;
  if (z == "EST") return -5;
  if (z == "EDT") return -4;
  if (z == "CST") return -6;
  if (z == "CDT") return -5;
  if (z == "MST") return -7;
  if (z == "MDT") return -6;
  if (z == "PST") return -8;
  if (z == "PDT") return -7;
  // Military letters are too unreliable to trust; they read as UTC.
  if (z.size() == 1 && z[0] != 'J') return 0;
  // Anything else fails the date, including "J" and the empty word left when no letters follow.
  return std::nullopt;
}

// Skips blanks and parenthesized comments, nested ones counted by depth: "(a (b))" is consumed
// whole, and the loop repeats for several comments in a row.
void skip_comments(Cursor& c) {
  for (;;) {
    c.blanks();
    if (c.peek() != '(') return;
    int depth = 0;
    while (!c.done()) {
      char ch = c.s[c.i++];
      if (ch == '(') ++depth;
      if (ch == ')' && --depth == 0) break;
    }
    if (depth != 0) return;
  }
}

// Example: "Tue, 10 Jun 2003 04:00:00 GMT". The weekday is optional, but when present it must name
// the real day of the date.
std::optional<int64_t> parse_rfc2822(std::string_view s) {
  Cursor c{s};
  std::optional<int> weekday;
  if (is_ascii_letter(c.peek())) {
    std::string w = c.word();
    for (size_t k = 0; k < kWeekdays.size(); ++k)
      if (w == kWeekdays[k]) weekday = static_cast<int>(k);
    if (!weekday) return std::nullopt;
    c.blanks();
    if (!c.eat(',')) return std::nullopt;
    c.blanks();
  }
  auto day = c.digits(1, 2);
  if (!day || !c.blanks()) return std::nullopt;
  std::string mon = c.word();
  int month = 0;
  for (size_t k = 0; k < kMonths.size(); ++k)
    if (mon == kMonths[k]) month = static_cast<int>(k) + 1;
  if (!month || !c.blanks()) return std::nullopt;
  size_t year_start = c.i;
  auto year = c.digits(2, 19);
  if (!year) return std::nullopt;
  size_t year_len = c.i - year_start;
  // Two-digit years split at 50: "99" gives 1999, "03" gives 2003; three digits add 1900, so "103"
  // gives 2003.
  if (year_len == 2) *year += *year < 50 ? 2000 : 1900;
  if (year_len == 3) *year += 1900;
  if (!c.blanks()) return std::nullopt;
  auto hour = c.digits(1, 2);
  if (!hour || !c.eat(':')) return std::nullopt;
  auto minute = c.digits(1, 2);
  if (!minute) return std::nullopt;
  int64_t second = 0;
  if (c.eat(':')) {
    auto sec = c.digits(1, 2);
    if (!sec) return std::nullopt;
    second = *sec;
  }
  if (!c.blanks()) return std::nullopt;
  int64_t offset = 0;
  if (c.peek() == '+' || c.peek() == '-') {
    bool minus = c.peek() == '-';
    ++c.i;
    size_t start = c.i;
    auto hhmm = c.digits(4, 4);
    if (!hhmm || c.i - start != 4) return std::nullopt;
    // "+0530" gives hh 5 and mm 30, an offset of 19800 seconds; the hours are not capped.
    int64_t hh = *hhmm / 100, mm = *hhmm % 100;
    if (mm > 59) return std::nullopt;
    offset = (hh * 3600 + mm * 60) * (minus ? -1 : 1);
  } else {
    auto hours = zone_name_offset(c.word());
    if (!hours) return std::nullopt;
    offset = *hours * 3600;
  }
  skip_comments(c);
  if (!c.done()) return std::nullopt;
  auto ms = instant(*year, month, *day, *hour, *minute, second, 0, offset);
  if (!ms) return std::nullopt;
  if (weekday) {
    auto days = base::days_from_civil(*year, month, static_cast<int>(*day));
    // The +4 makes day 0 fall on index 4, Thursday, with Sunday as 0.
    if (!days || base::floor_mod(*days + 4, 7) != *weekday) return std::nullopt;
  }
  return ms;
}

// Every field has a fixed width, the date and time may be split by "T", "t" or a space, and a zone
// ("Z" or "±hh:mm") is required.
std::optional<int64_t> parse_rfc3339(std::string_view s) {
  Cursor c{s};
  auto year = c.digits(4, 4);
  if (!year || !c.eat('-')) return std::nullopt;
  auto month = c.digits(2, 2);
  if (!month || !c.eat('-')) return std::nullopt;
  auto day = c.digits(2, 2);
  if (!day) return std::nullopt;
  if (!(c.eat('T') || c.eat('t') || c.eat(' '))) return std::nullopt;
  auto hour = c.digits(2, 2);
  if (!hour || !c.eat(':')) return std::nullopt;
  auto minute = c.digits(2, 2);
  if (!minute || !c.eat(':')) return std::nullopt;
  auto second = c.digits(2, 2);
  if (!second) return std::nullopt;
  int64_t millis = 0;
  if (c.eat('.')) {
    // ".5" gives 500 and ".123456" gives 123: digits past the third are read but dropped.
    size_t start = c.i;
    while (!c.done() && c.peek() >= '0' && c.peek() <= '9') ++c.i;
    if (c.i == start) return std::nullopt;
    // Fractions are cut to whole milliseconds, never rounded up.
    for (size_t k = 0; k < 3; ++k) millis = millis * 10 + (start + k < c.i ? s[start + k] - '0' : 0);
  }
  int64_t offset = 0;
  // "Z" means UTC, so the offset stays 0.
  if (c.eat('Z') || c.eat('z')) {
  } else if (c.peek() == '+' || c.peek() == '-') {
    bool minus = c.peek() == '-';
    ++c.i;
    auto oh = c.digits(2, 2);
    if (!oh || !c.eat(':')) return std::nullopt;
    auto om = c.digits(2, 2);
    if (!om || *oh > 23 || *om > 59) return std::nullopt;
    offset = (*oh * 3600 + *om * 60) * (minus ? -1 : 1);
  } else {
    return std::nullopt;
  }
  if (!c.done()) return std::nullopt;
  return instant(*year, *month, *day, *hour, *minute, *second, millis, offset);
}

// "%Y-%m-%d" optionally followed by " %H:%M:%S", both taken as UTC.
std::optional<int64_t> parse_pattern(std::string_view s) {
  // Month, day and time fields take one or two digits, so "2024-1-5" is read; a time needs at
  // least one blank before it.
  Cursor c{s};
  auto year = c.digits(1, 19);
  if (!year || !c.eat('-')) return std::nullopt;
  auto month = c.digits(1, 2);
  if (!month || !c.eat('-')) return std::nullopt;
  auto day = c.digits(1, 2);
  if (!day) return std::nullopt;
  if (c.done()) return instant(*year, *month, *day, 0, 0, 0, 0, 0);
  if (!c.blanks()) return std::nullopt;
  auto hour = c.digits(1, 2);
  if (!hour || !c.eat(':')) return std::nullopt;
  auto minute = c.digits(1, 2);
  if (!minute || !c.eat(':')) return std::nullopt;
  auto second = c.digits(1, 2);
  if (!second || !c.done()) return std::nullopt;
  return instant(*year, *month, *day, *hour, *minute, *second, 0, 0);
}


}  // namespace

std::optional<int64_t> parse_date(std::string_view text) {
  // Each reader rejects a text it cannot read, for instance "2024-01-05" fails RFC 2822 at the
  // missing blank after "20", so the order only matters when more than one reader would accept.
  std::string_view t = trim_white_space(text);
  if (t.empty()) return std::nullopt;
  if (auto v = parse_rfc2822(t)) return v;
  if (auto v = parse_rfc3339(t)) return v;
  return parse_pattern(t);
}


}  // namespace tavlo::html
