/*
 * Strips bracketed notes from recognised text and counts the remaining pieces that hold letters;
 * words runs clean first, so nothing inside a note is counted.
 */
#include "NelvaCore/Meetings/Capture/WhisperText.hpp"

#include <algorithm>

#include "NelvaCore/Text/TextPattern.hpp"
#include "NelvaCore/Text/Unicode.hpp"

namespace nelva::WhisperText {

std::string clean(std::string_view text) {
  // A negated class takes line breaks too, so a note may run over several lines.
  static const TextPattern notes(R"(\[[^\]]*\]|\([^)]*\))");
  // The space keeps neighbours apart: "so[MUSIC]yes" becomes "so yes", not "soyes".
  const std::string spaced = notes.replacingAll(text, " ");
  std::string cleaned;
  for (std::string_view piece : Unicode::splitAtWhitespace(spaced)) {
    if (!cleaned.empty()) cleaned += ' ';
    cleaned += piece;
  }
  return cleaned;
}

std::size_t words(std::string_view text) {
  static const Unicode::ScalarSet letters(
      {Unicode::GeneralCategory::Lu, Unicode::GeneralCategory::Ll, Unicode::GeneralCategory::Lt,
       Unicode::GeneralCategory::Lm, Unicode::GeneralCategory::Lo});
  // Held in a local because the pieces are views into it and must not outlive it.
  const std::string cleaned = clean(text);
  const std::vector<std::string_view> pieces = Unicode::splitAtWhitespace(cleaned);
  // "Well... 42 % done" has four pieces, but "42" and "%" hold no letter, so the count is 2.
  return static_cast<std::size_t>(
      std::count_if(pieces.begin(), pieces.end(),
                    [](std::string_view piece) { return letters.containsAny(piece); }));
}

}  // namespace nelva::WhisperText
