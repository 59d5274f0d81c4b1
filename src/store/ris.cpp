/*
 * Turns stored articles into RIS citation text: export_ris fetches each guid under the Store's
 * lock, and ris_record writes that article's lines through line, with ris_year giving the PY
 * value.
 */
#include "store/ris.h"

#include <charconv>
#include <mutex>
#include <string_view>

#include "base/civil.h"
#include "base/unicode.h"
#include "store/items.h"

namespace tavlo::store {

namespace {

// A line feed goes before every line but the first, so a record never ends with one.
void line(std::string& out, std::string_view tag, std::string_view value) {
  if (!out.empty()) out.push_back('\n');
  out += tag;
  out += "  - ";
  out += value;
}

}  // namespace

std::string ris_year(int64_t published_ms) {
  int64_t year = base::civil_from_ms(published_ms).date.year;
  // Year 12345 gives "+12345", -7 gives "-0007" and 812 gives "0812"; years outside this range
  // give an empty value.
  if (year < -262143 || year > 262142) return {};
  char digits[24];
  uint64_t magnitude = year < 0 ? static_cast<uint64_t>(-year) : static_cast<uint64_t>(year);
  auto r = std::to_chars(digits, digits + sizeof digits, magnitude);
  std::string_view d(digits, static_cast<size_t>(r.ptr - digits));
  std::string out;
  if (year < 0)
    out.push_back('-');
  else if (year > 9999)
    out.push_back('+');
  if (d.size() < 4) out.append(4 - d.size(), '0');
  out += d;
  return out;
}

std::string ris_record(const Item& item, const base::ServiceEndpoints& endpoints) {
  std::string out;
  line(out, "TY", "JOUR");
  line(out, "TI", item.title);
  std::string_view authors = item.author;
  // Each comma-separated, trimmed author becomes an AU line; empty pieces, as in "A,,B", are
  // dropped.
  for (;;) {
    size_t comma = authors.find(',');
    std::string_view piece = base::trim(authors.substr(0, comma));
    if (!piece.empty()) line(out, "AU", piece);
    if (comma == std::string_view::npos) break;
    authors.remove_prefix(comma + 1);
  }
  line(out, "PY", ris_year(item.published));
  if (item.journal) line(out, "JO", *item.journal);
  if (item.doi) line(out, "DO", *item.doi);
  if (item.pmid) line(out, "AN", *item.pmid);
  // UR prefers the DOI, then the PMID, then the article's link; with none of them there is no UR
  // line.
  if (item.doi)
    line(out, "UR", endpoints.doi_resolver_base + *item.doi);
  else if (item.pmid)
    line(out, "UR", endpoints.pubmed_article_base + *item.pmid + "/");
  else if (item.link)
    line(out, "UR", *item.link);
  if (!item.summary.empty()) line(out, "AB", item.summary);
  if (item.note) line(out, "N1", *item.note);
  line(out, "ER", "");
  return out;
}

base::Result<std::string> export_ris(const std::vector<std::string>& guids, Store& store,
                                     const base::ServiceEndpoints& endpoints) {
  std::string out;
  {
    std::scoped_lock lock(store.mutex);
    for (const auto& guid : guids) {
      auto found = item_by_guid(store.db, guid);
      if (!found) return base::Error{"the database refused: " + found.error()};
      if (!*found) continue;
      // A guid that is not found adds neither a record nor the empty line between records.
      if (!out.empty()) out += "\n\n";
      out += ris_record(**found, endpoints);
    }
  }
  // Even with no record found, the output is a single line feed.
  out.push_back('\n');
  return out;
}

}  // namespace tavlo::store
