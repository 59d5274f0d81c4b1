/*
 * Builds the same benchmark data on every run: filler strings words from a fixed list chosen by a
 * seeded linear congruential generator, generated_item fills every Item field from its index n,
 * and generated_library gathers 40 sources, 10 reading lists and `items` saved articles. The lists
 * hold guids built with the same "europepmc:10.1234/bench." prefix that generated_item uses, so
 * each list entry names a saved article.
 */
#pragma once
// A generated shared library for the benchmarks: saved articles with content
// of a few kilobytes (markup, some non-ASCII text, escapes), a few sources and lists.

#include <cstdint>
#include <string>

#include "store/records.h"

namespace tavlo::bench {

// Text of roughly `n` bytes that varies with `seed`, with some non-ASCII.
inline std::string filler(size_t n, uint64_t seed) {
  // Exactly 20 entries, matching the `% 20` below; adding a word needs that modulus changed too.
  // Some entries are multi-byte UTF-8.
  static const char* words[] = {"the",     "reader", "journal", "études",  "κύτταρο", "protein", "signal",
                                "cohort",  "trial",  "model",   "数据",    "analysis", "results", "<p>",
                                "</p>",    "and",    "of",      "in",      "with",     "patients"};
  std::string s;
  // The loop stops only once the size reaches n, so it can overshoot by one word and a space, at
  // most 15 bytes ("κύτταρο" is 14 bytes); n + 16 covers that.
  s.reserve(n + 16);
  // The seed goes through one generator step before the loop, so seed 0 starts from the increment
  // and not from zero. Bits from 33 upward pick the word because the low bits of this generator
  // repeat with short periods.
  uint64_t x = seed * 6364136223846793005ULL + 1442695040888963407ULL;
  while (s.size() < n) {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    s += words[(x >> 33) % 20];
    s += ' ';
  }
  return s;
}

inline store::Item generated_item(size_t n) {
  // The paragraph holds a µ sign, curly quotes, a plain quote, a backslash, a tab and a newline,
  // so writing it exercises both non-ASCII text and JSON escapes.
  static const std::string paragraph =
      "<p>Observations of the sample were made over twelve nights; the spectra show a clear "
      "excess near 2.3 \xC2\xB5m that the authors attribute to \xE2\x80\x9C" "dust\xE2\x80\x9D "
      "rather than to the instrument. A \"quoted\" phrase, a back\\slash and a tab\there.</p>\n";
  store::Item i;
  const std::string id = std::to_string(n);
  i.guid = "europepmc:10.1234/bench." + id;
  i.title = "A study of item " + id + " \xE2\x80\x94 \xCE\xB1\xCE\xB2\xCE\xB3 and more";
  i.summary = paragraph.substr(3, 200);
  // The content is six copies of the paragraph.
  for (int k = 0; k < 6; ++k) i.content += paragraph;
  i.author = "Nguyen T, M\xC3\xBCller K, Okafor C";
  i.link = "https://example.org/articles/" + id;
  // Optional fields vary with n: imageUrl is set for every third item and note for every fourth,
  // so n = 0 has both and n = 1 has neither.
  i.imageUrl = (n % 3 == 0) ? std::optional<std::string>("https://example.org/img/" + id + ".jpg") : std::nullopt;
  // Items are one minute apart: n = 2 gives 1,600,000,120,000.
  i.published = 1'600'000'000'000 + static_cast<int64_t>(n) * 60'000;
  i.isRead = n % 2 == 0;
  i.isSaved = true;
  i.savedAt = 1'700'000'000'000 + static_cast<int64_t>(n);
  i.note = (n % 4 == 0) ? std::optional<std::string>("Read again\nfor the methods.") : std::nullopt;
  i.doi = "10.1234/bench." + id;
  i.pmid = std::to_string(30'000'000 + n);
  i.journal = "J Bench Stud";
  i.citationCount = static_cast<int64_t>(n % 97);
  i.isOpenAccess = n % 5 == 0;
  i.sourceAddress = "tavlo-topic:journal=J%20Bench%20Stud";
  i.sourceTitle = "J Bench Stud";
  i.isPaper = true;
  i.updatedAt = 1'700'000'000'000 + static_cast<int64_t>(n);
  return i;
}

inline store::Library generated_library(size_t items) {
  store::Library lib;
  lib.version = 2;
  lib.savedAt = 1'700'000'000'000;
  for (size_t s = 0; s < 40; ++s) {
    store::Source src;
    src.address = "https://example.org/feed/" + std::to_string(s);
    src.title = "Feed " + std::to_string(s);
    src.siteUrl = "https://example.org/";
    src.updatedAt = 1'700'000'000'000 + static_cast<int64_t>(s);
    lib.sources.push_back(std::move(src));
  }
  for (size_t l = 0; l < 10; ++l) {
    store::ReadingList list;
    list.name = "List " + std::to_string(l);
    list.createdAt = 1'690'000'000'000;
    list.updatedAt = 1'700'000'000'000;
    // List l holds indices l, l + 97, l + 194 and so on; with 20,000 items, list 0 ends at 19,982
    // and holds 207 guids.
    for (size_t k = l; k < items; k += 97) list.items.push_back("europepmc:10.1234/bench." + std::to_string(k));
    lib.lists.push_back(std::move(list));
  }
  for (size_t n = 0; n < items; ++n) lib.saved.push_back(generated_item(n));
  return lib;
}

}  // namespace tavlo::bench
