#include "feed/text_set.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavlo::feed {
namespace {

// Texts of every length class of the stored lengths (one, two and three
// base-128 digits), the empty one among them, through many growths.
TEST(TextSet, FindsEveryTextAddedBeforeAndNoOther) {
  TextSet set;
  std::vector<std::string> texts = {"", "a", std::string(127, 'x'), std::string(128, 'x'), std::string(20000, 'y')};
  for (int i = 0; i < 50000; ++i) texts.push_back("Name" + std::to_string(i));
  for (const std::string& t : texts) EXPECT_TRUE(set.insert(t)) << t.size();
  for (const std::string& t : texts) EXPECT_FALSE(set.insert(t)) << t.size();
  EXPECT_TRUE(set.insert(std::string(129, 'x')));
  EXPECT_TRUE(set.insert("name0"));  // letter case counts
  EXPECT_TRUE(set.insert(std::string("a\0b", 3)));
  EXPECT_FALSE(set.insert(std::string("a\0b", 3)));
}

}  // namespace
}  // namespace tavlo::feed
