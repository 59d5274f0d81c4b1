/*
 * Builds Europe PMC search addresses, turns each JSON result into a paper Item, and merges those
 * with arXiv's results into one search answer. search_papers asks arXiv first, then fetches the
 * address from europepmc_search_address and hands the body to read_europepmc_answer, which checks
 * the JSON and passes each element of "/resultList/result" to parse_europepmc_result. The joined
 * list then goes through dedupe_search_result, which keeps the first item per key, and
 * sort_items_newest_first. A failure of one service is dropped unless the other fails too.
 */
#include "research/europepmc.h"

#include <algorithm>

#include "base/clock.h"
#include "base/unicode.h"
#include "html/date.h"
#include "html/text.h"
#include "json/pointer.h"
#include "pubmed/answer.h"
#include "research/arxiv.h"
#include "url/url.h"

namespace tavlo::research {
namespace {

// The last member of that name, as object_members listed them.
std::optional<std::string_view> member(const std::vector<std::pair<std::string, std::string_view>>& members,
                                       std::string_view key) {
  // Scanning from the back makes a repeated key resolve to its later occurrence, so an object with
  // "doi" twice yields the second value.
  for (auto it = members.rbegin(); it != members.rend(); ++it)
    if (it->first == key) return it->second;
  return std::nullopt;
}

std::optional<std::string> string_member(const std::vector<std::pair<std::string, std::string_view>>& members,
                                         std::string_view key) {
  auto v = member(members, key);
  if (!v) return std::nullopt;
  return json::as_string(*v);
}

// An identifier: a string that is not empty. An empty one would give every
// such record the same guid and a broken link.
std::optional<std::string> identifier(const std::vector<std::pair<std::string, std::string_view>>& members,
                                      std::string_view key) {
  auto s = string_member(members, key);
  // An absent member and an empty string both come back as nullopt, so callers test only for
  // presence.
  if (s && s->empty()) return std::nullopt;
  return s;
}

}  // namespace

std::string europepmc_query_text(std::string_view query) {
  // An empty query gives an empty query text, so the address ends up with "?query=" and nothing
  // after it.
  if (query.empty()) return {};
  std::string out = "TITLE_ABS:\"";
  out += query;
  out += "\" AND HAS_ABSTRACT:Y";
  return out;
}

std::string europepmc_search_address(std::string_view query, const base::ServiceEndpoints& endpoints) {
  std::string out = endpoints.europepmc_search_base;
  out += "?query=";
  out += url::form_encode(europepmc_query_text(query));
  out += "&format=json&resultType=core&pageSize=30&sort=FIRST_PDATE_D%20desc";
  return out;
}

std::optional<store::Item> parse_europepmc_result(std::string_view result, std::string_view address,
                                                  const base::ServiceEndpoints& endpoints) {
  const auto members = json::object_members(result);
  const std::optional<std::string> raw_title = string_member(members, "title");
  // A missing title, or a title member that is not a string, drops the whole record.
  if (!raw_title) return std::nullopt;
  const std::string_view trimmed = base::trim(*raw_title);
  if (trimmed.empty()) return std::nullopt;

  const int64_t now = base::now_ms();
  store::Item item;
  // The abstract is HTML with a heading before each section.
  item.content = html::abstract_text(string_member(members, "abstractText").value_or(std::string()));
  item.doi = identifier(members, "doi");
  item.pmid = identifier(members, "pmid");
  const std::optional<std::string> pmcid = identifier(members, "pmcid");

  // The same identity as a PubMed paper, so both services give one guid.
  item.guid = "europepmc:";
  // DOI first, then PMID, then the trimmed raw title: a DOI "10.1/x" gives "europepmc:10.1/x". The
  // title fallback is taken before entity decoding, so it keeps the undecoded text.
  if (item.doi)
    item.guid += *item.doi;
  else if (item.pmid)
    item.guid += *item.pmid;
  else
    item.guid += trimmed;

  item.title = html::decode_entities(trimmed);
  item.summary = html::excerpt(item.content);
  item.author = string_member(members, "authorString").value_or(std::string());
  // With neither DOI nor PMID the link is left as the Item's default.
  if (item.doi)
    item.link = endpoints.doi_resolver_base + *item.doi;
  else if (item.pmid)
    item.link = endpoints.pubmed_article_base + *item.pmid + "/";

  std::optional<int64_t> published;
  if (auto date = string_member(members, "firstPublicationDate")) published = html::parse_date(*date);
  // A missing or unparsable first publication date falls back to the fetch time, which sorts such
  // papers among the newest.
  item.published = published.value_or(now);

  // A medlineAbbreviation that is there, even null or empty, hides the title.
  std::optional<std::string_view> journal = json::find_pointer(result, "/journalInfo/journal/medlineAbbreviation");
  // The title is tried only when the abbreviation path is absent altogether; a null or empty
  // abbreviation leaves journal unset.
  if (!journal) journal = json::find_pointer(result, "/journalInfo/journal/title");
  if (journal) {
    auto name = json::as_string(*journal);
    if (name && !name->empty()) item.journal = std::move(*name);
  }

  if (pmcid) item.pdfUrl = endpoints.europepmc_article_base + *pmcid + "?pdf=render";
  // A count that does not read as an integer is stored as 0.
  if (auto cited = member(members, "citedByCount")) item.citationCount = json::as_i64(*cited).value_or(0);
  // Any value other than "Y" or "y" means false; an absent member leaves the Item's default.
  if (auto oa = string_member(members, "isOpenAccess")) item.isOpenAccess = *oa == "Y" || *oa == "y";

  item.sourceAddress = std::string(address);
  item.isPaper = true;
  item.updatedAt = now;
  // Control characters go after the summary is cut from the content, so the check below catches a
  // title that is empty only now.
  for (std::string* line : {&item.title, &item.summary, &item.author}) html::drop_controls(*line);
  if (item.journal) html::drop_controls(*item.journal);
  if (item.title.empty()) return std::nullopt;  // a title of control characters only
  return item;
}

base::Result<std::vector<store::Item>> read_europepmc_answer(std::string_view body, std::string_view address,
                                                             const base::ServiceEndpoints& endpoints) {
  std::vector<store::Item> items;
  // answer_fault gets the first chance to describe the body; only when it has nothing to say does
  // the raw JSON error text appear.
  if (auto checked = json::check_document(body); !checked)
    return base::Error{pubmed::answer_fault("Europe PMC", body, pubmed::AnswerKind::json)
                           .value_or("Europe PMC answered with broken JSON: " + checked.error())};
  auto results = json::find_pointer(body, "/resultList/result");
  if (!results || json::kind_of(*results) != json::Kind::array)
    return base::Error{"Europe PMC answered without a list of results"};
  // Elements without a usable title are skipped without failing the answer.
  for (std::string_view element : json::array_elements(*results))
    if (auto item = parse_europepmc_result(element, address, endpoints)) items.push_back(std::move(*item));
  return items;
}

bool dedupe_search_result(std::vector<std::string>& seen, const store::Item& item) {
  // An empty DOI names no paper: such items are told apart by their guid. A
  // DOI's letter case does not count for its ASCII letters only (services
  // differ: Europe PMC lowers every DOI, arXiv and PubMed keep the
  // publisher's case), so it is lowered so and no further.
  std::string key = item.doi && !item.doi->empty() ? base::ascii_lower(*item.doi) : base::to_lower(item.guid);
  // A linear scan of every key kept so far.
  if (std::find(seen.begin(), seen.end(), key) != seen.end()) return false;
  seen.push_back(std::move(key));
  return true;
}

void sort_items_newest_first(std::vector<store::Item>& items) {
  if (items.size() < 2) return;
  std::stable_sort(items.begin(), items.end(),
                   [](const store::Item& a, const store::Item& b) { return a.published > b.published; });
}

base::Result<std::vector<store::Item>> search_papers(std::string_view query, const net::Services& services) {
  std::vector<store::Item> joined;
  std::optional<std::string> arxiv_failed, europepmc_failed;
  if (auto arxiv = fetch_arxiv(query, kArxivSearchAddress, services))
    joined = std::move(*arxiv);
  else if (arxiv.error() != kNoArticles)  // no hits is an answer
    arxiv_failed = arxiv.error();

  auto answer = services.http_get(europepmc_search_address(query, services.endpoints), "application/json");
  if (!answer.ok()) {
    europepmc_failed = answer.error().message;
  } else if (auto found = read_europepmc_answer(answer.value(), kEuropePmcSearchAddress, services.endpoints)) {
    for (store::Item& item : *found) joined.push_back(std::move(item));
  } else {
    europepmc_failed = found.error();
  }
  if (arxiv_failed && europepmc_failed)
    return base::Error{"neither arXiv nor Europe PMC answered (arXiv: " + pubmed::shown_text(*arxiv_failed, 140) +
                       "; Europe PMC: " + pubmed::shown_text(*europepmc_failed, 140) + ")"};

  std::vector<std::string> seen;
  std::vector<store::Item> kept;
  kept.reserve(joined.size());
  // arXiv items precede Europe PMC's in joined, so on a shared key the arXiv copy survives; the
  // stable sort keeps that order for equal dates.
  for (store::Item& item : joined)
    if (dedupe_search_result(seen, item)) kept.push_back(std::move(item));
  sort_items_newest_first(kept);
  return kept;
}

}  // namespace tavlo::research
