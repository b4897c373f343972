#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "NelvaCore/Text/EditDistance.hpp"
#include "NelvaCore/Text/TextTokens.hpp"
#include "NelvaCore/Text/Unicode.hpp"
#include "NelvaCore/Text/WordDiff.hpp"

namespace nelva {

// Readable failures: "changed(wet: 0, dry: 0)".
void PrintTo(const WordDiffOp& op, std::ostream* out) { *out << toString(op); }

namespace {

using Op = WordDiffOp;
using Ops = std::vector<WordDiffOp>;

TEST(WordDiff, AlignsTextsWordByWord) {
  struct Case {
    const char* name;
    std::string wet;
    std::string dry;
    Ops ops;
    std::size_t edits;
  };
  const Case cases[] = {
      {"both empty", "", "", {}, 0},
      {"only dry words", "", "a b", {Op::inserted(0), Op::inserted(1)}, 2},
      {"only wet words", "a b", "", {Op::deleted(0), Op::deleted(1)}, 2},
      {"case and punctuation restyle",
       "hello world",
       "Hello, world.",
       {Op::restyled(0, 0), Op::restyled(1, 1)},
       0},
      {"a dropped word", "a b c", "a c", {Op::same(0, 0), Op::deleted(1), Op::same(2, 1)}, 1},
      {"swapped words are two replacements",
       "x a",
       "a x",
       {Op::changed(0, 0), Op::changed(1, 1)},
       2},
      {"one replacement", "a", "b", {Op::changed(0, 0)}, 1},
      {"replacements before deletion and insertion",
       "a b",
       "b c",
       {Op::changed(0, 0), Op::changed(1, 1)},
       2},
      // Walking back from the end, the deletion is tried before the insertion.
      {"deletion before insertion",
       "a b a",
       "b a b",
       {Op::inserted(0), Op::same(0, 1), Op::same(1, 2), Op::deleted(2)},
       2},
      {"punctuation word against itself", ",", ",", {Op::same(0, 0)}, 0},
      {"punctuation word against another", ",", ".", {Op::changed(0, 0)}, 1},
      {"whitespace runs do not matter", " a\n\tb ", "a b", {Op::same(0, 0), Op::same(1, 1)}, 0},
      {"Bangla with danda",
       "আমি ভালো আছি",
       "আমি ভালো আছি।",
       {Op::same(0, 0), Op::same(1, 1), Op::restyled(2, 2)},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Ops ops = WordDiff::align(c.wet, c.dry);
    EXPECT_EQ(ops, c.ops);
    EXPECT_EQ(WordDiff::editCount(ops), c.edits);
  }
}

TEST(WordDiff, EquivalentSpellingsAreTheSameWord) {
  const std::vector<std::string> wet{"ভালো", "caf\u00E9", "Caf\u00E9", "\u09AF\u09BC"};
  const std::vector<std::string> dry{"ভাল\u09C7\u09BE", "cafe\u0301", "cafe\u0301", "\u09DF"};
  EXPECT_EQ(WordDiff::align(wet, dry),
            (Ops{Op::same(0, 0), Op::same(1, 1), Op::restyled(2, 2), Op::same(3, 3)}));
}

TEST(WordDiff, ListOverloadAlignsTheWordsAsGiven) {
  const std::vector<std::string> wet{"a b", "c"};
  const std::vector<std::string> dry{"a", "b", "c"};
  // Words are not cut again: "a b" is one word here.
  EXPECT_EQ(WordDiff::align(wet, dry), (Ops{Op::inserted(0), Op::changed(0, 1), Op::same(1, 2)}));
}

// Every wet and every dry index appears exactly once and in increasing order, and the number of
// edits is the edit distance between the two lists of keys.
TEST(WordDiff, CoversEveryIndexOnceAndCountsTheEditDistance) {
  const std::vector<std::string> vocabulary{"a", "A", "a.", "b", "(b)", "c", "মা", "মা।", ","};
  std::mt19937 random(20240601);
  auto draw = [&](std::size_t count) {
    std::vector<std::string> words;
    for (std::size_t k = 0; k < count; ++k)
      words.push_back(vocabulary[random() % vocabulary.size()]);
    return words;
  };
  auto key = [](const std::string& word) {
    std::string core = TextTokens::core(word);
    return Unicode::lowercased(core.empty() ? word : core);
  };
  for (int round = 0; round < 300; ++round) {
    auto wet = draw(random() % 9);
    auto dry = draw(random() % 9);
    SCOPED_TRACE(TextTokens::join(wet) + " | " + TextTokens::join(dry));
    Ops ops = WordDiff::align(wet, dry);
    std::size_t nextWet = 0;
    std::size_t nextDry = 0;
    for (const auto& op : ops) {
      bool hasWet = op.kind != WordDiffOp::Kind::inserted;
      bool hasDry = op.kind != WordDiffOp::Kind::deleted;
      ASSERT_EQ(op.wet.has_value(), hasWet);
      ASSERT_EQ(op.dry.has_value(), hasDry);
      if (hasWet) {
        ASSERT_EQ(*op.wet, nextWet++);
      }
      if (hasDry) {
        ASSERT_EQ(*op.dry, nextDry++);
      }
      if (op.kind == WordDiffOp::Kind::same) {
        EXPECT_EQ(wet[*op.wet], dry[*op.dry]);
      }
      if (op.kind == WordDiffOp::Kind::restyled) {
        EXPECT_NE(wet[*op.wet], dry[*op.dry]);
        EXPECT_EQ(key(wet[*op.wet]), key(dry[*op.dry]));
      }
      if (op.kind == WordDiffOp::Kind::changed) {
        EXPECT_NE(key(wet[*op.wet]), key(dry[*op.dry]));
      }
    }
    EXPECT_EQ(nextWet, wet.size());
    EXPECT_EQ(nextDry, dry.size());
    std::vector<std::string> wetKeys, dryKeys;
    for (const auto& w : wet) wetKeys.push_back(key(w));
    for (const auto& w : dry) dryKeys.push_back(key(w));
    EXPECT_EQ(WordDiff::editCount(ops), EditDistance::levenshtein(wetKeys, dryKeys));
  }
}

TEST(WordDiff, DescribesEachStep) {
  EXPECT_EQ(toString(Op::changed(0, 1)), "changed(wet: 0, dry: 1)");
  EXPECT_EQ(toString(Op::inserted(2)), "inserted(dry: 2)");
  EXPECT_EQ(toString(Op::deleted(3)), "deleted(wet: 3)");
  EXPECT_NE(Op::same(0, 0), Op::restyled(0, 0));
  EXPECT_NE(Op::same(0, 0), Op::same(0, 1));
}

}  // namespace
}  // namespace nelva
