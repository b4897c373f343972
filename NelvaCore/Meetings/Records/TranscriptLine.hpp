#pragma once

// One line of a meeting's transcript: which chunk and track it came from, where it lies in
// meeting seconds, the speaker label, the language it was recognised in and its words. JSON keys
// equal the field names; "diarizedSpeaker" and "englishConfidence" are left out when absent.
//
//   auto line = TranscriptLine::make({.id = makeUUID(), .chunk = 3, .track = MeetingTrack::them,
//                                     .start = 75.2, .end = 79.9,
//                                     .language = SpokenLanguage::bangla, .text = "ঠিক আছে"});
//   line.speaker;   // "Them": no speaker given, so the track's default label

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "NelvaCore/Foundation/Json.hpp"
#include "NelvaCore/Foundation/SpeechTypes.hpp"
#include "NelvaCore/Meetings/Records/MeetingTrack.hpp"

namespace nelva {

struct TranscriptLine {
  std::string id;          // UUID, upper case
  std::int64_t chunk = 0;  // index of the meeting chunk the line was transcribed from
  MeetingTrack track = MeetingTrack::me;
  double start = 0;     // meeting seconds
  double end = 0;       // meeting seconds
  std::string speaker;  // the track's default label, a diarized label; names live in speakerNames
  SpokenLanguage language = SpokenLanguage::english;
  std::string text;
  bool dictated = false;  // heard while the user was dictating on the microphone
  // The diarized label of a line whose speaker shows another label (the user's own lines).
  std::optional<std::string> diarizedSpeaker;
  // How sure the after-meeting pass is that the line is English; absent when not measured.
  std::optional<double> englishConfidence;

  // The fields a new line is made from; without a speaker it takes the track's default label.
  struct New {
    std::string id;
    std::int64_t chunk = 0;
    MeetingTrack track = MeetingTrack::me;
    double start = 0;
    double end = 0;
    std::optional<std::string> speaker;
    SpokenLanguage language = SpokenLanguage::english;
    std::string text;
    bool dictated = false;
  };
  // A new line; diarizedSpeaker and englishConfidence start absent.
  static TranscriptLine make(New fields);

  bool operator==(const TranscriptLine&) const = default;
};

// Throws JsonEncodingError for an id that is not a UUID or a time that is not finite.
void to_json(Json& json, const TranscriptLine& line);
// Throws JsonDecodingError naming the key.
void from_json(const Json& json, TranscriptLine& line);

}  // namespace nelva

template <>
struct std::hash<nelva::TranscriptLine> {
  std::size_t operator()(const nelva::TranscriptLine& line) const noexcept;
};
