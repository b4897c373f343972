// The command-line host on real recorded speech (tests/Support/RecordedSpeech.hpp), played as
// the microphone: a recorded prompt's final reading is what goes in; a long dictation of prompts
// joined with pauses finishes inside the deadline; other voices dictated before it in the same
// data folder do not make it read worse.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "NelvaCore/Foundation/Json.hpp"
#include "tests/Host/HostTesting.hpp"
#include "tests/Support/DegradedSpeech.hpp"
#include "tests/Support/RawPocketsphinx.hpp"
#include "tests/Support/RecordedSpeech.hpp"
#include "tests/Support/SynthesizedSpeech.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva::testing {
namespace {

namespace fs = std::filesystem;

// The files play in real time; the bound is for a machine under load.
constexpr std::chrono::milliseconds runTimeout = std::chrono::minutes(3);
// What the host waits for the final text after the key goes up.
constexpr double deadlineMs = 900;

struct Dictation {
  std::optional<int> status;
  std::string inserted;
  std::string final;
  double finishMs = 0;
  std::string error;
  bool reported = false;
};

class NelvaHostRealSpeech : public ::testing::Test {
 protected:
  void SetUp() override {
    try {
      prompts_ = recordedPrompts();
    } catch (const std::exception& error) {
      GTEST_FAIL() << error.what();
    }
  }

  const Recording& prompt(const std::string& name) const {
    const auto found = std::find_if(prompts_.begin(), prompts_.end(),
                                    [&](const Recording& r) { return r.file.stem() == name; });
    if (found == prompts_.end()) throw std::runtime_error("no prompt " + name);
    return *found;
  }

  // Consecutive prompts from `first`, joined with pauses, written as a WAV file.
  Recording joined(const std::string& first, double seconds, const std::string& name) {
    auto at = std::find_if(prompts_.begin(), prompts_.end(),
                           [&](const Recording& r) { return r.file.stem() == first; });
    RecordingJoiner joiner(static_cast<std::uint64_t>(seconds));
    for (; at != prompts_.end() && joiner.seconds() < seconds; ++at) {
      joiner.append(readRecording(at->file), at->words);
    }
    const fs::path file = sounds_.path() / (name + ".wav");
    writeSpeechFile(file, joiner.samples());
    return {.file = file, .words = joiner.words()};
  }

  fs::path asWav(const Recording& recording, const std::string& name) {
    const fs::path file = sounds_.path() / (name + ".wav");
    writeSpeechFile(file, readRecording(recording.file));
    return file;
  }

  static Dictation dictate(const fs::path& file, const fs::path& home) {
    const ProgramRun run = runProgram(
        buildBinPath("nelva"), {"dictate", file.string(), "--language", "english", "--report"},
        {{"HOME", home.string()},
         {"XDG_DATA_HOME", std::nullopt},
         {"NELVA_MODELS_DIR", (home / "no-models").string()},
         {"NELVA_DEBUG", std::nullopt},
         {"WAYLAND_DISPLAY", std::nullopt},
         {"DISPLAY", std::nullopt}},
        runTimeout);
    Dictation dictation{.status = run.status, .error = run.error};
    // The report is the last line; the inserted text, when there was one, the line before.
    const auto lines = splitLines(run.output);
    if (lines.empty() || !lines.back().starts_with('{')) return dictation;
    if (lines.size() >= 2) dictation.inserted = lines[lines.size() - 2];
    const Json report = JsonFields::parse(lines.back());
    dictation.final = report["final"].get<std::string>();
    dictation.finishMs = report["finishMs"].get<double>();
    dictation.reported = true;
    return dictation;
  }

  // Inserted, or, where the pipeline runs slower than the file plays and the deadline came
  // before any word, read to the end all the same (the report's final reading).
  static ::testing::AssertionResult finished(const Dictation& dictation) {
    if (dictation.status == 0 && dictation.reported) return ::testing::AssertionSuccess();
    if (dictation.reported &&
        deadlineCameBeforeAnyWord({.status = dictation.status, .error = dictation.error})) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "status " << (dictation.status ? std::to_string(*dictation.status) : "none") << ": "
           << dictation.error;
  }

  // The raw decoder's reading, a new decoder for the file as a new process would have.
  static std::string rawReading(const fs::path& file) {
    return RawPocketsphinx(RawPocketsphinx::candidates().front()).decode(readSpeechFile(file));
  }

  // `words` more wrong than the rate, over the reference's words.
  static double plusWords(const std::string& reference, double rate, double words) {
    return rate + words / static_cast<double>(normalizedWords(reference).size());
  }

