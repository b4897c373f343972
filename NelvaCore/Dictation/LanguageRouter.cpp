#include "NelvaCore/Dictation/LanguageRouter.hpp"

namespace nelva {

std::optional<SpokenLanguage> LanguageRouter::decide(
    Scores scores, double speech, std::optional<std::string_view> appBundleID) const {
  // Written as "not at least" so that a speech time that is not a number decides nothing.
  if (!(speech >= decisionWindow)) return std::nullopt;
  if (scores.bangla >= banglaThreshold) return SpokenLanguage::bangla;
  if (scores.english >= englishThreshold) return SpokenLanguage::english;
  if (!(speech >= 2 * decisionWindow)) return std::nullopt;
  return fallback(appBundleID);
}

SpokenLanguage LanguageRouter::fallback(std::optional<std::string_view> appBundleID) const {
  if (appBundleID) {
    if (auto found = lastLanguageByApp.find(*appBundleID); found != lastLanguageByApp.end()) {
      return found->second;
    }
  }
  return SpokenLanguage::bangla;
}

void LanguageRouter::remember(SpokenLanguage language,
                              std::optional<std::string_view> appBundleID) {
  if (!appBundleID) return;
  lastLanguageByApp.insert_or_assign(std::string(*appBundleID), language);
}

}  // namespace nelva
