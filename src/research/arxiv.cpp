#include "research/arxiv.h"

#include <optional>

#include "feed/parser.h"
#include "html/text.h"
#include "pubmed/answer.h"
#include "pubmed/efetch.h"
#include "url/url.h"

namespace tavlo::research {
namespace {

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  size_t pos = 0;
  for (;;) {
    const size_t hit = text.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(to);
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

// arXiv answers a query it cannot run with status 200 and one entry, titled
// "Error", whose id is an address under its errors page and whose summary
// says what was wrong.
std::optional<std::string> error_entry(const std::vector<store::Item>& items) {
  for (const store::Item& item : items) {
    if (item.title != "Error" || item.guid.find("arxiv.org/api/errors") == std::string::npos) continue;
    const std::string own = pubmed::shown_text(item.content);
    return own.empty() ? std::string("arXiv refused the search") : "arXiv refused the search: " + own;
  }
  return std::nullopt;
}

}  // namespace

std::string arxiv_query_address(std::string_view keywords, const base::ServiceEndpoints& endpoints) {
  // A quote inside would end the phrase: it is made a space, as in PubMed's terms.
  std::string phrase = "all:\"";
  phrase += pubmed::clean_pubmed_term(keywords);
  phrase += '"';
  std::string out = endpoints.arxiv_query_base;
  out += "?search_query=";
  out += url::form_encode(phrase);
  out += "&sortBy=submittedDate&sortOrder=descending&max_results=30";
  return out;
}

base::Result<std::vector<store::Item>> fetch_arxiv(std::string_view keywords, std::string_view address,
                                                   const net::Services& services) {
  net::FetchResult answer =
      services.http_get(arxiv_query_address(keywords, services.endpoints), "application/atom+xml");
  if (!answer.ok()) return base::Error{answer.error().message};
  // The reader takes the end of the input for the end of the document: a cut
  // answer would read as fewer entries, or none. (An HTML page may look cut
  // too; answer_fault tells it first.)
  if (pubmed::xml_cut_short(answer.value()))
    return base::Error{pubmed::answer_fault("arXiv", answer.value(), pubmed::AnswerKind::xml)
                           .value_or("the arXiv answer is cut short")};
  auto parsed = feed::parse_feed(answer.value(), address);
  if (!parsed) {
    if (parsed.error() == kNoArticles) return base::Error{parsed.error()};
    return base::Error{pubmed::answer_fault("arXiv", answer.value(), pubmed::AnswerKind::xml)
                           .value_or(pubmed::shown_text(parsed.error(), 300))};
  }
  finish_arxiv_items(parsed->items);
  if (auto refused = error_entry(parsed->items)) return base::Error{*refused};
  return std::move(parsed->items);
}

std::vector<store::Item>& finish_arxiv_items(std::vector<store::Item>& items) {
  for (store::Item& item : items) {
    // arXiv writes titles and abstracts as plain text with TeX, hard-wrapped
    // in older answers: "<" is a character, not a tag.
    if (auto one_line = html::collapse_line_whitespace(item.title)) item.title = std::move(*one_line);
    item.content = html::collapse_plain_text(item.content);
    item.summary = html::excerpt(item.content);
    item.imageUrl.reset();
    item.journal = "arXiv";
    item.isOpenAccess = true;
    item.isPaper = true;
    if (item.link && item.link->find("/abs/") != std::string::npos)
      item.pdfUrl = replace_all(replace_all(*item.link, "/abs/", "/pdf/"), "http://", "https://");
  }
  return items;
}

}  // namespace tavlo::research
