#pragma once

// The speaker-naming values a meeting record stores: proposed names for speaker labels with where
// they came from and how sure their producer is, and names read from the call application at
// given meeting seconds. Speaker naming produces them; they live beside the record so that the
// record and everything that builds on it share one type.
//
//   SpeakerSuggestion s{.speaker = "Speaker 2", .name = "Anna",
//                       .source = SpeakerNameSource::captions, .confidence = 0.8};
//   SpeakerCue cue{.time = 42.5, .name = "Anna"};

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "NelvaCore/Foundation/EnumText.hpp"
#include "NelvaCore/Foundation/Json.hpp"

namespace nelva {

enum class SpeakerNameSource {
  callApp,
  callWindow,
  captions,
  googleMeet,
  voice,
  oneToOne,
  addressed,
  model
};

// Stored as the case name.
template <>
struct EnumTextTable<SpeakerNameSource> {
  static constexpr std::string_view name = "speaker name source";
  static constexpr std::array<EnumTextEntry<SpeakerNameSource>, 8> entries{
      {{SpeakerNameSource::callApp, "callApp"},
       {SpeakerNameSource::callWindow, "callWindow"},
       {SpeakerNameSource::captions, "captions"},
       {SpeakerNameSource::googleMeet, "googleMeet"},
       {SpeakerNameSource::voice, "voice"},
       {SpeakerNameSource::oneToOne, "oneToOne"},
       {SpeakerNameSource::addressed, "addressed"},
       {SpeakerNameSource::model, "model"}}};
};

struct SpeakerSuggestion {
  std::string speaker;  // the diarized label
  std::string name;     // the proposed person name
  SpeakerNameSource source = SpeakerNameSource::model;
  double confidence = 0;  // higher is surer; its scale is the producer's

  bool operator==(const SpeakerSuggestion&) const = default;
};

struct SpeakerCue {
  double time = 0;  // meeting seconds at which the name was read
  std::string name;

  bool operator==(const SpeakerCue&) const = default;
};

// Encoding throws JsonEncodingError for a number that is not finite; all keys are required.
void to_json(Json& json, const SpeakerSuggestion& suggestion);
void from_json(const Json& json, SpeakerSuggestion& suggestion);
void to_json(Json& json, const SpeakerCue& cue);
void from_json(const Json& json, SpeakerCue& cue);

}  // namespace nelva

template <>
struct std::hash<nelva::SpeakerSuggestion> {
  std::size_t operator()(const nelva::SpeakerSuggestion& suggestion) const noexcept;
};
