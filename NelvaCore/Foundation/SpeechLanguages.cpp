#include "NelvaCore/Foundation/SpeechLanguages.hpp"

#include <utility>

namespace nelva {

SpeechLanguage::SpeechLanguage(std::string id, std::string name, std::string english)
    : id_(std::move(id)), name_(std::move(name)), english_(std::move(english)) {}

namespace SpeechLanguages {

const std::vector<SpeechLanguage>& all() {
  static const std::vector<SpeechLanguage> table = {
      {"en-US", "English", "English"},
      {"de-DE", "Deutsch", "German"},
      {"es-ES", "Espa\u00f1ol", "Spanish"},
      {"fr-FR", "Fran\u00e7ais", "French"},
      {"it-IT", "Italiano", "Italian"},
      {"pt-BR", "Portugu\u00eas", "Portuguese"},
      {"ja-JP", "\u65e5\u672c\u8a9e", "Japanese"},
      {"ko-KR", "\ud55c\uad6d\uc5b4", "Korean"},
      // The parentheses are the fullwidth U+FF08 and U+FF09.
      {"zh-CN", "\u4e2d\u6587\uff08\u666e\u901a\u8bdd\uff09", "Chinese (Mandarin)"},
  };
  return table;
}

const SpeechLanguage& english() { return all().front(); }

std::vector<SpeechLanguage> others() {
  std::vector<SpeechLanguage> rows;
  for (const SpeechLanguage& row : all()) {
    if (row != english()) rows.push_back(row);
  }
  return rows;
}

const SpeechLanguage& named(std::string_view id) {
  for (const SpeechLanguage& row : all()) {
    if (row.id() == id) return row;
  }
  return english();
}

std::string locale(LanguageChoice choice, std::string_view picked) {
  if (choice == LanguageChoice::english) return named(picked).id();
  return english().id();
}

}  // namespace SpeechLanguages
}  // namespace nelva

std::size_t std::hash<nelva::SpeechLanguage>::operator()(
    const nelva::SpeechLanguage& language) const noexcept {
  std::hash<std::string> hash;
  std::size_t seed = hash(language.id());
  seed ^= hash(language.name()) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  seed ^= hash(language.english()) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  return seed;
}
