// The command-line host on real recorded speech (tests/Support/RecordedSpeech.hpp), played as
// the microphone: a recorded prompt's final reading is what goes in; a long dictation of prompts
// joined with pauses finishes inside the deadline; and dictations of other voices in the same
// data folder do not make the next recording read worse than from a fresh folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "NelvaCore/Foundation/Json.hpp"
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

// As in the other host tests: under ThreadSanitizer the pipeline runs slower than the file plays,
// and the deadline may rightly win.
#if defined(__SANITIZE_THREAD__)
constexpr bool keepsRealTime = false;
#else
constexpr bool keepsRealTime = true;
#endif

struct Dictation {
  std::optional<int> status;
  std::string inserted;
  std::string final;
  double finishMs = 0;
  std::string error;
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
    const std::size_t end = run.output.find('\n');
    if (run.status != 0 || end == std::string::npos) return dictation;
    dictation.inserted = run.output.substr(0, end);
    const Json report = JsonFields::parse(run.output.substr(end + 1));
    dictation.final = report["final"].get<std::string>();
    dictation.finishMs = report["finishMs"].get<double>();
    return dictation;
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
  ASSERT_EQ(dictation.status, 0) << dictation.error;
  if (keepsRealTime) {
    EXPECT_EQ(dictation.inserted, dictation.final) << "the deadline inserted the live text";
    EXPECT_LT(dictation.finishMs, deadlineMs);
  }
  const std::string raw = rawReading(file);
  EXPECT_LE(wordErrorRate(spoken.words, dictation.final),
            plusWords(spoken.words, wordErrorRate(spoken.words, raw), 1))
      << "final reading: " << dictation.final << "\nraw decoder: " << raw;
  // A recording is heard once: what was learnt from it is not kept for the next.
  EXPECT_FALSE(fs::exists(home_.path() / ".local/share/Nelva/Speech/CepstralMeans"));
}

// Half a minute of prompts with pauses of 0.3 to 1.5 s between them (the longer ones end an
// utterance), the key released right after the last word.
TEST_F(NelvaHostRealSpeech, ALongDictationWithPausesFinishesInsideTheDeadline) {
  const Recording spoken = joined("confbridge-remove-last-in", 30, "long");
  const Dictation dictation = dictate(spoken.file, home_.path());
  ASSERT_EQ(dictation.status, 0) << dictation.error;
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

// Ten dictations of other voices (synthesised ones, clean and degraded, and the recorded voice
// pitched down through the telephone band) in one data folder, then a real recording: it reads
// as well as from a fresh folder, within 5 % and a word.
TEST_F(NelvaHostRealSpeech, OtherVoicesBeforeDoNotSpoilTheNextRecording) {
  const Recording target = joined("confbridge-removed", 11, "target");
  const fs::path freshHome = home_.path() / "fresh";
  fs::create_directories(freshHome);
  const Dictation fresh = dictate(target.file, freshHome);
  ASSERT_EQ(fresh.status, 0) << fresh.error;

  DegradedSpeechMaker maker(sounds_.path());
  const std::vector<std::string> texts = {"please call me back", "send it to the team",
                                          "see you on friday"};
  const std::vector<Degradation> degradations = {Degradation::clean, Degradation::noise10,
                                                 Degradation::telephone, Degradation::reverb};
  const fs::path spoiltHome = home_.path() / "spoilt";
  fs::create_directories(spoiltHome);
  for (std::size_t i = 0; i < 10; ++i) {
    fs::path other;
    if (i % 5 == 4) {
      const fs::path plain = asWav(prompts_[40 + i], "plain" + std::to_string(i));
      other = sounds_.path() / ("pitched" + std::to_string(i) + ".wav");
      const ProgramRun run =
          runProgram("/usr/bin/sox",
                     {"-R", plain.string(), other.string(), "pitch", "-400", "sinc", "300-3400"},
                     {}, std::chrono::minutes(1));
      ASSERT_EQ(run.status, 0) << run.error;
    } else {
      const SpokenText spoken{.text = texts[i % texts.size()],
                              .voice = speechSetVoices()[i % speechSetVoices().size()]};
      other =
          maker.make(spoken, degradations[i % degradations.size()], "other" + std::to_string(i));
    }
    const Dictation before = dictate(other, spoiltHome);
    ASSERT_TRUE(before.status == 0 || before.status == 1) << before.error;
  }
  const Dictation after = dictate(target.file, spoiltHome);
  ASSERT_EQ(after.status, 0) << after.error;
  const double freshRate = wordErrorRate(target.words, fresh.final);
  EXPECT_LE(wordErrorRate(target.words, after.final), plusWords(target.words, 1.05 * freshRate, 1))
      << "fresh folder: " << fresh.final << "\nafter other voices: " << after.final;
}

}  // namespace
}  // namespace nelva::testing
