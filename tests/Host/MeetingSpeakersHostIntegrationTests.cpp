// `nelva meeting` with the speaker models present, run as a child process: the library's own
// sidecar script runs its real speaker code on the stand-in sherpa-onnx package (the real one
// cannot be installed here) in frame mode, where speech put on a constant offset is one voice
// per offset. The speech is flite's, heard by pocketsphinx; the text model is a port nobody
// listens on, so the notes are skipped.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "NelvaCore/Meetings/Notes/VoiceMemory.hpp"
#include "NelvaCore/Meetings/Records/MeetingLibrary.hpp"
#include "tests/Engines/FakeEngineSidecar.hpp"
#include "tests/Host/HostTesting.hpp"
#include "tests/Host/StandInSpeakerModels.hpp"
#include "tests/Support/SynthesizedSpeech.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::chrono::milliseconds runTimeout = 5min;
constexpr int rate = 16000;
// The stand-in's frame, in seconds; a frame's level is its mean in quarters, rounded.
constexpr const char* frame = "0.25";

// The stand-in's embedding of a voice on an offset of level/4.
std::vector<float> voiceAtLevel(int level) {
  std::vector<float> embedding(8, 0.0f);
  embedding[static_cast<std::size_t>(((level % 8) + 8) % 8)] = 1.0f;
  return embedding;
}

// A sentence of flite speech at a peak of 0.4 on the offset, so that it stays within [-1, 1].
std::vector<float> voiceOnOffset(const std::string& sentence, float offset) {
  std::vector<float> samples = synthesizeSpeech(sentence);
  float peak = 0;
  for (float sample : samples) peak = std::max(peak, std::abs(sample));
  for (float& sample : samples) sample = sample * (peak > 0 ? 0.4f / peak : 0.0f) + offset;
  return samples;
}

void addSilence(std::vector<float>& track, double seconds) {
  track.insert(track.end(), static_cast<std::size_t>(seconds * rate), 0.0f);
}

struct Span {
  double from = 0;
  double to = 0;
  bool holds(double second) const { return second >= from - 0.5 && second <= to; }
};

class MeetingWithSpeakerModels : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sounds_ = new TemporaryFolder;
    // The owner speaks first on the microphone; then two people take turns on the call, one on
    // each side of zero.
    std::vector<float> me = voiceOnOffset("Let us ship the release on Friday.", 0.5f);
    std::vector<float> them;
    addSilence(them, static_cast<double>(me.size()) / rate + 0.5);
    const std::vector<float> anna = voiceOnOffset("That sounds good, I will tell the team.", 0.25f);
    anna_ = {static_cast<double>(them.size()) / rate,
             static_cast<double>(them.size() + anna.size()) / rate};
    them.insert(them.end(), anna.begin(), anna.end());
    addSilence(them, 1.5);
    const std::vector<float> other = voiceOnOffset("The budget report goes out on Monday.", -0.25f);
    other_ = {static_cast<double>(them.size()) / rate,
              static_cast<double>(them.size() + other.size()) / rate};
    them.insert(them.end(), other.begin(), other.end());
    addSilence(them, 0.5);
    me.resize(them.size(), 0.0f);
    writeWave(meFile(), me);
    writeWave(themFile(), them);
  }
  static void TearDownTestSuite() {
    delete sounds_;
    sounds_ = nullptr;
  }
  static fs::path meFile() { return sounds_->path() / "me.wav"; }
  static fs::path themFile() { return sounds_->path() / "them.wav"; }

  std::map<std::string, std::optional<std::string>> environment() const {
    auto environment = speakers_.environment();
    environment.insert({{"HOME", home_.path().string()},
                        {"XDG_DATA_HOME", std::nullopt},
                        {"NELVA_MODELS_DIR", (home_.path() / "no-models").string()},
                        {"NELVA_OLLAMA_URL", "http://127.0.0.1:1"},
                        {"NELVA_DEBUG", std::nullopt}});
    return environment;
  }
  std::vector<std::string> arguments() const {
    return {"meeting", meFile().string(), themFile().string()};
  }
  // Runs with this test's HOME, as the host finds its folders.
  template <class Action>
  auto atHome(Action action) const {
    const ScopedEnvironment home("HOME", home_.path().string());
    const ScopedEnvironment data("XDG_DATA_HOME", std::nullopt);
    return action();
  }
  std::optional<MeetingRecord> onlyMeeting() const {
    return atHome([]() -> std::optional<MeetingRecord> {
      const MeetingLibrary library;
      const auto all = library.all();
      EXPECT_EQ(all.size(), 1u);
      if (all.size() != 1) return std::nullopt;
      return all.front();
    });
  }
  // The diarizations that reached the stand-in.
  std::size_t diarizations() const { return speakers_.diarizations(); }

  static inline Span anna_;
  static inline Span other_;
  TemporaryFolder home_;
  StandInSpeakerModels speakers_{frame};
  TemporaryFolder scratch_;

 private:
  static inline TemporaryFolder* sounds_ = nullptr;
};

