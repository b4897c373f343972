/*
 * Pins edit distances from three entry points: a count over any element sequence, one over the
 * Unicode scalars of UTF-8 text, and one that stops at a limit. The fixed tables run the last two
 * in both argument orders, so unequal treatment of the longer side shows. The random test takes
 * the full count as its reference, so it proves something only while the first test holds.
 */
#include <gtest/gtest.h>

#include <random>
#include <span>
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
  // Elements are compared whole: dropping "it" and replacing "Rahim" makes two edits, although the
  // two names differ in two letters.
  EXPECT_EQ(EditDistance::levenshtein(std::vector<std::string>{"send", "it", "to", "Rahim"},
                                      std::vector<std::string>{"send", "to", "Karim"}),
            2u);
  // The middle 2 stays and both ends are replaced. An exchange of two elements is not an edit of
  // its own.
  EXPECT_EQ(EditDistance::levenshtein(std::vector<int>{1, 2, 3}, std::vector<int>{3, 2, 1}), 2u);
}

TEST(EditDistance, ScalarsComparesUnicodeScalarsAsTheyAre) {
  struct Case {
    std::string a;
    std::string b;
    std::size_t distance;
  };
  // The composed é is one scalar and its other spelling two, so a replacement and an insertion
  // give 2.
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

TEST(EditDistance, BoundedGivesTheDistanceUpToTheLimitAndLimitPlusOneBeyond) {
  struct Case {
    std::u32string a;
    std::u32string b;
    std::size_t limit;
    std::size_t expected;
  };
  // Beyond the limit the result says only "more than that": the true distance of the first pair is
  // 3, reported as 3 at limit 2 but as 1 at limit 0.
  const Case cases[] = {
      {U"kitten", U"sitting", 3, 3},
      {U"kitten", U"sitting", 2, 3},
      {U"kitten", U"sitting", 0, 1},
      {U"", U"abc", 3, 3},
      {U"", U"abc", 2, 3},
      {U"abc", U"", 5, 3},
      {U"", U"", 0, 0},
      {U"same", U"same", 0, 0},
      {U"gulshan", U"gulshn", 1, 1},
      {U"abcdef", U"fedcba", 2, 3},
      {U"ab", U"abcde", 2, 3},
      {U"abcde", U"ab", 3, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.limit));
    EXPECT_EQ(EditDistance::bounded(std::span(c.a), std::span(c.b), c.limit), c.expected);
    EXPECT_EQ(EditDistance::bounded(std::span(c.b), std::span(c.a), c.limit), c.expected);
  }
}

// The band and the early stop must never change an answer within the limit: compare with the
// full computation on random words over a small alphabet (many near misses), short and long
// (beyond the stack rows).
TEST(EditDistance, BoundedAgreesWithTheFullDistance) {
  std::mt19937 random(7);
  auto word = [&](std::size_t maxLength) {
    std::vector<char32_t> w(std::uniform_int_distribution<std::size_t>(0, maxLength)(random));
    for (auto& c : w) c = U'a' + std::uniform_int_distribution<int>(0, 3)(random);
    return w;
  };
  for (int round = 0; round < 4000; ++round) {
    const std::size_t maxLength = round % 10 == 0 ? 90 : 9;
    const auto a = word(maxLength);
    auto b = a;
    // Mostly a few edits away from a, sometimes unrelated.
    if (round % 3 == 0) {
      b = word(maxLength);
    } else {
      // Round 4 makes no edit, so both words are equal; round 7 replaces, erases and replaces. The
      // empty check keeps size() - 1 from wrapping round.
      for (int e = round % 4; e > 0 && !b.empty(); --e) {
        const auto at = std::uniform_int_distribution<std::size_t>(0, b.size() - 1)(random);
        if (e % 2 == 0) {
          b.erase(b.begin() + static_cast<std::ptrdiff_t>(at));
        } else {
          // Five letters here against four in word() let a replacement bring in an 'e' that a
          // cannot contain.
          b[at] = U'a' + std::uniform_int_distribution<int>(0, 4)(random);
        }
      }
    }
    const std::size_t full = EditDistance::levenshtein(a, b);
    for (std::size_t limit : {0u, 1u, 2u, 3u, 5u}) {
      // With a full distance of 4, limit 5 expects 4, limit 3 also 4, and limit 1 expects 2.
      const std::size_t expected = full <= limit ? full : limit + 1;
      ASSERT_EQ(
          EditDistance::bounded(std::span<const char32_t>(a), std::span<const char32_t>(b), limit),
          expected)
          << "round " << round << " limit " << limit;
    }
  }
}

}  // namespace
}  // namespace nelva
