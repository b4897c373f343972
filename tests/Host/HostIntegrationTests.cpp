// The command-line host run as a child process, as a user runs it: an English dictation that
// flite speaks, played as the microphone and recognised by pocketsphinx, with its text on
// standard output (the spoken self-correction taken out), one history record on disk and the
// pipeline's report; command lines and files it cannot use; a silent file; an .m4a that only
// ffmpeg reads; Bangla without its models; and a standard output that takes nothing, whose text
// goes to the desktop clipboard (a stand-in wl-copy on PATH) or else to the clipboard file.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "NelvaCore/Foundation/Environment.hpp"
#include "NelvaCore/Foundation/Json.hpp"
#include "tests/Host/HostTesting.hpp"
#include "tests/Support/DegradedSpeech.hpp"
#include "tests/Support/RawPocketsphinx.hpp"
#include "tests/Support/SynthesizedSpeech.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva::testing {
namespace {

namespace fs = std::filesystem;

// The file plays in real time; the bound is for a machine under load.
constexpr std::chrono::milliseconds runTimeout = std::chrono::minutes(2);

void writeSound(const fs::path& path, const std::vector<float>& interleaved, int rate, int channels,
                int format) {
  SF_INFO info{.frames = 0, .samplerate = rate, .channels = channels, .format = format};
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  sf_writef_float(file, interleaved.data(), sf_count_t(interleaved.size()) / channels);
  sf_close(file);
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return lines;
}

bool holdsWord(const std::string& text, const std::string& word) {
  const auto words = normalizedWords(text);
  return std::find(words.begin(), words.end(), word) != words.end();
}

class NelvaHost : public ::testing::Test {
 protected:
  // Two sentences with a pause between them; the second takes its first day back.
  static void SetUpTestSuite() {
    sounds_ = new TemporaryFolder;
    writeSound(spokenFile(),
               sentencesWithPauses({"Please send the report to the team.",
                                    "Let us meet on Monday, no wait, on Friday afternoon."},
                                   0.8),
               16000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  }
  static void TearDownTestSuite() {
    delete sounds_;
    sounds_ = nullptr;
  }
  static fs::path spokenFile() { return sounds_->path() / "dictation.wav"; }

  ProgramRun nelva(const std::vector<std::string>& arguments,
                   const std::optional<fs::path>& standardOutput = std::nullopt,
                   std::map<std::string, std::optional<std::string>> extra = {}) {
    // No Bangla models here: the models folder is an empty one of the test's own. No desktop
    // either, unless the test gives one.
    std::map<std::string, std::optional<std::string>> environment = {
        {"HOME", home_.path().string()},
        {"NELVA_MODELS_DIR", (home_.path() / "no-models").string()},
        {"NELVA_DEBUG", std::nullopt},
        {"WAYLAND_DISPLAY", std::nullopt},
        {"DISPLAY", std::nullopt}};
    for (auto& [name, value] : extra) environment[name] = value;
    return runProgram(buildBinPath("nelva"), arguments, environment, runTimeout, standardOutput);
  }
  fs::path dataFolder() const { return home_.path() / ".local/share/Nelva"; }
  Json history() const { return JsonFields::parse(readFile(dataFolder() / "history.json")); }

  TemporaryFolder home_;

 private:
  static inline TemporaryFolder* sounds_ = nullptr;
};

TEST_F(NelvaHost, InsertsTheDictationWithTheSelfCorrectionTakenOut) {
  const ProgramRun run = nelva({"dictate", spokenFile().string(), "--report"});
  SKIP_WHEN_THE_DEADLINE_CAME_BEFORE_ANY_WORD(run);
  ASSERT_EQ(run.status, 0) << run.error;
  const auto out = linesOf(run.output);
  ASSERT_EQ(out.size(), 2u) << run.output;
  const std::string& inserted = out[0];
  for (const char* word : {"send", "team", "meet", "friday", "afternoon"}) {
    EXPECT_TRUE(holdsWord(inserted, word)) << word << " in: " << inserted;
  }
  // The tree search's reading, which stands when the full search's comes late, hears "report"
  // as "very part".
  if (keepsRealTime) {
    EXPECT_TRUE(holdsWord(inserted, "report")) << inserted;
    for (const char* word : {"monday", "no", "wait"}) {
      EXPECT_FALSE(holdsWord(inserted, word)) << word << " in: " << inserted;
    }
  }

  // The report: the twelve keys; the live reading still holds the correction, the final text is
  // what went out.
  const Json report = JsonFields::parse(out[1]);
  std::vector<std::string> keys;
  for (const auto& [key, value] : report.items()) keys.push_back(key);
  std::vector<std::string> expected = {
      "language", "live",     "secondPass", "merged",           "final",   "sentences",
      "llmUsed",  "finishMs", "flushMs",    "secondPassWaitMs", "indicMs", "llmMs"};
  std::sort(expected.begin(), expected.end());
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(report["language"], "english");
  // Where the pipeline falls behind the file the deadline inserts the live reading, uncleaned.
  if (keepsRealTime) {
    EXPECT_EQ(report["final"], inserted);
  }
  // What the cleanup took out was heard live. Whether "wait no" is read as those words depends on
  // which readings came within their time budgets (the second hearing, the full search), which
  // a machine that runs slower than the file plays does not meet.
  EXPECT_TRUE(holdsWord(report["live"].get<std::string>(), "monday")) << report["live"];
  if (keepsRealTime) {
    EXPECT_TRUE(holdsWord(report["live"].get<std::string>(), "wait")) << report["live"];
  }

  // One record in the history, the user's alone.
  const Json records = history();
  ASSERT_TRUE(records.is_array());
  ASSERT_EQ(records.size(), 1u);
  const Json& record = records[0];
  EXPECT_EQ(record["status"], "inserted");
  EXPECT_EQ(record["method"], "accessibility");
  if (keepsRealTime) {
    EXPECT_EQ(record["cleaned"], true);
  }
  EXPECT_EQ(record["language"], "english");
  EXPECT_EQ(record["cleanText"], inserted);
  EXPECT_TRUE(holdsWord(record["rawText"].get<std::string>(), "monday")) << record["rawText"];
  ASSERT_TRUE(record["timings"].contains("keyUpToInserted")) << record["timings"];
  EXPECT_GT(record["timings"]["keyUpToInserted"].get<double>(), 0.0);
  EXPECT_EQ(permissionsOf(dataFolder() / "history.json"), 0600u);

  // The live words came while the file played, before the settled text replaced them.
  const auto err = linesOf(run.error);
  const auto heard = std::find(err.begin(), err.end(), "heard: " + inserted);
  ASSERT_NE(heard, err.end()) << run.error;
  EXPECT_GT(std::count_if(err.begin(), heard,
                          [](const std::string& line) { return line.starts_with("live: "); }),
            1)
      << run.error;
}

TEST_F(NelvaHost, TextThatStandardOutputRefusesGoesToTheClipboardFile) {
  const ProgramRun run = nelva({"dictate", spokenFile().string()}, fs::path("/dev/full"));
  SKIP_WHEN_THE_DEADLINE_CAME_BEFORE_ANY_WORD(run);
  EXPECT_EQ(run.status, 1) << run.error;
  EXPECT_NE(run.error.find("it is in the clipboard file"), std::string::npos) << run.error;
  EXPECT_NE(run.error.find("no desktop clipboard found"), std::string::npos) << run.error;
  const std::string clipboard = readFile(dataFolder() / "clipboard.txt");
  EXPECT_TRUE(holdsWord(clipboard, "friday")) << clipboard;
  // The cleaned text, not the raw one (in every build it must be the history's cleaned text).
  if (keepsRealTime) {
    EXPECT_FALSE(holdsWord(clipboard, "monday")) << clipboard;
  }
  EXPECT_EQ(permissionsOf(dataFolder() / "clipboard.txt"), 0600u);
  const Json records = history();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["status"], "copied");
  EXPECT_FALSE(records[0].contains("method"));
  EXPECT_EQ(records[0]["cleanText"], clipboard);
}

// Under Wayland the text goes to wl-copy on its standard input, never on its command line, and
// no clipboard file is written.
TEST_F(NelvaHost, TextThatStandardOutputRefusesGoesToTheDesktopClipboard) {
  const fs::path bin = home_.path() / "bin";
  const fs::path received = home_.path() / "wl-copy.input";
  const fs::path arguments = home_.path() / "wl-copy.arguments";
  fs::create_directories(bin);
  writeFile(bin / "wl-copy", "#!/bin/sh\nprintf '%s' \"$*\" > '" + arguments.string() +
                                 "'\ncat > '" + received.string() + "'\n");
  fs::permissions(bin / "wl-copy", fs::perms::owner_all);
  const ProgramRun run =
      nelva({"dictate", spokenFile().string()}, fs::path("/dev/full"),
            {{"WAYLAND_DISPLAY", "wayland-test"},
             {"PATH", bin.string() + ":" + environmentValue("PATH").value_or("/usr/bin:/bin")}});
  SKIP_WHEN_THE_DEADLINE_CAME_BEFORE_ANY_WORD(run);
  EXPECT_EQ(run.status, 1) << run.error;
  ASSERT_TRUE(fs::exists(received)) << run.error;
  const std::string copied = readFile(received);
  EXPECT_TRUE(holdsWord(copied, "friday")) << copied;
  EXPECT_EQ(readFile(arguments), "");
  EXPECT_NE(run.error.find("copied to the desktop clipboard (wl-copy)"), std::string::npos)
      << run.error;
  EXPECT_NE(run.error.find("it is in the desktop clipboard"), std::string::npos) << run.error;
  EXPECT_FALSE(fs::exists(dataFolder() / "clipboard.txt"));
  const Json records = history();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["status"], "copied");
  EXPECT_EQ(records[0]["cleanText"], copied);
}

