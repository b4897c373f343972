#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NelvaCore/Text/TextTokens.hpp"

namespace nelva {
namespace {

TEST(TextTokens, WordsCutAtEveryWhitespaceCharacter) {
  struct Case {
    std::string text;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {" a\tb\n\nc ", {"a", "b", "c"}},
      {"", {}},
      {"    ", {}},
      {"Hello, world!", {"Hello,", "world!"}},
      {"আমি\u00A0ভালো\u2028আছি।", {"আমি", "ভালো", "আছি।"}},
      {"( ok )", {"(", "ok", ")"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TextTokens::words(c.text), c.words);
  }
}

TEST(TextTokens, CoreTrimsPunctuationFromBothEnds) {
  struct Case {
    std::string token;
    std::string core;
  };
  const Case cases[] = {
      {"(hello).", "hello"},
      {"...", ""},
      {"\u00ABকেন?\u00BB", "কেন"},
      {"$5", "$5"},
      {"\u2014hi\u2014", "hi"},
      {"hello", "hello"},
      {"", ""},
      {"it's", "it's"},
      {"\"\u0964\"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    EXPECT_EQ(TextTokens::core(c.token), c.core);
  }
}

TEST(TextTokens, SplitTrailingPunctuationKeepsLeadingPunctuation) {
  struct Case {
    std::string token;
    std::string core;
    std::string trailing;
  };
  const Case cases[] = {
      {"(hello).", "(hello", ")."},
      {"...", "", "..."},
      {"কেন?", "কেন", "?"},
      {"$5", "$5", ""},
      {"আমি।", "আমি", "\u0964"},
      {"wait,", "wait", ","},
      {"", "", ""},
      // The full stop carries a mark: that character is not punctuation only.
      {"ok.\u0301", "ok.\u0301", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    auto [core, trailing] = TextTokens::splitTrailingPunctuation(c.token);
    EXPECT_EQ(core, c.core);
    EXPECT_EQ(trailing, c.trailing);
  }
}

TEST(TextTokens, JoinGluesPunctuationOnlyTokensToWhatComesBefore) {
  struct Case {
    std::vector<std::string> tokens;
    std::string text;
  };
  const Case cases[] = {
      {{"Hello", ",", "world", "!"}, "Hello, world!"},
      {{"a", "", "b"}, "a b"},
      {{",", "a"}, ", a"},
      {{"a", "\u2014", "b"}, "a\u2014 b"},
      {{}, ""},
      {{"a b", "c"}, "a b c"},
      {{"", ",", "x"}, ", x"},
      {{"আমি", "\u0964"}, "আমি\u0964"},
      {{"$", "5"}, "$ 5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TextTokens::join(c.tokens), c.text);
  }
}

TEST(TextTokens, SetsHoldTheirCharacters) {
  for (const char* c : {",", ";", ":", ".", "?", "!", "\u0964", "\u2014"}) {
    EXPECT_TRUE(TextTokens::clauseEnders().contains(c)) << c;
  }
  for (const char* c : {".", "?", "!", "\u0964"}) {
    EXPECT_TRUE(TextTokens::sentenceEnders().contains(c)) << c;
  }
  EXPECT_EQ(TextTokens::clauseEnders().size(), 8u);
  EXPECT_EQ(TextTokens::sentenceEnders().size(), 4u);
  EXPECT_FALSE(TextTokens::sentenceEnders().contains("\u2014"));
  EXPECT_FALSE(TextTokens::sentenceEnders().contains(","));
  EXPECT_FALSE(TextTokens::clauseEnders().contains("\u0965"));
  EXPECT_FALSE(TextTokens::sentenceEnders().contains("\u0965"));

  for (char32_t c : {U'-', U'_', U'(', U']', char32_t{0xAB}, char32_t{0xBB}, char32_t{0x0964},
                     char32_t{0x0965}, char32_t{0x2014}}) {
    EXPECT_TRUE(TextTokens::punctuation().contains(c)) << static_cast<unsigned>(c);
  }
  for (char32_t c : {U'$', U'+', U'^', U'a', U' ', char32_t{0x09BC}}) {
    EXPECT_FALSE(TextTokens::punctuation().contains(c)) << static_cast<unsigned>(c);
  }
}

}  // namespace
}  // namespace nelva

namespace nelva {
namespace {

TEST(TextTokens, JoinWithSpacesPutsOneSpaceBetweenEveryWord) {
  const std::vector<std::string> words{"meeting-এ", ",", "ok"};
  EXPECT_EQ(TextTokens::joinWithSpaces(words), "meeting-এ , ok");
  EXPECT_EQ(TextTokens::join(words), "meeting-এ, ok");
  EXPECT_EQ(TextTokens::joinWithSpaces(std::vector<std::string>{}), "");
  EXPECT_EQ(TextTokens::joinWithSpaces(std::vector<std::string>{"", "ami", "", "khai", ""}),
            " ami  khai ");
}

}  // namespace
}  // namespace nelva