  std::vector<Recording> prompts_;
  TemporaryFolder sounds_;
  TemporaryFolder home_;
};

TEST_F(NelvaHostRealSpeech, InsertsTheFinalReadingOfARecordedPrompt) {
  const Recording& spoken = prompt("confbridge-rest-talk-vol-in");
  const fs::path file = asWav(spoken, "prompt");
  const Dictation dictation = dictate(file, home_.path());
  ASSERT_TRUE(finished(dictation));
  if (keepsRealTime) {
    EXPECT_EQ(dictation.inserted, dictation.final) << "the deadline inserted the live text";
    EXPECT_LT(dictation.finishMs, deadlineMs);
  }
  const std::string raw = rawReading(file);
  EXPECT_LE(wordErrorRate(spoken.words, dictation.final),
            plusWords(spoken.words, wordErrorRate(spoken.words, raw), 1))
      << "final reading: " << dictation.final << "\nraw decoder: " << raw;
}

// Half a minute of prompts with pauses of 0.3 to 1.5 s between them (the longer ones end an
// utterance), the key released right after the last word.
TEST_F(NelvaHostRealSpeech, ALongDictationWithPausesFinishesInsideTheDeadline) {
  const Recording spoken = joined("confbridge-remove-last-in", 30, "long");
  const Dictation dictation = dictate(spoken.file, home_.path());
  ASSERT_TRUE(finished(dictation));
  if (keepsRealTime) {
    EXPECT_EQ(dictation.inserted, dictation.final) << "the deadline inserted the live text";
    EXPECT_LT(dictation.finishMs, deadlineMs);
  }
  // Whether each utterance's full search came within its budget moves the reading by a few words
  // either way (the comparison tool holds it to the raw decoder over whole sets); an utterance
  // lost or read by the tree search alone throughout is far beyond this.
  const std::string raw = rawReading(spoken.file);
  EXPECT_LE(wordErrorRate(spoken.words, dictation.final),
            plusWords(spoken.words, 1.2 * wordErrorRate(spoken.words, raw), 2))
      << "final reading: " << dictation.final << "\nraw decoder: " << raw;
}

// The data folder keeps one cepstral mean for the files it dictates, learnt from whoever spoke
// last: a synthesised voice on the telephone band and the recorded speaker made another voice
// (pitched down, band-limited) leave theirs before her own dictation.
TEST_F(NelvaHostRealSpeech, OtherVoicesDictatedBeforeDoNotMakeADictationReadWorse) {
  const Recording spoken = joined("conf-getpin", 12, "target");
  DegradedSpeechMaker maker(sounds_.path());
  const fs::path synthesised =
      maker.make({.text = "the train was late again this morning because of the heavy snow",
                  .voice = {.name = "kal_diphone", .synthesizer = Synthesizer::festival}},
                 Degradation::telephone, "synthesised");
  const fs::path plain = asWav(prompt("confbridge-rest-talk-vol-in"), "plain");
  const fs::path changed = sounds_.path() / "changed.wav";
  const ProgramRun sox = runProgram(
      "/usr/bin/sox", {"-R", plain.string(), changed.string(), "pitch", "-400", "sinc", "300-3400"},
      {}, std::chrono::minutes(1));
  ASSERT_EQ(sox.status, 0) << sox.error;

  const Dictation fresh = dictate(spoken.file, home_.path());
  ASSERT_TRUE(finished(fresh));
  TemporaryFolder shared;
  for (const fs::path& other : {synthesised, changed}) {
    ASSERT_TRUE(finished(dictate(other, shared.path()))) << other.filename();
  }
  const Dictation after = dictate(spoken.file, shared.path());
  ASSERT_TRUE(finished(after));
  // Where the budgets of the second hearings and the full search are met at all: finding the
  // other voices' mean out costs the dictation no time past the deadline, and a word either way
  // for whether an utterance's full search came in its budget.
  if (keepsRealTime) {
    EXPECT_EQ(after.inserted, after.final) << "the deadline inserted the live text";
    EXPECT_LT(after.finishMs, deadlineMs);
    EXPECT_LE(wordErrorRate(spoken.words, after.final),
              plusWords(spoken.words, 1.05 * wordErrorRate(spoken.words, fresh.final), 1))
        << "after other voices: " << after.final << "\nfrom a fresh folder: " << fresh.final;
  }
}

}  // namespace
}  // namespace nelva::testing
