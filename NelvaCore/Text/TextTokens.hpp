#pragma once

// Whitespace-separated tokens: cutting text into them, taking punctuation off them and putting
// them back together, with the library's sets of punctuation, clause enders and sentence enders.
// Pure functions and constant sets built once; any thread.
//
//   auto tokens = TextTokens::words("Hello ,  world!");              // "Hello", ",", "world!"
//   auto [core, trailing] = TextTokens::splitTrailingPunctuation("(hello).");  // "(hello", ")."
//   std::string text = TextTokens::join(tokens);                     // "Hello, world!"
//   if (TextTokens::sentenceEnders().contains("।")) { ... }

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "NelvaCore/Text/Unicode.hpp"

namespace nelva::TextTokens {

// The Unicode punctuation categories Pc, Pd, Ps, Pe, Pi, Pf and Po, tested scalar by scalar.
const Unicode::ScalarSet& punctuation();
// The characters , ; : . ? ! । (danda) and — (em dash).
const Unicode::CanonicalTextSet& clauseEnders();
// The characters . ? ! and । (danda). The double danda is in neither set.
const Unicode::CanonicalTextSet& sentenceEnders();

// The text cut at every whitespace character (line breaks included), empty pieces dropped;
// punctuation stays attached.
std::vector<std::string> words(std::string_view text);
// The token without every leading and every trailing punctuation scalar.
std::string core(std::string_view token);

struct SplitToken {
  std::string core;
  std::string trailing;

  bool operator==(const SplitToken&) const = default;
};
// The token's trailing characters made only of punctuation, split off; leading punctuation stays
// in `core`. A token of punctuation only gives an empty core.
SplitToken splitTrailingPunctuation(std::string_view token);

// The tokens in order, one blank between neighbours, except that a token made only of
// punctuation is glued to what comes before it; empty tokens are skipped.
std::string join(std::span<const std::string> tokens);

// The words joined with exactly one space between neighbours, punctuation or not; how word-based
// rules give their results. An empty word still gets its spaces, so two can meet.
template <class Words>
std::string joinWithSpaces(const Words& words) {
  std::string text;
  bool first = true;
  for (const auto& word : words) {
    if (!first) text.push_back(' ');
    first = false;
    text += word;
  }
  return text;
}

}  // namespace nelva::TextTokens
