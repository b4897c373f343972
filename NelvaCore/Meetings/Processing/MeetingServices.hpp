#pragma once

// The second transcription pass over a finished meeting, as the meeting processor calls it.

#include <optional>
#include <vector>

#include "NelvaCore/Meetings/Records/ChunkStore.hpp"
#include "NelvaCore/Meetings/Records/MeetingRecord.hpp"

namespace nelva {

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
