#pragma once

// Counting dictations and their words, with the milestones worth a celebration: the first
// dictation, and the word count passing 1,000, 5,000, 10,000, 25,000, 50,000 or 100,000. A word is
// a number with separators ("1,000", "3.14") or a run of letters, digits, marks and zero-width
// joiners, joined across apostrophes and hyphens ("don't", "well-known"), so Bangla words with
// vowel signs and conjuncts count as one.
//
//   DictationTally tally{.dictations = 0, .words = 0};
//   if (auto milestone = tally.add(finalText)) toast(milestone->english());
//   DictationWords::count("Hello, world");    // 2
//
// Plain values and pure functions: no clock, file or lock; the holder stores the tally as JSON
// ({"dictations": n, "words": n}).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "NelvaCore/Foundation/Json.hpp"

namespace nelva {

struct Milestone {
  struct FirstDictation {
    bool operator==(const FirstDictation&) const = default;
  };
  // The word mark reached.
  struct Words {
    std::int64_t mark = 0;
    bool operator==(const Words&) const = default;
  };
  using Value = std::variant<FirstDictation, Words>;

  Value value;

  static Milestone firstDictation() { return {FirstDictation{}}; }
  static Milestone words(std::int64_t mark) { return {Words{mark}}; }

  // "Your first dictation", or the mark in the process's locale and " words dictated" ("5,000
  // words dictated" in English).
  std::string english() const;
  // The same with the mark written for the given locale.
  std::string english(std::string_view localeID) const;
  // "প্রথম কথা!", or the mark in Bangla numerals and " শব্দ!" ("৫,০০০ শব্দ!").
  std::string bangla() const;

  bool operator==(const Milestone&) const = default;
};

struct DictationTally {
  // Ascending; none above 100,000.
  static constexpr std::array<std::int64_t, 6> wordMilestones = {1000,  5000,  10000,
                                                                 25000, 50000, 100000};

  std::int64_t dictations = 0;
  std::int64_t words = 0;

  // Counts one dictation and its words. The first dictation ever is its milestone (even when it
  // passes a mark too); otherwise the largest mark this dictation's words passed, if any. Counts
  // stop at the largest 64-bit value instead of wrapping.
  std::optional<Milestone> add(std::string_view text);

  // The number of words of a text.
  static std::int64_t wordCount(std::string_view text);

  bool operator==(const DictationTally&) const = default;
};

// Both keys are required and must be integers.
void to_json(Json& json, const DictationTally& tally);
void from_json(const Json& json, DictationTally& tally);

namespace DictationWords {
// The tally's word count.
std::int64_t count(std::string_view text);
}  // namespace DictationWords

}  // namespace nelva
