/*
 * Tests topic addresses: topic_address writes the source as the host and the keywords and journal
 * as percent-encoded q and journal parameters. parse_topic_address reads such an address back into
 * the same topic, and topic_title builds a display title from one.
 */
#include "research/topic.h"

#include <gtest/gtest.h>

namespace tavlo::research {
namespace {

// Spaces become %20 rather than "+", and a literal "+" is escaped as %2B so it cannot read back as
// a space. Both parameters appear even when they are empty.
TEST(TopicAddress, Forms) {
  EXPECT_EQ(topic_address({"gut microbiome", "", "arxiv"}), "tavlo-topic://arxiv?q=gut%20microbiome&journal=");
  EXPECT_EQ(topic_address({"", "Nature Medicine", "europePMC"}),
            "tavlo-topic://europePMC?q=&journal=Nature%20Medicine");
  EXPECT_EQ(topic_address({"a+b c", "", "arxiv"}), "tavlo-topic://arxiv?q=a%2Bb%20c&journal=");
  EXPECT_EQ(topic_address({"~*-._", "Caf\u00e9 & co", "arxiv"}),
            "tavlo-topic://arxiv?q=%7E*-._&journal=Caf%C3%A9%20%26%20co");
  EXPECT_EQ(topic_address({"", "", "arxiv"}), "tavlo-topic://arxiv?q=&journal=");
}

// Every case must round-trip exactly, including blank values, control characters and non-ASCII
// text. A journal made only of spaces counts as present.
TEST(ParseTopicAddress, ReadsBack) {
  const Topic cases[] = {
      {"a+b c", "", "arxiv"},
      {"gut microbiome", "Nature Medicine", "europePMC"},
      {"\"quoted\" & = ? # % / \\ 100%", "Lancet Diabetes & Endocrinol", "europePMC"},
      {"caf\u00e9 \u65e5\u672c \U0001F600", "", "arXiv"},
      {" leading and trailing ", "  ", "repo2"},
      {"", " ", "arxiv"},
      {"", "Cell", "x"},
      {"line\nbreak\ttab", "", "arxiv"},
  };
  for (const Topic& t : cases) {
    const auto back = parse_topic_address(topic_address(t));
    ASSERT_TRUE(back) << topic_address(t);
    EXPECT_EQ(*back, t) << topic_address(t);
  }
}

// When parsing, "+" reads as a space, a repeated key keeps its last value, and keys are
// case-sensitive, with unknown ones ignored. The fragment is dropped, and a bad percent escape
// decodes to the replacement character.
TEST(ParseTopicAddress, QueryPairs) {
  struct Case {
    std::string_view address;
    Topic want;
  };
  const Case cases[] = {
      {"tavlo-topic://arxiv?q=cells", {"cells", "", "arxiv"}},
      {"tavlo-topic://arxiv?q=a+b", {"a b", "", "arxiv"}},
      {"tavlo-topic://arxiv?q=a&q=b&journal=Cell&x=1", {"b", "Cell", "arxiv"}},
      {"tavlo-topic://arxiv?q=%20", {" ", "", "arxiv"}},
      {"tavlo-topic://europePMC?journal=The%20Lancet&Q=ignored", {"", "The Lancet", "europePMC"}},
      {"tavlo-topic://arxiv?q=%FF", {"\ufffd", "", "arxiv"}},
      {"tavlo-topic://arxiv?q=x#frag", {"x", "", "arxiv"}},
      {"tavlo-topic://EuropePMC?q=x", {"x", "", "EuropePMC"}},  // the host keeps its case
  };
  for (const Case& c : cases) {
    const auto t = parse_topic_address(c.address);
    ASSERT_TRUE(t) << c.address;
    EXPECT_EQ(*t, c.want) << c.address;
  }
}

// Refused: a scheme that differs in case or follows a space, a missing, empty or invalid host, and
// a topic whose keywords and journal both end up empty.
TEST(ParseTopicAddress, NotATopic) {
  const std::string_view cases[] = {
      "Tavlo-topic://arxiv?q=x",
      " tavlo-topic://arxiv?q=x",
      "tavlo-topic:",
      "tavlo-topi",
      "",
      "https://arxiv.org/?q=x",
      "tavlo-topic:arxiv?q=x",  // no host
      "tavlo-topic:///?q=x",    // an empty host
      "tavlo-topic://?q=x",
      "tavlo-topic://a b?q=x",  // not a URL
      // Neither keywords nor journal: the later, empty value wins.
      "tavlo-topic://arxiv?q=a&q=",
      "tavlo-topic://arxiv?q=&journal=",
      "tavlo-topic://arxiv",
      "tavlo-topic://arxiv?x=1",
  };
  for (std::string_view a : cases) EXPECT_FALSE(parse_topic_address(a)) << a;
}

// Only the first character is upper-cased, and not when the text starts with a space; the rest
// keeps its case. Upper-casing can widen one character into two. With both parts present, they are
// joined by a separator.
TEST(TopicTitle, Forms) {
  EXPECT_EQ(topic_title({"gut microbiome", "", "arxiv"}), "Gut microbiome");
  EXPECT_EQ(topic_title({"", "nature medicine", "europePMC"}), "Nature medicine");
  EXPECT_EQ(topic_title({"crispr", "Nature", "europePMC"}), "Crispr \u00b7 Nature");
  EXPECT_EQ(topic_title({" cells", "", "arxiv"}), " cells");
  EXPECT_EQ(topic_title({"", "", "arxiv"}), "");
  EXPECT_EQ(topic_title({"\u00dfig", "", "arxiv"}), "SSig");
  EXPECT_EQ(topic_title({"eLife MIX", "", "arxiv"}), "ELife MIX");
  EXPECT_EQ(topic_title({"", " ", "arxiv"}), " ");
}

}  // namespace
}  // namespace tavlo::research
