#pragma once
// Topic sources: a search (keywords, a journal, or both, answered by a
// repository) written as the source's address, "tavlo-topic://...".

#include <optional>
#include <string>
#include <string_view>

namespace tavlo::research {

struct Topic {
  std::string keywords;    // may be empty
  std::string journal;     // may be empty
  std::string repository;  // "arxiv" for arXiv; anything else is answered by PubMed

  friend bool operator==(const Topic&, const Topic&) = default;
};

inline constexpr std::string_view kTopicScheme = "tavlo-topic:";

// "tavlo-topic://{repository}?q={keywords}&journal={journal}", both values
// form-encoded with spaces as "%20". The repository is written as it is.
std::string topic_address(const Topic& topic);

// The Topic of a topic address, or none when `address` is not one (wrong or
// missing prefix, no host, not a URL).
std::optional<Topic> parse_topic_address(std::string_view address);

// The title of a new topic source: "keywords · journal", either alone when
// the other is empty, with its first character upper-cased.
std::string topic_title(const Topic& topic);

}  // namespace tavlo::research
