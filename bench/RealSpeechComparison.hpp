#pragma once

// The speech comparison on real recorded speech (tests/Support/RecordedSpeech.hpp): the raw
// decoder against `nelva dictate`, cold (a fresh data folder for every dictation, a new decoder
// for the raw one) and warm (one data folder, one decoder, in order), on the recordings one by
// one and on longer dictations joined from them with pauses; every dictation's finish against
// the deadline, the slowest per length. `spoiling` reads real dictations after ten dictations of
// other voices in the same data folder, beside the same dictations from a fresh folder;
// `meeting` a five-minute two-track meeting of real and synthesised speech, chunk by chunk.

#include <filesystem>
#include <optional>

namespace nelva::comparison {

struct RealSpeechOptions {
  // A transcript list and the folder of its recordings; none: the recorded prompts.
  std::optional<std::filesystem::path> list;
  int files = 0;      // recordings read one by one, spread over the list; 0: all
  int perLength = 4;  // joined dictations of each length
  int jobs = 4;       // dictations at once
  bool verbose = false;
};

void compareRealSpeech(const RealSpeechOptions& options, const std::filesystem::path& folder);
void compareSpoiling(const RealSpeechOptions& options, const std::filesystem::path& folder);
void compareRealMeeting(const std::filesystem::path& folder);

}  // namespace nelva::comparison
