#pragma once

// The chunk transcriber `nelva meeting` makes for a meeting left to the language vote, on a given
// English recogniser: the library's meeting defaults (the host's speech regions and language
// identifier), no Whisper and no dictation pipeline (Bangla regions read as nothing).

#include <memory>
#include <utility>

#include "NelvaCore/Meetings/Capture/ChunkTranscriber.hpp"
#include "NelvaCore/Meetings/Capture/MeetingTuning.hpp"

namespace nelva::testing {

inline std::shared_ptr<ChunkTranscriber> englishMeetingTranscriber(
    std::shared_ptr<EnglishChunkRecognizing> english) {
  return std::make_shared<ChunkTranscriber>(
      MeetingTuning{}.transcriberSetup(std::move(english), nullptr, std::nullopt));
}

}  // namespace nelva::testing
