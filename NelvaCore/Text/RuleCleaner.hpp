#pragma once

// The rule clean-up, first link of the clean-up chain of a finished dictation. It works on
// whitespace-separated words and does two things, each switched by an option: it drops English
// and Bangla hesitation fillers, and it carries out spoken self-corrections (cued by "no wait",
// "না না" or ", i mean"), removing the words the speaker took back. Words compare canonically, so
// either spelling of a nukta letter matches the tables. A RuleCleaner is a plain value; the
// tables are constants built once; any thread.
//
//   RuleCleaner cleaner(CleanupLevel::clean);
//   std::string text = cleaner.clean("Um meet at five no wait six");   // "Meet at six"
//
//   // Callers with their own word lists run the two steps in this order:
//   words = RuleCleaner::applySelfCorrections(RuleCleaner::removeFillers(words));

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "NelvaCore/Foundation/EnumText.hpp"
#include "NelvaCore/Foundation/Json.hpp"
#include "NelvaCore/Text/Unicode.hpp"

namespace nelva {

// The user's choice of clean-up. `clean` and `polished` both switch on both rules.
enum class CleanupLevel { verbatim, clean, polished };

class RuleCleaner {
 public:
  struct Options {
    bool removeFillers = false;
    bool applySelfCorrections = false;

    bool operator==(const Options&) const = default;
  };

  // One self-correction cue: its lowercase words, and whether it only counts with a comma next
  // to it.
  struct Cue {
    std::vector<std::string> words;
    bool needsComma = false;
  };

  // Where a cue was found: the index of its first word and its number of words.
  struct CueMatch {
    std::size_t start = 0;
    std::size_t length = 0;

    bool operator==(const CueMatch&) const = default;
  };

  // The most words one self-correction may take back across a clause boundary.
  static constexpr std::size_t maxCorrectedPhrase = 4;
  // Cues carried out in one text; a further cue stays in the text.
  static constexpr std::size_t maxCorrectionPasses = 8;

  Options options;

  explicit RuleCleaner(Options options) : options(options) {}
  explicit RuleCleaner(CleanupLevel level);

  // The text's words with the switched-on rules applied (fillers first), joined again; a leading
  // capital survives when the first words were dropped.
  std::string clean(std::string_view text) const;

  static std::vector<std::string> removeFillers(std::span<const std::string> words);
  static std::vector<std::string> applySelfCorrections(std::span<const std::string> words);
  // Whether the text's words hold a cue (as findCue finds it).
  static bool hasCorrectionCue(std::string_view text);
  // The first cue in the words: the earliest position from the second word on, and at one
  // position the earlier cue of the table.
  static std::optional<CueMatch> findCue(std::span<const std::string> words);
  // The words before a cue without the phrase the speaker took back.
  static std::vector<std::string> dropCorrectedPhrase(std::span<const std::string> words);

  // Compared with a word's core lowercased: "um", "umm", "uh", "uhh", "erm".
  static const Unicode::CanonicalTextSet& englishFillers();
  // Compared with a word's core as it is: উম, উমম, উম্, আম্, অ্যাম্, ইয়ে.
  static const Unicode::CanonicalTextSet& banglaFillers();
  // Fillers only when repeated or right after another filler: মানে.
  static const Unicode::CanonicalTextSet& repeatedOnlyFillers();
  // In order: "no wait", "না না", "i mean" (the last needs a comma).
  static const std::vector<Cue>& cues();
};

// Parsing is exact and case-sensitive.
template <>
struct EnumTextTable<CleanupLevel> {
  static constexpr std::string_view name = "clean-up level";
  static constexpr std::array<EnumTextEntry<CleanupLevel>, 3> entries{
      {{CleanupLevel::verbatim, "verbatim"},
       {CleanupLevel::clean, "clean"},
       {CleanupLevel::polished, "polished"}}};
};

RuleCleaner::Options ruleOptions(CleanupLevel level);

}  // namespace nelva
