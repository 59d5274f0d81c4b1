// The text routines on arbitrary bytes.
//
// Checks: html_to_text gives non-empty lines of single-spaced words;
// html_excerpt is excerpt of html_to_text; an excerpt keeps to 320
// characters plus the ellipsis; first_image and extract_doi answer a piece of
// their input of the promised shape; surrounding white space does not change
// a date; UTF-8 in gives UTF-8 out.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/unicode.h"
#include "check.h"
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
  return 0;
}
