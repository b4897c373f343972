/*
 * Cuts text into owned tokens, takes punctuation off them and joins them again, with all
 * punctuation tests going through one shared set. Splitting and joining are not exact inverses:
 * the original whitespace is lost, and punctuation standing alone moves to the token before it.
 */
#include "NelvaCore/Text/TextTokens.hpp"

namespace nelva::TextTokens {

const Unicode::ScalarSet& punctuation() {
  using Unicode::GeneralCategory;
  static const Unicode::ScalarSet set{GeneralCategory::Pc, GeneralCategory::Pd, GeneralCategory::Ps,
                                      GeneralCategory::Pe, GeneralCategory::Pi, GeneralCategory::Pf,
                                      GeneralCategory::Po};
  return set;
}

const Unicode::CanonicalTextSet& clauseEnders() {
  static const Unicode::CanonicalTextSet set{",", ";", ":", ".", "?", "!", "\u0964", "\u2014"};
  return set;
}

const Unicode::CanonicalTextSet& sentenceEnders() {
  static const Unicode::CanonicalTextSet set{".", "?", "!", "\u0964"};
  return set;
}

std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> tokens;
  // The pieces are views into the caller's text; copying them lets the tokens outlive it.
  for (std::string_view piece : Unicode::splitAtWhitespace(text)) tokens.emplace_back(piece);
  return tokens;
}

std::string core(std::string_view token) { return std::string(punctuation().trimmed(token)); }

// The empty test must come first, because decodeScalarBefore reads the byte before its end.
SplitToken splitTrailingPunctuation(std::string_view token) {
  // A character made only of punctuation ends in a punctuation scalar; most tokens end in a
  // letter and need no segmentation at all.
  if (token.empty() ||
      !punctuation().contains(Unicode::decodeScalarBefore(token, token.size()).value)) {
    return SplitToken{std::string(token), std::string()};
  }
  auto characters = Unicode::graphemes(token);
  std::size_t keep = characters.size();
  while (keep > 0 && punctuation().containsEvery(characters[keep - 1])) --keep;
  std::size_t cut = 0;
  // Character sizes are in bytes, so their sum is a valid cut: "(hello)." keeps 6 of 8 characters
  // and cuts at byte 6.
  for (std::size_t i = 0; i < keep; ++i) cut += characters[i].size();
  return SplitToken{std::string(token.substr(0, cut)), std::string(token.substr(cut))};
}

std::string join(std::span<const std::string> tokens) {
  std::string text;
  for (const std::string& token : tokens) {
    if (token.empty()) continue;
    // Only the left side is glued: "(" then "a" gives "( a".
    if (!text.empty() && !punctuation().containsEvery(token)) text.push_back(' ');
    text += token;
  }
  return text;
}

}  // namespace nelva::TextTokens
