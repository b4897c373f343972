#pragma once

// The languages offered to the system speech recogniser, for the host's language picker.
//
//   SpeechLanguages::named("fr-FR").english();                          // "French"
//   SpeechLanguages::locale(LanguageChoice::english, "ja-JP");          // "ja-JP"
//   SpeechLanguages::locale(LanguageChoice::bangla, "ja-JP");           // "en-US"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "NelvaCore/Foundation/LanguageChoice.hpp"

namespace nelva {

// One language of the recogniser. Its fields are fixed at construction.
class SpeechLanguage {
 public:
  SpeechLanguage(std::string id, std::string name, std::string english);

  // The locale identifier handed to the recogniser ("en-US").
  const std::string& id() const { return id_; }
  // The language's own name for itself.
  const std::string& name() const { return name_; }
  // The language's name in English.
  const std::string& english() const { return english_; }

  bool operator==(const SpeechLanguage&) const = default;

 private:
  std::string id_;
  std::string name_;
  std::string english_;
};

namespace SpeechLanguages {

// The nine languages in table order, English first. Built once.
const std::vector<SpeechLanguage>& all();
// The first row: en-US, English, English.
const SpeechLanguage& english();
// The rows of all() that are not equal to english(), in table order.
std::vector<SpeechLanguage> others();
// The row whose id equals the identifier exactly (case-sensitive); english() for any other.
const SpeechLanguage& named(std::string_view id);
// The identifier to hand to the recogniser: for an english choice the id of named(picked), for
// auto and bangla always "en-US".
std::string locale(LanguageChoice choice, std::string_view picked);

}  // namespace SpeechLanguages
}  // namespace nelva

template <>
struct std::hash<nelva::SpeechLanguage> {
  std::size_t operator()(const nelva::SpeechLanguage& language) const noexcept;
};
