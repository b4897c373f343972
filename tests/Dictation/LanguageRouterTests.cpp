// The language router: the speech window, the inclusive thresholds with Bangla tested first, the
// fallback after twice the window, and the per-application memory.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "NelvaCore/Dictation/LanguageRouter.hpp"

namespace nelva {
namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();

TEST(LanguageRouter, DecidesByWindowThresholdsAndMemory) {
  LanguageRouter router;
  router.remember(SpokenLanguage::english, "com.apple.mail");
  struct Case {
    const char* name;
    float english;
    float bangla;
    double speech;
    std::optional<std::string> app;
    std::optional<SpokenLanguage> expected;
  };
  const std::optional<SpokenLanguage> none;
  const Case cases[] = {
      {"too little speech", 1.0f, 1.0f, 1.0, std::nullopt, none},
      {"just short of the window", 0.0f, 0.9f, 1.1999, std::nullopt, none},
      {"window and bangla threshold exactly", 0.0f, 0.35f, 1.2, std::nullopt,
       SpokenLanguage::bangla},
      {"bangla just below its threshold", 0.0f, 0.3499f, 1.2, std::nullopt, none},
      {"english threshold exactly", 0.8f, 0.0f, 1.2, std::nullopt, SpokenLanguage::english},
      {"english just below", 0.7999f, 0.0f, 1.2, std::nullopt, none},
      {"bangla is tested first", 0.9f, 0.9f, 2.0, std::nullopt, SpokenLanguage::bangla},
      {"undecided before twice the window", 0.7f, 0.2f, 2.0, "com.apple.mail", none},
      {"remembered app after twice the window", 0.7f, 0.2f, 2.4, "com.apple.mail",
       SpokenLanguage::english},
      {"unknown app falls back to bangla", 0.7f, 0.2f, 2.4, "org.example.editor",
       SpokenLanguage::bangla},
      {"no app falls back to bangla", 0.7f, 0.2f, 3.0, std::nullopt, SpokenLanguage::bangla},
      {"not-a-number bangla passes nothing", 0.9f, nan, 1.5, std::nullopt, SpokenLanguage::english},
      {"not-a-number english passes nothing", nan, 0.1f, 1.5, std::nullopt, none},
      {"not-a-number scores fall back late", nan, nan, 2.5, "com.apple.mail",
       SpokenLanguage::english},
      {"not-a-number speech decides nothing", 1.0f, 1.0f, std::nan(""), std::nullopt, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string_view> app;
    if (c.app) app = *c.app;
    EXPECT_EQ(router.decide({.english = c.english, .bangla = c.bangla}, c.speech, app), c.expected);
  }
}

TEST(LanguageRouter, ChangedThresholdsAndWindowApply) {
  LanguageRouter router;
  router.decisionWindow = 0.5;
  router.banglaThreshold = 0.6f;
  EXPECT_EQ(router.decide({.english = 0.0f, .bangla = 0.5f}, 0.6, std::nullopt), std::nullopt);
  EXPECT_EQ(router.decide({.english = 0.0f, .bangla = 0.5f}, 1.0, std::nullopt),
            SpokenLanguage::bangla);
}

TEST(LanguageRouter, RemembersOnlyWithAnApplication) {
  LanguageRouter router;
  router.remember(SpokenLanguage::english, std::nullopt);
  EXPECT_TRUE(router.lastLanguageByApp.empty());
  EXPECT_EQ(router.fallback(std::nullopt), SpokenLanguage::bangla);

  router.remember(SpokenLanguage::english, "com.apple.Notes");
  EXPECT_EQ(router.fallback("com.apple.Notes"), SpokenLanguage::english);
  router.remember(SpokenLanguage::bangla, "com.apple.Notes");
  EXPECT_EQ(router.fallback("com.apple.Notes"), SpokenLanguage::bangla);
  EXPECT_EQ(router.lastLanguageByApp.size(), 1u);
  // Bundle ids are compared exactly.
  router.remember(SpokenLanguage::english, "com.apple.notes");
  EXPECT_EQ(router.fallback("com.apple.Notes"), SpokenLanguage::bangla);

  const LanguageRouter copy = router;
  router.remember(SpokenLanguage::english, "com.apple.Notes");
  EXPECT_EQ(copy.fallback("com.apple.Notes"), SpokenLanguage::bangla);
}

}  // namespace
}  // namespace nelva
