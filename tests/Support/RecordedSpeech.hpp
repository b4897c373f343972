#pragma once

// Real recorded speech for tests and benchmarks, beside the synthesised sets: the prompts one
// professional speaker recorded for Debian's asterisk-core-sounds-en-g722 package (listed with
// their words in tests/Fixtures/Speech/allison-prompts.tsv), or any folder of recordings with a
// transcript list of the same form, and longer dictations made by joining recordings with pauses
// of the recording's own near-silence between them, as a speaker pauses between sentences.
//
//   const std::vector<Recording> prompts = recordedPrompts();   // throws when not installed
//   RecordingJoiner joiner(7);
//   for (const Recording& r : prompts) joiner.append(readRecording(r.file), r.words);
//   writeSpeechFile(folder / "long.wav", joiner.samples());     // joiner.words() was said
//
// Needs ffmpeg for G.722 files and sox for the others (tests/Support/DegradedSpeech.hpp).

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace nelva::testing {

// One recording and the words spoken in it (lower case, no punctuation).
struct Recording {
  std::filesystem::path file;
  std::string words;
};

// The Debian package that holds the recorded prompts, and the folder it puts them in.
inline constexpr const char* recordedPromptsPackage = "asterisk-core-sounds-en-g722";
std::filesystem::path recordedPromptsFolder();

// A transcript list: one recording a line, its path (relative to `folder` unless absolute; with
// `ending` added when the name has no extension of its own), a TAB, and its words; blank lines
// and lines starting with '#' are skipped. Throws std::runtime_error when the list cannot be read
// or a line has no TAB.
std::vector<Recording> readTranscriptList(const std::filesystem::path& list,
                                          const std::filesystem::path& folder,
                                          const std::string& ending);

// The recorded prompts, in the list's order. Throws std::runtime_error naming the package when
// its audio is not installed.
std::vector<Recording> recordedPrompts();

// A recording as 16 kHz mono floats: G.722 files through ffmpeg, any other through sox.
std::vector<float> readRecording(const std::filesystem::path& file);

// A longer dictation joined from recordings. Between two recordings comes a pause of 0.3 to 1.5 s
// (drawn from the seed, so the same seed joins the same dictation), filled with the near-silence
// found at the starts and ends of the recordings joined so far.
class RecordingJoiner {
 public:
  explicit RecordingJoiner(std::uint64_t seed);

  void append(const std::vector<float>& samples, const std::string& words);
  const std::vector<float>& samples() const { return samples_; }
  const std::string& words() const { return words_; }
  double seconds() const { return static_cast<double>(samples_.size()) / 16000; }

 private:
  double nextPauseSeconds();

  std::uint64_t state_;
  std::vector<float> samples_;
  std::string words_;
  std::vector<float> tone_;  // the recordings' own near-silence
  std::size_t toneAt_ = 0;
};

}  // namespace nelva::testing
