#include "NelvaCore/Dictation/Gratitude.hpp"

#include <string>

#include "NelvaCore/Text/Unicode.hpp"

namespace nelva::Gratitude {

namespace {

// Letters and marks (general categories L and M): everything else separates words.
const Unicode::ScalarSet& lettersAndMarks() {
  using GC = Unicode::GeneralCategory;
  static const Unicode::ScalarSet set(
      {GC::Lu, GC::Ll, GC::Lt, GC::Lm, GC::Lo, GC::Mn, GC::Mc, GC::Me});
  return set;
}

// The lower-cased text's runs of letters joined by single spaces.
std::string normalised(std::string_view text) {
  const std::string lower = Unicode::lowercased(text);
  std::string result;
  bool inWord = false;
  for (const Unicode::Scalar scalar : Unicode::Scalars(lower)) {
    if (!lettersAndMarks().contains(scalar.value)) {
      inWord = false;
      continue;
    }
    if (!inWord && !result.empty()) result += ' ';
    inWord = true;
    result.append(lower, scalar.offset, scalar.size);
  }
  return result;
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  std::string result;
  std::size_t start = 0;
  for (std::size_t found = text.find(from); found != std::string::npos;
       found = text.find(from, start)) {
    result.append(text, start, found - start);
    result += to;
    start = found + from.size();
  }
  result.append(text, start);
  text = std::move(result);
}

}  // namespace

bool isThanks(std::string_view text) {
  if (Unicode::canonicallyContains(text, "ধন্যবাদ")) return true;
  std::string words = normalised(text);
  // The spoken and misheard forms of the name, in this order.
  replaceAll(words, "quenna vale", "quennavale");
  replaceAll(words, "kwenna vale", "quennavale");
  replaceAll(words, "kwennavale", "quennavale");
  return words.find("thank you quennavale") != std::string::npos ||
         words.find("thanks quennavale") != std::string::npos;
}

}  // namespace nelva::Gratitude
