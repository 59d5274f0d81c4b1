/*
 * Checks that extract_doi finds the first DOI in free text, written as "10." followed by four to
 * nine digits, a slash and a suffix, and returns no value when the text holds none.
 */
#include "html/doi.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace tavlo::html {
namespace {

TEST(ExtractDoi, Table) {
  // The suffix stops at any white space, a no-break space included. It loses trailing dots and
  // commas but keeps a closing parenthesis. A candidate whose suffix is left empty is passed over,
  // and the search goes on to a later one.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"doi:10.1038/nature12373", "10.1038/nature12373"},
      {"x10.1234/y", "10.1234/y"},
      {"doi 10.123/x", std::nullopt},
      {"10.1234567890/x", std::nullopt},
      {"10.123456789/x", "10.123456789/x"},
      {"10.1234/ later", std::nullopt},
      {"10.1234/ then 10.5555/ok", "10.5555/ok"},
      {"(doi:10.1234/abc.5).", "10.1234/abc.5)"},
      {"10.1234/abc.,.,", "10.1234/abc"},
      {"10.1234/ABC-def_(1)", "10.1234/ABC-def_(1)"},
      {"  10.1000/x\u00A0tail", "10.1000/x"},
      {"10.10.1234/x", "10.1234/x"},
      // Left empty once the trailing dots and commas are gone: no DOI.
      {"10.1234/.", std::nullopt},
      {"10.1234/., and 10.4321/z", "10.4321/z"},
      {"", std::nullopt},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(extract_doi(in), want) << in;
}

}  // namespace
}  // namespace tavlo::html
