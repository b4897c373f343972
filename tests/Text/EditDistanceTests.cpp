#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NelvaCore/Text/EditDistance.hpp"

namespace nelva {
namespace {

TEST(EditDistance, LevenshteinCountsSingleElementEdits) {
  EXPECT_EQ(EditDistance::levenshtein(std::vector<int>{}, std::vector<int>{1, 2, 3}), 3u);
  EXPECT_EQ(EditDistance::levenshtein(std::vector<int>{1, 2, 3}, std::vector<int>{}), 3u);
  EXPECT_EQ(EditDistance::levenshtein(std::vector<int>{}, std::vector<int>{}), 0u);
  EXPECT_EQ(EditDistance::levenshtein(std::string("kitten"), std::string("sitting")), 3u);
  EXPECT_EQ(EditDistance::levenshtein(std::vector<std::string>{"send", "it", "to", "Rahim"},
                                      std::vector<std::string>{"send", "to", "Karim"}),
            2u);
  EXPECT_EQ(EditDistance::levenshtein(std::vector<int>{1, 2, 3}, std::vector<int>{3, 2, 1}), 2u);
}

TEST(EditDistance, ScalarsComparesUnicodeScalarsAsTheyAre) {
  struct Case {
    std::string a;
    std::string b;
    std::size_t distance;
  };
  const Case cases[] = {
      {"flaw", "lawn", 2},   {"A", "a", 1},         {"\u00E9", "e\u0301", 2},  // no normalisation
      {"মিটিং", "মিটিন", 1}, {"গুলশান", "গুলসান", 1}, {"", "", 0},
      {"", "মা", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    EXPECT_EQ(EditDistance::scalars(c.a, c.b), c.distance);
    EXPECT_EQ(EditDistance::scalars(c.b, c.a), c.distance);
  }
}

}  // namespace
}  // namespace nelva
