#include "pubmed/client.h"

#include <span>
#include <thread>

#include "base/unicode.h"
#include "json/reader.h"
#include "pubmed/efetch.h"
#include "url/url.h"

namespace tavlo::pubmed {

feed::FetchResult ncbi_get(std::string_view address, std::string_view accept, const research::Services& services) {
  constexpr int kTries = 3;
  for (int attempt = 0;; ++attempt) {
    services.gate->wait_for_slot();
    feed::FetchResult result = services.http_get(address, accept);
    if (result.ok()) return result;
    const feed::FetchError& error = result.error();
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

// Walks one JSON value. `path` holds the keys still to follow towards the id
// list; at the list itself its string elements are collected. Everything
// else is read only to check that the whole body is JSON.
base::Status walk(json::Reader& r, std::span<const std::string_view> path, std::vector<std::string>& ids) {
  auto kind = r.peek();
  if (!kind) return base::Error{kind.error()};
  if (path.empty()) {
    ids.clear();  // a later duplicate key replaces an earlier list
    if (*kind != json::Kind::array) {
      auto s = r.skip();
      if (!s) return base::Error{s.error()};
      return {};
    }
    if (auto s = r.begin_array(); !s) return s;
    for (;;) {
      auto more = r.next_element();
      if (!more) return base::Error{more.error()};
      if (!*more) return {};
      auto k = r.peek();
      if (!k) return base::Error{k.error()};
      if (*k == json::Kind::string) {
        auto id = r.read_string();
        if (!id) return base::Error{id.error()};
        ids.push_back(std::move(*id));
      } else if (auto s = r.skip(); !s) {
        return base::Error{s.error()};
      }
    }
  }
  if (*kind != json::Kind::object) {
    auto s = r.skip();
    if (!s) return base::Error{s.error()};
    return {};
  }
  if (auto s = r.begin_object(); !s) return s;
  for (;;) {
    std::string_view key;
    auto more = r.next_key(key);
    if (!more) return base::Error{more.error()};
    if (!*more) return {};
    if (key == path.front()) {
      if (auto s = walk(r, path.subspan(1), ids); !s) return s;
    } else if (auto s = r.skip(); !s) {
      return base::Error{s.error()};
    }
  }
}

// The string elements of /esearchresult/idlist, or the JSON reader's message.
base::Result<std::vector<std::string>> read_id_list(std::string_view body) {
  static constexpr std::string_view kPath[] = {"esearchresult", "idlist"};
  json::Reader r(body);
  std::vector<std::string> ids;
  if (auto s = walk(r, kPath, ids); !s) return base::Error{s.error()};
  if (auto s = r.finish(); !s) return base::Error{s.error()};
  return ids;
}

}  // namespace

base::Result<std::vector<store::Item>> fetch_pubmed(const research::Topic& topic, std::string_view address,
                                                    const research::Services& services) {
  const std::string term = pubmed_search_term(topic.keywords, topic.journal);
  if (term.empty()) return std::vector<store::Item>{};
  feed::FetchResult search = ncbi_get(esearch_address(term, services.endpoints), "application/json", services);
  if (!search.ok()) return base::Error{search.error().message};
  auto ids = read_id_list(search.value());
  if (!ids) return base::Error{ids.error()};
  if (ids->empty()) return std::vector<store::Item>{};
  feed::FetchResult records =
      ncbi_get(efetch_address(*ids, services.endpoints), "application/xml", services);
  if (!records.ok()) return base::Error{records.error().message};
  return read_pubmed_articles(records.value(), address, services.endpoints);
}

}  // namespace tavlo::pubmed
