#include <gtest/gtest.h>

#include <string>

#include "NelvaCore/Text/BanglaNormalization.hpp"

namespace nelva {
namespace {

TEST(BanglaNormalization, PrecomposesOnlyTheThreeTableConsonants) {
  struct Case {
    const char* name;
    std::string text;
    std::string result;
  };
  const Case cases[] = {
      {"ya with nukta", "\u09AF\u09BC", "\u09DF"},
      {"dda with nukta", "\u09A1\u09BC", "\u09DC"},
      {"ddha with nukta", "\u09A2\u09BC", "\u09DD"},
      {"ka with nukta stays", "\u0995\u09BC", "\u0995\u09BC"},
      {"second nukta stays", "\u09AF\u09BC\u09BC", "\u09DF\u09BC"},
      {"nukta alone stays", "\u09BC", "\u09BC"},
      {"nukta at the start stays", "\u09BC\u09AF", "\u09BC\u09AF"},
      {"consonant at the end", "\u09AF", "\u09AF"},
      {"in a sentence", "আ\u09AF\u09BCনা ও \u09AA\u09A1\u09BC\u09BE ok",
       "আ\u09DFনা ও \u09AA\u09DC\u09BE ok"},
      {"already precomposed", "\u09DF", "\u09DF"},
      {"empty", "", ""},
      {"ill-formed bytes pass through", "\xFF\u09AF\u09BC", "\xFF\u09DF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BanglaNormalization::precomposeNukta(c.text), c.result);
  }
}

}  // namespace
}  // namespace nelva
