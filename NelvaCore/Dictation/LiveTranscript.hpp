#pragma once

// The words shown while a dictation runs. Words arrive wet (straight from the live recogniser,
// still changing) and turn dry when their sentence is settled with its final reading. Every word
// keeps one integer identity across updates, so a view animates a word that changes instead of
// redrawing the line; settling also returns the animation plan (cross-fade, fade-out, colour,
// restyle, fade-in) with staggered delays.
//
//   LiveTranscript transcript;
//   transcript.apply(event);                        // the event's segment, as wet words
//   auto steps = transcript.settle(segmentID, "Ami bhat khai.");   // dry, with a plan
//   transcript.text();                              // "Ami bhat khai."
//
// A plain value without locking: its owner changes it on one thread at a time, and every copy is
// an independent snapshot.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "NelvaCore/Foundation/SpeechTypes.hpp"
#include "NelvaCore/Text/WordDiff.hpp"

namespace nelva {

// Provisional (wet) or settled (dry).
enum class Ink { wet, dry };

struct LiveWord {
  std::int64_t id = 0;  // unique within one transcript; kept when the text or ink changes
  std::string text;
  Ink ink = Ink::wet;
  std::string segment;  // UUID text of the recogniser segment the word belongs to

  bool operator==(const LiveWord&) const = default;
};

// One animation step of a settle.
struct SettleStep {
  // The word's text changed; `from` is the old text.
  struct CrossFade {
    std::string from;
    bool operator==(const CrossFade&) const = default;
  };
  // The word is removed; `text` is its last text.
  struct FadeOut {
    std::string text;
    bool operator==(const FadeOut&) const = default;
  };
  // Same text, only the ink changes.
  struct Colour {
    bool operator==(const Colour&) const = default;
  };
  // The text changed only in letter case or surrounding punctuation.
  struct Restyle {
    bool operator==(const Restyle&) const = default;
  };
  // A new word is shown.
  struct FadeIn {
    bool operator==(const FadeIn&) const = default;
  };
  using Kind = std::variant<CrossFade, FadeOut, Colour, Restyle, FadeIn>;

  std::int64_t wordID = 0;
  Kind kind;
  double delay = 0;  // seconds after the settle at which the step starts

  bool operator==(const SettleStep&) const = default;
};

class LiveTranscript {
 public:
  // Seconds between the starts of neighbouring steps, and the latest start of any step.
  static constexpr double staggerPerWord = 0.016;
  static constexpr double staggerMax = 0.2;

  LiveTranscript() = default;

  // The words in display order.
  const std::vector<LiveWord>& words() const { return words_; }

  // Removes every word; identities already given out are never given again.
  void reset() { words_.clear(); }

  // The word texts joined by single spaces ("" without words).
  std::string text() const;
  // True without words or when every word is dry.
  bool isAllDry() const;

  // Puts the event's segment (volatile and final alike) into the transcript as wet words and
  // returns the alignment of its old words with the new ones. A segment that has already settled
  // is left alone: the result is empty and nothing changes.
  std::vector<WordDiffOp> apply(const TranscriptEvent& event);

  // Replaces the segment's words with the words of the final text, dry, and returns the animation
  // plan. A segment without words gets the text's words appended at the end. A segment settles
  // once: later settles (and events) for it give an empty result and change nothing.
  std::vector<SettleStep> settle(std::string_view segment, std::string_view finalText);

  // Settles every wet word, from the first wet one to the end, with one text, under the first wet
  // word's segment. Empty result and no change when nothing is wet.
  std::vector<SettleStep> settleRemaining(std::string_view finalText);

  // The animation steps of an alignment: one per op, in op order, the j-th starting at
  // j x staggerPerWord, capped at staggerMax. `before` and `after` are the segment's words before
  // and after the update. Throws std::invalid_argument when an op names a word the lists lack.
  static std::vector<SettleStep> plan(std::span<const WordDiffOp> ops,
                                      std::span<const LiveWord> before,
                                      std::span<const LiveWord> after);

  bool operator==(const LiveTranscript&) const = default;

 private:
  std::vector<WordDiffOp> replace(std::string_view segment, std::span<const std::string> texts,
                                  Ink ink);
  std::vector<LiveWord> wordsOf(std::string_view segment) const;
  bool hasDryWord(std::string_view segment) const;

  std::vector<LiveWord> words_;
  std::int64_t nextID_ = 0;  // never reset, so identities are never reused in one value
};

}  // namespace nelva