// The meeting-wide speakers of the block diarizer label the lines, their voices are stored with
// the record, and a voice the memory knows is suggested for the speaker who has it.
TEST_F(MeetingWithSpeakerModels, TheBlockSpeakersAndTheirVoicesReachTheRecord) {
  atHome([] { VoiceMemory().remember("Anna Berg", voiceAtLevel(1)); });
  const ProgramRun run = runProgram(buildBinPath("nelva"), arguments(), environment(), runTimeout);
  ASSERT_EQ(run.status, 0) << run.error;
  EXPECT_EQ(run.error.find("speaker models not found"), std::string::npos) << run.error;
  const auto meeting = onlyMeeting();
  ASSERT_TRUE(meeting);
  EXPECT_EQ(meeting->status, MeetingStatus::ready);

  // Each person's lines carry one label of their own.
  std::optional<std::string> annaLabel;
  std::optional<std::string> otherLabel;
  for (const TranscriptLine& line : meeting->lines) {
    if (line.track != MeetingTrack::them) continue;
    SCOPED_TRACE(line.text);
    const std::string label = line.diarizedSpeaker.value_or(line.speaker);
    if (anna_.holds(line.start)) {
      EXPECT_EQ(annaLabel.value_or(label), label);
      annaLabel = label;
    } else if (other_.holds(line.start)) {
      EXPECT_EQ(otherLabel.value_or(label), label);
      otherLabel = label;
    } else {
      ADD_FAILURE() << "a line at " << line.start << " s, where nobody speaks";
    }
  }
  ASSERT_TRUE(annaLabel && otherLabel) << run.error;
  EXPECT_NE(*annaLabel, *otherLabel);
  EXPECT_TRUE(annaLabel->starts_with("Speaker ")) << *annaLabel;
  EXPECT_TRUE(otherLabel->starts_with("Speaker ")) << *otherLabel;

  ASSERT_TRUE(meeting->speakerEmbeddings) << MeetingLibrary::encode(*meeting);
  const auto& voices = *meeting->speakerEmbeddings;
  ASSERT_TRUE(voices.contains(*annaLabel));
  ASSERT_TRUE(voices.contains(*otherLabel));
  EXPECT_EQ(voices.at(*annaLabel), voiceAtLevel(1));
  EXPECT_EQ(voices.at(*otherLabel), voiceAtLevel(-1));

  ASSERT_TRUE(meeting->speakerSuggestions) << MeetingLibrary::encode(*meeting);
  ASSERT_EQ(meeting->speakerSuggestions->size(), 1u);
  const SpeakerSuggestion& suggestion = meeting->speakerSuggestions->front();
  EXPECT_EQ(suggestion.speaker, *annaLabel);
  EXPECT_EQ(suggestion.name, "Anna Berg");
  EXPECT_EQ(suggestion.source, SpeakerNameSource::voice);
}

// Interrupted while the speaker model diarizes the call: the step that runs ends, no further
// block reaches the model, and the meeting is kept for a resume.
TEST_F(MeetingWithSpeakerModels, AnInterruptionSendsTheModelNoFurtherBlock) {
  const fs::path release = scratch_.path() / "release";
  auto environment = this->environment();
  environment["FAKE_SHERPA_HOLD_DIARIZE"] = release.string();
  PipedProcess meeting(buildBinPath("nelva"), arguments(), environment);
  ASSERT_TRUE(eventually([&] { return diarizations() > 0; }, 3min));
  ASSERT_EQ(::kill(meeting.pid(), SIGINT), 0);
  // The child takes the signal before the model answers.
  std::this_thread::sleep_for(2s);
  writeFile(release, "");
  EXPECT_EQ(meeting.wait(1min), 130);
  EXPECT_EQ(diarizations(), 1u);
  const auto kept = onlyMeeting();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->status, MeetingStatus::interrupted);
}

}  // namespace
}  // namespace nelva::testing