// With XDG_DATA_HOME set the history and the clipboard file go below it, and nothing below HOME.
TEST_F(NelvaHost, TheDataGoesBelowXdgDataHome) {
  const fs::path data = home_.path() / "elsewhere";
  const ProgramRun run = nelva({"dictate", spokenFile().string()}, fs::path("/dev/full"),
                               {{"XDG_DATA_HOME", data.string()}});
  SKIP_WHEN_THE_DEADLINE_CAME_BEFORE_ANY_WORD(run);
  EXPECT_EQ(run.status, 1) << run.error;
  const Json records = JsonFields::parse(readFile(data / "Nelva" / "history.json"));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["cleanText"], readFile(data / "Nelva" / "clipboard.txt"));
  EXPECT_FALSE(fs::exists(home_.path() / ".local"));
}

TEST_F(NelvaHost, RefusesACommandLineOrFileItCannotUseWithOneLine) {
  const fs::path text = home_.path() / "notes.wav";
  writeFile(text, "not a sound\n");
  const fs::path folder = home_.path() / "recordings.wav";
  fs::create_directories(folder);
  const std::string spoken = spokenFile().string();
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string named;  // what the message must name
  };
  const std::vector<Case> cases = {
      {"missing file", {"dictate", (home_.path() / "absent.wav").string()}, "no such file"},
      {"a folder", {"dictate", folder.string()}, "recordings.wav is a folder"},
      {"not a sound file", {"dictate", text.string()}, "notes.wav"},
      {"a file and the microphone", {"dictate", spoken, "--mic"}, "not both"},
      {"a device without the microphone", {"dictate", spoken, "--device", "desk"}, "--mic"},
      {"no seconds", {"dictate", "--mic", "--seconds", "0"}, "\"0\" for --seconds"},
      {"unknown option", {"dictate", spoken, "--fast"}, "--fast"},
      {"unknown language", {"dictate", spoken, "--language", "french"}, "french"},
      {"level without value", {"dictate", spoken, "--level"}, "--level"},
      {"unknown level", {"dictate", "--level", "loud", spoken}, "loud"},
      {"two files", {"dictate", spoken, spoken}, "more than one file"},
      {"no file", {"dictate", "--report"}, "no sound file"},
      {"unknown command", {"transcribe", spoken}, "transcribe"},
      {"no command", {}, "no command"},
      {"help for no such command", {"help", "transcribe"}, "transcribe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramRun run = nelva(c.arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.output, "");
    const auto lines = linesOf(run.error);
    ASSERT_EQ(lines.size(), 1u) << run.error;
    EXPECT_NE(lines[0].find(c.named), std::string::npos) << lines[0];
    // A command line that cannot run points to the help; a file is named for what it is.
    if (c.arguments.size() != 2 || c.arguments[0] != "dictate") {
      EXPECT_TRUE(lines[0].ends_with("; see nelva --help")) << lines[0];
    }
    EXPECT_FALSE(fs::exists(dataFolder()));
  }
}

