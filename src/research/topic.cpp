#include "research/topic.h"

#include "base/unicode.h"
#include "url/url.h"

namespace tavlo::research {
namespace {

// Form encoding, then every "+" (an encoded space) as "%20"; a literal "+"
// has already become "%2B".
std::string encode_value(std::string_view value) {
  const std::string encoded = url::form_encode(value);
  std::string out;
  out.reserve(encoded.size() + 8);
  for (char c : encoded) {
    if (c == '+')
      out += "%20";
    else
      out.push_back(c);
  }
  return out;
}

}  // namespace

std::string topic_address(const Topic& topic) {
  std::string out = "tavlo-topic://";
  out += topic.repository;
  out += "?q=";
  out += encode_value(topic.keywords);
  out += "&journal=";
  out += encode_value(topic.journal);
  return out;
}

std::optional<Topic> parse_topic_address(std::string_view address) {
  if (!address.starts_with(kTopicScheme)) return std::nullopt;
  auto parsed = url::parse(address);
  if (!parsed) return std::nullopt;
  const url::Url& u = *parsed;
  // An empty host (as in "tavlo-topic:///?q=x") names no repository.
  if (!u.has_host() || u.host().empty()) return std::nullopt;
  Topic topic;
  topic.repository = std::string(u.host());
  if (u.query()) {
    for (auto& [key, value] : url::form_decode(*u.query())) {
      if (key == "q")
        topic.keywords = std::move(value);
      else if (key == "journal")
        topic.journal = std::move(value);
    }
  }
  // A topic with neither keywords nor journal asks nothing (a value of blanks
  // still asks something).
  if (topic.keywords.empty() && topic.journal.empty()) return std::nullopt;
  return topic;
}

std::string topic_title(const Topic& topic) {
  std::string title;
  if (topic.keywords.empty()) {
    title = topic.journal;
  } else if (topic.journal.empty()) {
    title = topic.keywords;
  } else {
    title = topic.keywords + " \u00b7 " + topic.journal;
  }
  return base::upper_first(title);
}

}  // namespace tavlo::research
