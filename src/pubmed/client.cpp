#include "pubmed/client.h"

#include <optional>
#include <thread>

#include "base/unicode.h"
#include "json/pointer.h"
#include "pubmed/answer.h"
#include "pubmed/efetch.h"
#include "url/url.h"
#include "xml/reader.h"

namespace tavlo::pubmed {

net::FetchResult ncbi_get(std::string_view address, std::string_view accept, const net::Services& services) {
  constexpr int kTries = 3;
  for (int attempt = 0;; ++attempt) {
    services.gate->wait_for_slot();
    net::FetchResult result = services.http_get(address, accept);
    if (result.ok()) return result;
    const net::FetchError& error = result.error();
    if (attempt == kTries - 1 || !error.status || *error.status != 429) return result;
    // A retried request waits out its back-off, then queues for a fresh slot.
    std::this_thread::sleep_for(services.ncbi_backoff * (1 << attempt));
  }
}

std::string pubmed_search_term(std::string_view keywords, std::string_view journal) {
  const std::string kw(base::trim(keywords));
  const std::string j = clean_pubmed_term(journal);
  if (!j.empty() && !kw.empty()) {
    const std::string k = clean_pubmed_term(kw);
    return "\"" + j + "\"[Journal] AND (\"" + k + "\"[tiab] OR \"" + k + "\"[au])";
  }
  if (!j.empty()) return "\"" + j + "\"[Journal]";
  return kw;  // keywords alone travel as typed, quotes and field tags included
}

std::string eutils_address(const base::ServiceEndpoints& endpoints, std::string_view head, std::string_view value,
                           std::string_view tail) {
  std::string out = endpoints.eutils_base;
  out += head;
  out += url::form_encode(value);
  out += tail;
  out += "&tool=";
  out += kToolValue;
  return out;
}

std::string join_ids(const std::vector<std::string>& ids) {
  std::string joined;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i) joined.push_back(',');
    joined += ids[i];
  }
  return joined;
}

std::string esearch_address(std::string_view term, const base::ServiceEndpoints& endpoints) {
  return eutils_address(endpoints, "esearch.fcgi?db=pubmed&term=", term,
                        "&sort=date&retmax=" + std::to_string(kResultLimit) + "&retmode=json");
}

std::string efetch_address(const std::vector<std::string>& ids, const base::ServiceEndpoints& endpoints) {
  return eutils_address(endpoints, "efetch.fcgi?db=pubmed&id=", join_ids(ids), "&retmode=xml");
}

namespace {

// The error that the service reports inside an answer it gives with status
// 200: "ERROR" in the search result, or "error" at the top.
std::optional<std::string> service_error(std::string_view body) {
  for (std::string_view pointer : {"/esearchresult/ERROR", "/error"}) {
    const std::optional<std::string_view> found = json::find_pointer(body, pointer);
    if (!found || json::kind_of(*found) == json::Kind::null) continue;
    const std::string text = shown_text(json::as_string(*found).value_or(""), 300);
    return text.empty() ? std::string("PubMed refused the search") : "PubMed refused the search: " + text;
  }
  return std::nullopt;
}

// The string elements of /esearchresult/idlist, or why the answer gives none:
// the JSON reader's message, the service's error, or a missing list. A list
// without ids is a search without hits.
base::Result<std::vector<std::string>> read_id_list(std::string_view body) {
  if (auto st = json::check_document(body); !st)
    return base::Error{answer_fault("PubMed", body, AnswerKind::json).value_or(st.error())};
  if (auto refused = service_error(body)) return base::Error{*refused};
  const std::optional<std::string_view> list = json::find_pointer(body, "/esearchresult/idlist");
  if (!list || json::kind_of(*list) != json::Kind::array)
    return base::Error{"PubMed answered the search without a list of ids"};
  std::vector<std::string> ids;
  for (std::string_view element : json::array_elements(*list))
    if (std::optional<std::string> id = json::as_string(element)) ids.push_back(std::move(*id));
  return ids;
}

// Whether an efetch answer is a set of PubMed articles: an XML document whose
// first element is PubmedArticleSet. An error page, JSON or another document
// is no answer to the request, not an empty set.
bool is_article_set(std::string_view body) {
  constexpr std::string_view kMark = "\xEF\xBB\xBF";
  if (body.starts_with(kMark)) body.remove_prefix(kMark.size());
  xml::Reader r(body);
  for (;;) {
    switch (r.next()) {
      case xml::Event::start:
      case xml::Event::empty:
        return r.name() == "PubmedArticleSet";
      case xml::Event::text:
        if (r.text().find_first_not_of(" \t\r\n") != std::string_view::npos) return false;
        break;
      case xml::Event::comment:
      case xml::Event::pi:
      case xml::Event::doctype:
        break;
      default:
        return false;
    }
  }
}

}  // namespace

base::Result<std::vector<store::Item>> fetch_pubmed(std::string_view keywords, std::string_view journal,
                                                    std::string_view address, const net::Services& services) {
  const std::string term = pubmed_search_term(keywords, journal);
  if (term.empty()) return std::vector<store::Item>{};
  net::FetchResult search = ncbi_get(esearch_address(term, services.endpoints), "application/json", services);
  if (!search.ok()) return base::Error{search.error().message};
  auto ids = read_id_list(search.value());
  if (!ids) return base::Error{ids.error()};
  if (ids->empty()) return std::vector<store::Item>{};
  net::FetchResult records = ncbi_get(efetch_address(*ids, services.endpoints), "application/xml", services);
  if (!records.ok()) return base::Error{records.error().message};
  if (!is_article_set(records.value()))
    return base::Error{answer_fault("PubMed", records.value(), AnswerKind::xml)
                           .value_or("PubMed did not answer with a set of articles")};
  return read_pubmed_articles(records.value(), address, services.endpoints);
}

}  // namespace tavlo::pubmed
