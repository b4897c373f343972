/*
 * Runs text through the clean-up steps, each taking the previous one's output, and supplies the
 * corrector they need from a two-slot cache keyed by dictionary pointer.
 */
#include "NelvaCore/Dictation/CleanupChain.hpp"

#include <stdexcept>
#include <utility>

#include "NelvaCore/Text/Digits.hpp"
#include "NelvaCore/Text/RuleCleaner.hpp"

namespace nelva {

namespace {

std::size_t languageIndex(SpokenLanguage language) {
  // A third language would share slot 0 with english and could be handed its corrector.
  return language == SpokenLanguage::bangla ? 1 : 0;
}

}  // namespace

std::string CleanupTools::run(std::string_view text, SpokenLanguage language) const {
  if (!corrector || !script) throw std::invalid_argument("the clean-up chain lacks a tool");
  std::string result = RuleCleaner(settings.cleanup).clean(text);
  result = corrector->correct(result);
  if (language == SpokenLanguage::bangla) result = script->apply(result);
  // After the Banglish step, so that matchScript sees the script the text ends up in.
  return Digits::apply(result, settings.digits);
}

std::shared_ptr<const FuzzyCorrector> CorrectorCache::corrector(
    const std::shared_ptr<const PersonalDictionary>& dictionary, SpokenLanguage language) const {
  if (!dictionary) throw std::invalid_argument("a corrector needs a dictionary");
  Entry& entry = byLanguage_[languageIndex(language)];
  {
    std::lock_guard lock(mutex_);
    // Compares pointers, not contents: an equal dictionary in another object is built anew.
    if (entry.builtFrom == dictionary) return entry.corrector;
  }
  auto built = std::make_shared<const FuzzyCorrector>(dictionary->entries, language);
  // Declared before the guard, since locals are destroyed in reverse order.
  Entry replaced;  // freed after the lock is given back
  std::lock_guard lock(mutex_);
  // When two callers miss together, the later one overwrites the entry; each still returns its own
  // corrector, and both builds count.
  replaced = std::exchange(entry, Entry{.builtFrom = dictionary, .corrector = built});
  ++builds_;
  return built;
}

int CorrectorCache::builds() const {
  std::lock_guard lock(mutex_);
  return builds_;
}

}  // namespace nelva
