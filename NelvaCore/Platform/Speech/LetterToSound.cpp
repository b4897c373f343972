#include "NelvaCore/Platform/Speech/LetterToSound.hpp"

extern "C" {
#include <flite/cst_lexicon.h>
#include <flite/cst_val.h>
// flite's own CMU lexicon; Debian ships the library without its header.
cst_lexicon* cmu_lex_init(void);
}

#include <algorithm>
#include <array>
#include <mutex>

namespace nelva::LetterToSound {

namespace {

// The phones of the CMU pronouncing dictionary, without stress marks.
constexpr std::array<std::string_view, 39> dictionaryPhones = {
    "AA", "AE", "AH", "AO", "AW", "AY", "B",  "CH", "D", "DH", "EH", "ER", "EY",
    "F",  "G",  "HH", "IH", "IY", "JH", "K",  "L",  "M", "N",  "NG", "OW", "OY",
    "P",  "R",  "S",  "SH", "T",  "TH", "UH", "UW", "V", "W",  "Y",  "Z",  "ZH"};

// flite's phone names: lower case with a stress digit on vowels, and "ax" for the reduced vowel
// that the dictionary writes as AH.
std::optional<std::string> dictionaryPhone(std::string_view flitePhone) {
  std::string phone(flitePhone);
  while (!phone.empty() && phone.back() >= '0' && phone.back() <= '9') phone.pop_back();
  if (phone == "ax") phone = "ah";
  for (char& c : phone) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (std::find(dictionaryPhones.begin(), dictionaryPhones.end(), phone) ==
      dictionaryPhones.end()) {
    return std::nullopt;
  }
  return phone;
}

}  // namespace

std::optional<std::string> pronounce(std::string_view word) {
  if (word.empty() || word.size() > maxLetters) return std::nullopt;
  // flite's rules read letters only; anything else could make it give up loudly.
  if (!std::all_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; })) {
    return std::nullopt;
  }
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  static cst_lexicon* const lexicon = cmu_lex_init();
  if (!lexicon) return std::nullopt;
  const std::string text(word);
  cst_val* phones = lex_lookup(lexicon, text.c_str(), nullptr, nullptr);
  std::optional<std::string> pronunciation = std::string();
  for (const cst_val* cell = phones; cell && pronunciation; cell = val_cdr(cell)) {
    const auto phone = dictionaryPhone(val_string(val_car(cell)));
    if (!phone) {
      pronunciation.reset();
      break;
    }
    if (!pronunciation->empty()) *pronunciation += ' ';
    *pronunciation += *phone;
  }
  if (phones) delete_val(phones);
  if (pronunciation && pronunciation->empty()) return std::nullopt;
  return pronunciation;
}

}  // namespace nelva::LetterToSound
