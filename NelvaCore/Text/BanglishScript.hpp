#pragma once

// Banglish script conversion, the third link of the clean-up chain (Bangla text only). Bangla
// recognisers write English loanwords in Bangla script (মিটিং, মিটিংয়ে, কল করে); this writes
// them the way the user wants:
//   - englishInLatin: known Bangla-script spellings back into the English words, a Bangla ending
//     kept behind a hyphen ("মিটিংয়ে" → "meeting-এ", "কল করে" → "call করে", "থ্যাংক ইউ" →
//     "thank you");
//   - allBangla: known English words written in Latin letters into their Bangla spelling
//     ("Meeting," → "মিটিং,"); phrases are not converted in this direction.
// The knowledge is the built-in lexicon (BanglishLexicon.hpp) plus extra pairs from the user's
// profession vocabulary, which override the lexicon and take endings like its `always` words.
//
// A BanglishScript is a plain value: build one when the extra spellings change (building copies
// the lexicon map) and reuse it for every dictation. apply() is const and may run on any number
// of threads at once.
//
//   BanglishScript script(BanglishScript::Output::englishInLatin,
//                         {{"কুবারনেটিস", "Kubernetes"}});
//   std::string text = script.apply("মিটিংয়ে কুবারনেটিসের কথা হবে");
//   // "meeting-এ Kubernetes-এর কথা হবে"

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "NelvaCore/Foundation/EnumText.hpp"
#include "NelvaCore/Foundation/Json.hpp"
#include "NelvaCore/Text/BanglishLexicon.hpp"

namespace nelva {

class BanglishScript {
 public:
  enum class Output { englishInLatin, allBangla };

  // Lowercased English word or phrase (canonical composition) to one Bangla spelling.
  using BanglaMap =
      std::unordered_map<std::string, std::string, BanglishLexicon::SpellingHash, std::equal_to<>>;

  Output output;

  // `extra`: Bangla spelling to Latin term. Each pair replaces a lexicon entry of the same
  // spelling (in either composition) with the term under rule `always`, and becomes the Bangla
  // spelling of that term for allBangla. When several pairs share a spelling, or a Latin term
  // (compared lowercased), the pair that comes first in the map's order is kept.
  explicit BanglishScript(Output output, const std::map<std::string, std::string>& extra = {});

  // The text's words converted as `output` says, joined with single spaces.
  std::string apply(std::string_view text) const;

  // Bangla spelling (canonical composition) to its entry: the lexicon with the extra pairs.
  const BanglishLexicon::SpellingMap& toLatin() const { return toLatin_; }
  const BanglaMap& toBangla() const { return toBangla_; }

 private:
  // The English reading of one key (a word, or words joined by single spaces, in canonical
  // composition), given the key of the following word and whether the text is this one word.
  std::optional<std::string> latin(std::string_view key, std::optional<std::string_view> next,
                                   bool alone) const;
  std::vector<std::string> toEnglish(std::span<const std::string> words) const;
  std::vector<std::string> toBanglaWords(std::span<const std::string> words) const;

  BanglishLexicon::SpellingMap toLatin_;
  BanglaMap toBangla_;
  // The most words a key of toLatin_ has: longer runs of words are never looked up.
  std::size_t longestPhrase_ = 1;
};

// Parsing is exact and case-sensitive.
template <>
struct EnumTextTable<BanglishScript::Output> {
  static constexpr std::string_view name = "Banglish output";
  static constexpr std::array<EnumTextEntry<BanglishScript::Output>, 2> entries{
      {{BanglishScript::Output::englishInLatin, "englishInLatin"},
       {BanglishScript::Output::allBangla, "allBangla"}}};
};

}  // namespace nelva
