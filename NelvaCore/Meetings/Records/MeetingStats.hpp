#pragma once

// The timing statistics of a meeting (milliseconds), the processing state of its record and
// where the record came from. Both enumerations are coded by their case names.
//
//   MeetingStats stats;            // a new record's: empty lists, zero times
//   stats.transcribeMs.push_back(1840);
//   Json json = stats;             // chunkNotesMs, mergeMs, stopToNotesMs, transcribeMs

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "NelvaCore/Foundation/EnumText.hpp"
#include "NelvaCore/Foundation/Json.hpp"

namespace nelva {

struct MeetingStats {
  std::vector<double> transcribeMs;              // per chunk, in processing order
  std::vector<double> chunkNotesMs;              // per chunk's notes
  double mergeMs = 0;                            // the final notes merge
  std::optional<std::vector<double>> sectionMs;  // per section's notes
  double stopToNotesMs = 0;                      // from the end of recording to finished notes
  std::optional<double> diarizeAfterStopMs;      // diarization after the recording ended

  bool operator==(const MeetingStats&) const = default;
};

// Encoding throws JsonEncodingError for a number that is not finite.
void to_json(Json& json, const MeetingStats& stats);
void from_json(const Json& json, MeetingStats& stats);

// A record starts recording, is writing notes once the recording stops and ready when they are
// written; interrupted when recording or processing stopped before that.
enum class MeetingStatus { recording, writingNotes, ready, interrupted };

template <>
struct EnumTextTable<MeetingStatus> {
  static constexpr std::string_view name = "meeting status";
  static constexpr std::array<EnumTextEntry<MeetingStatus>, 4> entries{
      {{MeetingStatus::recording, "recording"},
       {MeetingStatus::writingNotes, "writingNotes"},
       {MeetingStatus::ready, "ready"},
       {MeetingStatus::interrupted, "interrupted"}}};
};

// Recorded live, or made from an audio file.
enum class MeetingSource { recorded, imported };

template <>
struct EnumTextTable<MeetingSource> {
  static constexpr std::string_view name = "meeting source";
  static constexpr std::array<EnumTextEntry<MeetingSource>, 2> entries{
      {{MeetingSource::recorded, "recorded"}, {MeetingSource::imported, "imported"}}};
};

}  // namespace nelva
