#include "NelvaCore/Dictation/DictationTypes.hpp"

namespace nelva {

std::optional<SpokenLanguage> fixedLanguage(LanguageChoice choice) {
  switch (choice) {
    case LanguageChoice::auto_: return std::nullopt;
    case LanguageChoice::english: return SpokenLanguage::english;
    case LanguageChoice::bangla: return SpokenLanguage::bangla;
  }
  return std::nullopt;
}

bool needsBangla(LanguageChoice choice) { return choice != LanguageChoice::english; }

}  // namespace nelva