TEST_F(NelvaHost, ASilentFileInsertsNothing) {
  // Two seconds of nothing, as 48 kHz stereo FLAC: converted like any microphone.
  const fs::path silent = home_.path() / "silence.flac";
  writeSound(silent, std::vector<float>(2 * 48000 * 2, 0.0f), 48000, 2,
             SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  const ProgramRun run = nelva({"dictate", silent.string(), "--report"});
  EXPECT_EQ(run.status, 1) << run.error;
  EXPECT_EQ(run.output, "");
  EXPECT_NE(run.error.find("Didn't catch that."), std::string::npos) << run.error;
  EXPECT_FALSE(fs::exists(dataFolder() / "history.json"));
}

// Bangla asked for, or auto on a first dictation (Bangla then), without the Bangla model: one
// line that names the model and says how to dictate English instead.
TEST_F(NelvaHost, BanglaWithoutItsModelsEndsWithTheMissingModel) {
  for (const char* language : {"bangla", "auto"}) {
    SCOPED_TRACE(language);
    const ProgramRun run = nelva({"dictate", spokenFile().string(), "--language", language});
    EXPECT_EQ(run.status, 1) << run.error;
    EXPECT_EQ(run.output, "");
    EXPECT_NE(run.error.find("nelva: the Bangla speech model zipformer-bn is missing (looked for "
                             "in " +
                             (home_.path() / "no-models").string() +
                             "; nelva models says where it comes from); --language english "
                             "dictates English\n"),
              std::string::npos)
        << run.error;
    // That line says it all: no second line about a model that is not ready.
    EXPECT_EQ(run.error.find("not ready"), std::string::npos) << run.error;
    EXPECT_FALSE(fs::exists(dataFolder() / "history.json"));
  }
}

// A file only ffmpeg reads (AAC in an .m4a, as phones and call recorders write) is dictated as a
// meeting's files are imported.
TEST_F(NelvaHost, DictatesAFileThatOnlyTheConverterReads) {
  const fs::path m4a = home_.path() / "dictation.m4a";
  const ProgramRun convert = runProgram(
      "/usr/bin/ffmpeg",
      {"-nostdin", "-loglevel", "error", "-i", spokenFile().string(), "-c:a", "aac", m4a.string()},
      {}, runTimeout);
  ASSERT_EQ(convert.status, 0) << convert.error;
  const ProgramRun run = nelva({"dictate", m4a.string()});
  SKIP_WHEN_THE_DEADLINE_CAME_BEFORE_ANY_WORD(run);
  ASSERT_EQ(run.status, 0) << run.error;
  // The live reading the deadline inserts may stop short of any word.
  if (keepsRealTime) {
    for (const char* word : {"report", "team"})
      EXPECT_TRUE(holdsWord(run.output, word)) << run.output;
  }
}

// Speech nearer a recording than clean flite: another voice, pink noise 20 dB below it, the key
// released a quarter of a second after the last word. The text that goes in is the engine's final
// reading (the finish beat the deadline), it hears about as well as pocketsphinx alone on the same
// samples, and the mean it learnt is in the data folder for the next process.
TEST_F(NelvaHost, DictatesNoisySpeechAboutAsWellAsTheRawDecoderAndInsertsTheFinalReading) {
  TemporaryFolder sounds;
  DegradedSpeechMaker maker(sounds.path());
  const SpokenText spoken{.text =
                              "please send the quarterly report to the whole team before the "
                              "meeting tomorrow morning",
                          .voice = {"cmu_us_rms", 1.0}};
  const fs::path file = maker.make(spoken, Degradation::noise20, "noisy");

  const std::vector<float> samples = readSpeechFile(file);
  double raw = 1.0;
  std::string rawText;
  for (const RawPocketsphinx::Options& options : RawPocketsphinx::candidates()) {
    // A dictation is read as it comes: it cannot wait to normalise the whole file by its mean.
    if (options.wholeUtterance) continue;
    RawPocketsphinx decoder(options);
    const std::string text = decoder.decode(samples);
    if (wordErrorRate(spoken.text, text) < raw) {
      raw = wordErrorRate(spoken.text, text);
      rawText = text;
    }
  }

  const ProgramRun run = nelva({"dictate", file.string(), "--language", "english", "--report"});
  SKIP_WHEN_THE_DEADLINE_CAME_BEFORE_ANY_WORD(run);
  ASSERT_EQ(run.status, 0) << run.error;
  const auto out = linesOf(run.output);
  ASSERT_EQ(out.size(), 2u) << run.output;
  const Json report = JsonFields::parse(out[1]);
  const std::string final = report["final"].get<std::string>();
  if (keepsRealTime) {
    EXPECT_EQ(out[0], final) << "the deadline inserted the live text";
  }
  // One sentence is too few words for a ratio (the comparison tool checks that over whole sets):
  // the bound allows two words more than the raw decoder got wrong.
  const double bound = raw + 2.0 / static_cast<double>(normalizedWords(spoken.text).size());
  EXPECT_LE(wordErrorRate(spoken.text, final), bound)
      << "final reading: " << final << "\nraw decoder: " << rawText;
  EXPECT_TRUE(fs::is_regular_file(dataFolder() / "Speech/CepstralMeans/en-us/microphone.json"));
}

}  // namespace
}  // namespace nelva::testing
