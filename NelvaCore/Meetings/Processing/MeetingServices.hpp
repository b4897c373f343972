#pragma once

// What the meeting processor asks of services that live elsewhere, written as the calls it makes
// so that any implementation can be handed in: the meeting's diarizer (whole tracks at the end,
// and block by block while recording when it can), and the second transcription pass over a
// finished meeting.

#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "NelvaCore/Meetings/Capture/SpeakerTurn.hpp"
#include "NelvaCore/Meetings/Records/ChunkStore.hpp"
#include "NelvaCore/Meetings/Records/MeetingRecord.hpp"
#include "NelvaCore/Meetings/Records/MeetingTrack.hpp"

namespace nelva {

// A diarizer that works block by block while a meeting is recorded. Implementations guard their
// own state: the processor calls addBlock from one task at a time, off its own lock, and the
// other calls from its finishing stage.
class MeetingBlockDiarizing {
 public:
  virtual ~MeetingBlockDiarizing() = default;
  // The constant length of one block, in seconds (positive).
  virtual double blockSeconds() const = 0;
  // Diarizes one block starting at `offset` meeting seconds and adds its turns and speakers to
  // the running state of the track. May block and throw.
  virtual void addBlock(std::span<const float> samples, double offset, MeetingTrack track,
                        std::optional<int> speakers) = 0;
  // The per-track turns after surplus speakers are merged down.
  virtual std::map<MeetingTrack, std::vector<SpeakerTurn>> finalTurns() = 0;
  // Label to embedding of every speaker known so far.
  virtual std::map<std::string, std::vector<float>> embeddings() = 0;
};

// The meeting's diarizer.
class MeetingDiarizing {
 public:
  virtual ~MeetingDiarizing() = default;
  // The turns of one whole track. May block and throw.
  virtual std::vector<SpeakerTurn> diarize(std::span<const float> samples, MeetingTrack track) = 0;
  // True for the diarizer whose speakers are the channels: it never finds turns.
  virtual bool channelsOnly() const { return false; }
  // The block side of a block diarizer; null for every other diarizer.
  virtual MeetingBlockDiarizing* blocks() { return nullptr; }
};

// A second transcription pass over a finished meeting.
class MeetingTranscriptRefiner {
 public:
  virtual ~MeetingTranscriptRefiner() = default;
  // The complete new transcript lines of the record, or none when it has no Bangla line that was
  // not dictated. May block for minutes and throw.
  virtual std::optional<std::vector<TranscriptLine>> improve(const MeetingRecord& record,
                                                             ChunkStore& store) = 0;
};

}  // namespace nelva
