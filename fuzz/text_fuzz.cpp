// The text routines on arbitrary bytes.
//
// Checks: html_to_text gives non-empty lines of single-spaced words;
// html_excerpt is excerpt of html_to_text; an excerpt keeps to 320
// characters plus the ellipsis; first_image and extract_doi answer a piece of
// their input of the promised shape; surrounding white space does not change
// a date, and a date written out reads as the calendar says; UTF-8 in gives UTF-8 out.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/civil.h"
#include "base/unicode.h"
#include "check.h"
#include "html/date.h"
#include "html/doi.h"
#include "html/text.h"

using namespace tavlo;

namespace {

// The words of a line joined by single spaces: no White_Space but those
// spaces, none at either end, never two in a row.
bool single_spaced(std::string_view line) {
  if (line.empty() || line.front() == ' ' || line.back() == ' ') return false;
  if (line.find("  ") != std::string_view::npos) return false;
  for (size_t pos = 0; pos < line.size();) {
    char32_t c = base::decode_utf8(line, pos);
    if (c != U' ' && base::is_white_space(c)) return false;
  }
  return true;
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

void put(std::string& out, int64_t v, int width) {
  std::string digits = std::to_string(v);
  if (digits.size() < static_cast<size_t>(width)) out.append(static_cast<size_t>(width) - digits.size(), '0');
  out += digits;
}

// A date-time made from the first bytes, written in the three forms
// parse_date reads, against the calendar maths of base/civil.h.
void check_written_dates(const uint8_t* d, size_t size) {
  if (size < 12) return;
  int64_t year = (d[0] << 8 | d[1]) % 10000;
  int month = d[2] % 14, day = d[3] % 33;
  int64_t hour = d[4] % 25, minute = d[5] % 61, second = d[6] % 62;
  int64_t frac = (d[7] << 8 | d[8]) % 1000;
  int frac_digits = d[9] % 5;  // 0: no fraction; 4: one digit beyond the milliseconds
  bool minus = d[10] & 1;
  int64_t oh = (d[10] >> 1) % 24, om = d[11] % 60;
  const int64_t offset = (oh * 3600 + om * 60) * (minus ? -1 : 1);
  const bool valid = month >= 1 && month <= 12 && day >= 1 && day <= base::days_in_month(year, month) &&
                     hour <= 23 && minute <= 59 && second <= 60;

  std::string rfc3339;
  put(rfc3339, year, 4);
  rfc3339 += '-';
  put(rfc3339, month, 2);
  rfc3339 += '-';
  put(rfc3339, day, 2);
  std::string date_only = rfc3339;
  rfc3339 += 'T';
  std::string clock;
  put(clock, hour, 2);
  clock += ':';
  put(clock, minute, 2);
  clock += ':';
  put(clock, second, 2);
  rfc3339 += clock;
  int64_t millis = 0;
  if (frac_digits > 0) {
    std::string f;
    put(f, frac, 3);
    f += '7';
    f.resize(static_cast<size_t>(frac_digits));
    rfc3339 += '.';
    rfc3339 += f;
    millis = frac_digits >= 3 ? frac : frac_digits == 2 ? frac / 10 * 10 : frac / 100 * 100;
  }
  rfc3339 += minus ? '-' : '+';
  put(rfc3339, oh, 2);
  rfc3339 += ':';
  put(rfc3339, om, 2);

  auto expect = [&](int64_t ms_part, int64_t off) -> std::optional<int64_t> {
    if (!valid) return std::nullopt;
    return base::utc_ms(year, month, day, hour, minute, second, ms_part, off);
  };
  auto got = html::parse_date(rfc3339);
  if (got != expect(millis, offset)) std::fprintf(stderr, "date %s\n", rfc3339.c_str());
  FUZZ_CHECK(got == expect(millis, offset));
  FUZZ_CHECK(html::parse_date(date_only + " " + clock) == expect(0, 0));
  bool date_valid = month >= 1 && month <= 12 && day >= 1 && day <= base::days_in_month(year, month);
  auto midnight = html::parse_date(date_only);
  FUZZ_CHECK(midnight == (date_valid ? base::utc_ms(year, month, day, 0, 0, 0, 0, 0) : std::nullopt));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const bool valid = fuzz::utf8(in);

  std::string decoded = html::decode_entities(in);
  if (!contains(in, "&")) FUZZ_CHECK(decoded == in);
  if (valid) FUZZ_CHECK(fuzz::utf8(decoded));

  std::string text = html::html_to_text(in);
  if (valid) FUZZ_CHECK(fuzz::utf8(text));
  for (size_t pos = 0; pos <= text.size() && !text.empty();) {
    size_t lf = text.find('\n', pos);
    size_t end = lf == std::string::npos ? text.size() : lf;
    FUZZ_CHECK(single_spaced(std::string_view(text).substr(pos, end - pos)));
    pos = end + 1;
  }

  std::string ex = html::html_excerpt(in);
  FUZZ_CHECK(ex == html::excerpt(text));

  std::string plain = html::excerpt(in);
  if (valid) FUZZ_CHECK(fuzz::utf8(plain));
  size_t n = base::count_scalars(plain);
  if (plain.ends_with("\u2026")) FUZZ_CHECK(n <= 321);
  else FUZZ_CHECK(n <= 320);

  if (auto line = html::collapse_line_whitespace(in)) FUZZ_CHECK(single_spaced(*line));

  if (auto img = html::first_image(in)) {
    FUZZ_CHECK(img->starts_with("http"));
    FUZZ_CHECK(contains(in, *img));
  }

  if (auto doi = html::extract_doi(in)) {
    FUZZ_CHECK(doi->starts_with("10."));
    FUZZ_CHECK(contains(in, *doi));
    size_t slash = doi->find('/');
    FUZZ_CHECK(slash != std::string::npos && slash >= 7 && slash <= 12);
    FUZZ_CHECK(slash + 1 < doi->size());
    FUZZ_CHECK(doi->back() != '.' && doi->back() != ',');
  }

  std::string_view trimmed = html::trim_white_space(in);
  FUZZ_CHECK(html::trim_white_space(trimmed) == trimmed);
  auto date = html::parse_date(in);
  FUZZ_CHECK(html::parse_date(std::string(" ") + std::string(in) + "\n") == date);
  check_written_dates(data, size);
  return 0;
}
