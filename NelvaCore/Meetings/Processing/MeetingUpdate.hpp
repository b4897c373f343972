#pragma once

// One step of a meeting as the processor publishes it to the host, and the stages of finishing a
// meeting in their fixed order. Plain values.
//
//   while (auto update = processor->updates().next()) {
//     if (auto* lines = update->as<MeetingUpdate::Lines>()) show(lines->chunk, lines->lines);
//   }

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "NelvaCore/Foundation/EnumText.hpp"
#include "NelvaCore/Meetings/Records/MeetingNotes.hpp"
#include "NelvaCore/Meetings/Records/MeetingStats.hpp"
#include "NelvaCore/Meetings/Records/NoteItem.hpp"
#include "NelvaCore/Meetings/Records/TranscriptLine.hpp"

namespace nelva {

// Compared by case only.
enum class MeetingFinishStage { transcribing, speakers, refining, minutes, names };

template <>
struct EnumTextTable<MeetingFinishStage> {
  static constexpr std::string_view name = "meeting finish stage";
  static constexpr std::array<EnumTextEntry<MeetingFinishStage>, 5> entries{
      {{MeetingFinishStage::transcribing, "transcribing"},
       {MeetingFinishStage::speakers, "speakers"},
       {MeetingFinishStage::refining, "refining"},
       {MeetingFinishStage::minutes, "minutes"},
       {MeetingFinishStage::names, "names"}}};
};

struct MeetingUpdate {
  // Transcript lines of a chunk: those of one live piece, or of a whole chunk (also none).
  struct Lines {
    std::int64_t chunk = 0;
    std::vector<TranscriptLine> lines;
    bool operator==(const Lines&) const = default;
  };
  // A live piece was transcribed up to this meeting second.
  struct Transcribed {
    double until = 0;
    bool operator==(const Transcribed&) const = default;
  };
  // The notes of one chunk (stored, stored empty after a failure, or a live preview).
  struct ChunkNotesReady {
    ChunkNotes notes;
    bool operator==(const ChunkNotesReady&) const = default;
  };
  struct Status {
    MeetingStatus status = MeetingStatus::recording;
    bool operator==(const Status&) const = default;
  };
  struct Finishing {
    MeetingFinishStage stage = MeetingFinishStage::transcribing;
    bool operator==(const Finishing&) const = default;
  };
  struct NotesReady {
    MeetingNotes notes;
    bool operator==(const NotesReady&) const = default;
  };
  // A step failed; the text is a fixed prefix followed by the error's description.
  struct Failed {
    std::string text;
    bool operator==(const Failed&) const = default;
  };

  using Value =
      std::variant<Lines, Transcribed, ChunkNotesReady, Status, Finishing, NotesReady, Failed>;
  Value value;

  template <class Case>
  const Case* as() const {
    return std::get_if<Case>(&value);
  }
  bool operator==(const MeetingUpdate&) const = default;
};

// The prefixes of the failure texts.
namespace MeetingFailure {
inline constexpr std::string_view audio = "Could not save audio: ";
inline constexpr std::string_view chunkNotes = "Chunk notes: ";
inline constexpr std::string_view sectionNotes = "Section notes: ";
inline constexpr std::string_view notes = "Notes: ";
}  // namespace MeetingFailure

}  // namespace nelva
