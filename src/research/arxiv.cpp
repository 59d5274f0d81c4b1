#include "research/arxiv.h"

#include "feed/parser.h"
#include "html/text.h"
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

}  // namespace

std::string arxiv_query_address(std::string_view keywords, const base::ServiceEndpoints& endpoints) {
  std::string phrase = "all:\"";
  phrase += keywords;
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
  auto parsed = feed::parse_feed(answer.value(), address);
  if (!parsed) return base::Error{parsed.error()};
  return std::move(finish_arxiv_items(parsed->items));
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
