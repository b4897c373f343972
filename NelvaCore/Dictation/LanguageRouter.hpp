#pragma once

// Decides which language an automatic-language dictation is in, from language-identification
// scores the host supplies, and remembers per application the language last dictated there.
// Bangla is tested first and with a far lower threshold than English, so a mixed reading goes to
// Bangla.
//
//   LanguageRouter router;
//   router.decide({.english = 0.2f, .bangla = 0.5f}, 1.4, "com.tinyspeck.slackmacgap");  // bangla
//   router.remember(SpokenLanguage::english, "com.apple.mail");
//   router.fallback("com.apple.mail");                                           // english
//
// A plain value: each copy has its own memory; its holder serialises changes.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "NelvaCore/Foundation/SpeechTypes.hpp"

namespace nelva {

struct LanguageRouter {
  struct Scores {
    float english = 0;
    float bangla = 0;
    bool operator==(const Scores&) const = default;
  };

  // Seconds of speech needed before any decision; twice this before falling back to memory.
  double decisionWindow = 1.2;
  // Scores at or above which a language is chosen.
  float englishThreshold = 0.8f;
  float banglaThreshold = 0.35f;
  // The last language dictated in each application (by bundle id), for the router's life.
  std::map<std::string, SpokenLanguage, std::less<>> lastLanguageByApp;

  // None while undecided: less than the window of speech, or no score over its threshold before
  // twice the window. A score that is not a number passes no threshold.
  std::optional<SpokenLanguage> decide(Scores scores, double speech,
                                       std::optional<std::string_view> appBundleID) const;
  // The language remembered for the application, else bangla.
  SpokenLanguage fallback(std::optional<std::string_view> appBundleID) const;
  // Remembers the language for the application; without an application nothing changes.
  void remember(SpokenLanguage language, std::optional<std::string_view> appBundleID);
};

}  // namespace nelva
