#pragma once

// The plain values that speech engines, text models, the dictation pipeline and the meeting code
// hand to one another. All are values: copy them freely between threads.
//
//   Segment segment{.id = makeUUID(), .words = {{.text = "ami"}, {.text = "jabo"}},
//                   .language = SpokenLanguage::bangla, .isFinal = true};
//   segment.text();                                   // "ami jabo"
//   TranscriptEvent::makeFinal(segment).segment.id;    // the same id

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "NelvaCore/Foundation/EnumText.hpp"
#include "NelvaCore/Foundation/Json.hpp"

namespace nelva {

// The sample rate in hertz of all audio inside the library: mono, 32-bit float samples.
inline constexpr double nelvaSampleRate = 16000.0;

// The language of recognised speech. Coded in JSON as its case name; parsing is exact and
// case-sensitive ("Bangla" is not a language here).
enum class SpokenLanguage { english, bangla };

template <>
struct EnumTextTable<SpokenLanguage> {
  static constexpr std::string_view name = "spoken language";
  static constexpr std::array<EnumTextEntry<SpokenLanguage>, 2> entries{
      {{SpokenLanguage::english, "english"}, {SpokenLanguage::bangla, "bangla"}}};
};

// One recognised word. Engines without word timing give start and end as 0 and no confidence.
struct Word {
  std::string text;  // as written by the recogniser, punctuation attached
  double start = 0;  // seconds
  double end = 0;    // seconds
  std::optional<float> confidence;

  bool operator==(const Word&) const = default;
};

// One run of words of one language.
struct Segment {
  std::string id;  // a UUID text; identifies the segment across the events of one stream
  std::vector<Word> words;
  SpokenLanguage language = SpokenLanguage::english;
  bool isFinal = false;

  // The word texts in order with one U+0020 between neighbours. Nothing is trimmed: an empty word
  // still gets its blanks, so two blanks in a row can result.
  std::string text() const;

  bool operator==(const Segment&) const = default;
};

// What a streaming recogniser reports. A volatile event carries the current provisional reading
// of the open segment (a later event with the same id replaces it); a final event settles that
// id, and later events carry a new one.
struct TranscriptEvent {
  enum class Kind { volatile_, final };

  Kind kind = Kind::volatile_;
  Segment segment;  // the payload of either case

  static TranscriptEvent makeVolatile(Segment segment);
  static TranscriptEvent makeFinal(Segment segment);

  bool isFinal() const { return kind == Kind::final; }

  bool operator==(const TranscriptEvent&) const = default;
};

template <>
struct EnumTextTable<TranscriptEvent::Kind> {
  static constexpr std::string_view name = "transcript event kind";
  static constexpr std::array<EnumTextEntry<TranscriptEvent::Kind>, 2> entries{
      {{TranscriptEvent::Kind::volatile_, "volatile"}, {TranscriptEvent::Kind::final, "final"}}};
};

// One request to a local language model.
struct TextPrompt {
  std::string prefix;  // the system instructions
  std::string body;    // the user text to work on
  int maxTokens = 0;   // the most tokens the answer may have

  bool operator==(const TextPrompt&) const = default;
};

}  // namespace nelva

template <>
struct std::hash<nelva::Word> {
  std::size_t operator()(const nelva::Word& word) const noexcept;
};
