#pragma once

// The library's defaults for a meeting's speech: the frame level and the lengths by which its
// audio is cut into utterances, and the language vote of its live lines. The host's meetings,
// the after-meeting pass and the tests that stand in for the host all read them from here; a
// host that wants another value changes that field by name.
//
//   auto transcriber = std::make_shared<ChunkTranscriber>(
//       MeetingTuning{}.transcriberSetup(recognizer, dictation, std::nullopt));
//
// A plain value: any thread.

#include <memory>
#include <optional>
#include <utility>

#include "NelvaCore/Foundation/SpeechTypes.hpp"
#include "NelvaCore/Meetings/Capture/ChunkLanguage.hpp"
#include "NelvaCore/Meetings/Capture/ChunkTranscriber.hpp"
#include "NelvaCore/Meetings/Capture/EnglishChunkRecognizer.hpp"
#include "NelvaCore/Meetings/Capture/MeetingDictation.hpp"
#include "NelvaCore/Meetings/Capture/SpeechRegions.hpp"

namespace nelva {

struct MeetingTuning {
  // RMS of a 20 ms frame at or above which a meeting's audio counts as speech.
  float speechThreshold = 0.01f;
  // Seconds: the shortest stretch of speech kept.
  double shortestSpeech = 0.3;
  // Seconds of quiet that end a live utterance, and the longest utterance read whole.
  double utterancePause = 0.8;
  double longestUtterance = 25;
  // Seconds of audio added at both ends of a live utterance.
  double utterancePadding = 0.2;
  // How a meeting left to the vote tells its English lines from its Bangla ones.
  ChunkLanguageID languageID{0.5, 0.8, 0.5, 0.4, 20};

  // The live utterances the chunk transcriber reads.
  constexpr SpeechRegions utterances() const {
    return SpeechRegions{.threshold = speechThreshold,
                         .minPause = utterancePause,
                         .minSpeech = shortestSpeech,
                         .maxUtterance = longestUtterance,
                         .padding = utterancePadding,
                         .padSplits = false};
  }

  // A chunk transcriber on these values without Whisper: English from `english`, Bangla regions
  // through `pipeline` (none: they read as nothing), the language fixed or, with none, voted.
  ChunkTranscriber::Setup transcriberSetup(std::shared_ptr<EnglishChunkRecognizing> english,
                                           std::shared_ptr<MeetingDictation> pipeline,
                                           std::optional<SpokenLanguage> fixedLanguage) const {
    return ChunkTranscriber::Setup{.english = std::move(english),
                                   .pipeline = std::move(pipeline),
                                   .segmenter = utterances(),
                                   .languageID = languageID,
                                   .fixedLanguage = fixedLanguage,
                                   .whisper = nullptr,
                                   .whisperPrompt = std::nullopt};
  }
};

}  // namespace nelva
