#include "feed/text_set.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavlo::feed {
namespace {

// Texts of every length the hash reads differently (none, a few bytes, a
// word and more, with a tail of a word or without), among them texts of one
// byte repeated that differ only in length, through many growths.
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

// Texts put in the store first and added by their place meet those added by
// copy, either way round; bytes of the store between them belong to none.
TEST(TextSet, TextsAddedFromTheStoreMeetThoseCopied) {
  TextSet set;
  EXPECT_TRUE(set.insert("ann"));
  const size_t at = set.store().size();
  set.store() += "bo,ann,cy,bo";
  auto add_stored = [&](size_t from, size_t size) {
    return set.insert_stored(at + from, size, TextSet::hash(set.store().substr(at + from, size)));
  };
  EXPECT_TRUE(add_stored(0, 2));    // bo
  EXPECT_FALSE(add_stored(3, 3));   // ann, added by copy before
  EXPECT_TRUE(add_stored(7, 2));    // cy
  EXPECT_FALSE(add_stored(10, 2));  // bo again
  EXPECT_FALSE(set.insert("cy"));
  EXPECT_TRUE(set.insert("bo,"));
  EXPECT_TRUE(set.insert(""));
  EXPECT_FALSE(add_stored(0, 0));
}

}  // namespace
}  // namespace tavlo::feed
