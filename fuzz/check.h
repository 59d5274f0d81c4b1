/*
 * Holds the abort-on-failure check and the UTF-8 and error-shape predicates the fuzz targets call.
 * FUZZ_CHECK prints the file, line and failed condition text to stderr, then aborts. The utf8
 * overloads build on each other, from single strings to optional strings, to records, and to
 * vectors through the template, so one call checks a whole list of records.
 */
#pragma once
// What every fuzz target shares: a check that stops the run with a message
// (libFuzzer then keeps the input that broke it), and the UTF-8 checks.

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "store/records.h"

// The do/while(0) wrapper makes the macro a single statement, so it works as the body of an
// unbraced if/else.
#define FUZZ_CHECK(cond)                                                           \
  do {                                                                             \
    if (!(cond)) {                                                                 \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                \
    }                                                                              \
  } while (0)

namespace tavlo::fuzz {

inline bool utf8(std::string_view s) { return base::is_valid_utf8(s); }
inline bool utf8(const std::string& s) { return base::is_valid_utf8(s); }
inline bool utf8(const char* s) { return base::is_valid_utf8(s); }
// An absent optional has no text, so it counts as valid.
inline bool utf8(const std::optional<std::string>& s) { return !s || base::is_valid_utf8(*s); }

// Every text of the record is well-formed UTF-8.
inline bool utf8(const store::Item& i) {
  return utf8(i.guid) && utf8(i.title) && utf8(i.summary) && utf8(i.content) && utf8(i.author) && utf8(i.link) &&
         utf8(i.imageUrl) && utf8(i.note) && utf8(i.doi) && utf8(i.pmid) && utf8(i.journal) && utf8(i.pdfUrl) &&
         utf8(i.sourceAddress) && utf8(i.sourceTitle) && utf8(i.sourceIconUrl);
}
inline bool utf8(const store::Source& s) {
  return utf8(s.address) && utf8(s.title) && utf8(s.siteUrl) && utf8(s.kind) && utf8(s.repository) &&
         utf8(s.folder);
}
inline bool utf8(const store::ReadingList& l) {
  if (!utf8(l.name)) return false;
  for (const auto& g : l.items)
    if (!utf8(g)) return false;
  return true;
}
template <typename T>
bool utf8(const std::vector<T>& v) {
  for (const auto& x : v)
    if (!utf8(x)) return false;
  return true;
}

// "{message} at line {L} column {C}" with L >= 1.
inline bool is_positioned_error(std::string_view e) {
  // rfind takes the last " at line ", so a message that contains that phrase itself still passes;
  // at == 0 rejects an empty message.
  size_t at = e.rfind(" at line ");
  if (at == std::string_view::npos || at == 0) return false;
  std::string_view rest = e.substr(at + 9);
  size_t col = rest.find(" column ");
  if (col == std::string_view::npos || col == 0) return false;
  for (char c : rest.substr(0, col))
    if (c < '0' || c > '9') return false;
  if (rest[0] == '0') return false;
  std::string_view c = rest.substr(col + 8);
  if (c.empty()) return false;
  for (char ch : c)
    if (ch < '0' || ch > '9') return false;
  return true;
}

}  // namespace tavlo::fuzz
