// `nelva dictate --mic` and `nelva devices` against a PulseAudio server of the test's own, whose
// pipe sources play what the test writes: an English dictation that flite speaks, recorded from
// the default microphone until the time limit or SIGINT, or from a named one until standard input
// ends, then recognised, inserted on standard output and saved in the history, as a file
// dictation is.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "NelvaCore/Foundation/Json.hpp"
#include "tests/Host/HostTesting.hpp"
#include "tests/Support/PrivatePulseServer.hpp"
#include "tests/Support/ProcessScan.hpp"
#include "tests/Support/ProgramInput.hpp"
#include "tests/Support/SynthesizedSpeech.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr AudioFormat mono16{.sampleRate = 16000, .channelCount = 1};
constexpr AudioFormat stereo48{.sampleRate = 48000, .channelCount = 2};
constexpr double maxWordErrorRate = 0.35;
const std::string spokenText = "Please send the report to the team before the meeting tomorrow.";

// The speech at the microphone's own format: 16 kHz mono repeated to every channel and frame.
std::vector<float> atFormat(const std::vector<float>& mono, AudioFormat format) {
  const auto factor = static_cast<std::size_t>(format.sampleRate / 16000);
  std::vector<float> out;
  out.reserve(mono.size() * factor * format.channelCount);
  for (float sample : mono) {
    for (std::size_t i = 0; i < factor * format.channelCount; ++i) out.push_back(sample);
  }
  return out;
}

class MicrophoneDictation : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PrivatePulseServer::available()) GTEST_SKIP() << PrivatePulseServer::missing;
    server_ = std::make_unique<PrivatePulseServer>(
        std::vector<PrivatePulseServer::Microphone>{{"desk", mono16}, {"headset", stereo48}});
    ASSERT_TRUE(server_->ready()) << server_->log();
  }
  void TearDown() override {
    stopFeeding_ = true;
    if (feeder_.joinable()) feeder_.join();
  }

  // Once nelva records: half a second of silence, the speech and a second of silence, in real
  // time. Nothing is written before a client records (the pipe source reads nothing then, and a
  // full pipe would hold the writer), nor after. With `input` (a FIFO that is nelva's standard
  // input) the feeder holds it open for writing until the speech has gone out; with `interrupt`
  // it then sends nelva SIGINT, as Ctrl-C does.
  void speakWhenRecording(const std::string& microphone, AudioFormat format,
                          std::optional<fs::path> input = std::nullopt, bool interrupt = false) {
    feeder_ = std::thread([this, microphone, format, input, interrupt] {
      int writer = -1;
      if (input) writer = ::open(input->c_str(), O_WRONLY | O_CLOEXEC);
      const auto deadline = std::chrono::steady_clock::now() + 90s;
      while (!stopFeeding_ && server_->recordingStreams() < 1 &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
      }
      if (!stopFeeding_ && std::chrono::steady_clock::now() < deadline) {
        const std::size_t tenth = std::size_t(format.sampleRate / 10) * format.channelCount;
        std::vector<float> speech(tenth * 5, 0.0f);
        const auto voice = atFormat(synthesizeSpeech(spokenText), format);
        speech.insert(speech.end(), voice.begin(), voice.end());
        speech.insert(speech.end(), tenth * 10, 0.0f);
        server_->feedPaced(microphone, speech, std::size_t(format.sampleRate / 50), 1.0);
      }
      if (writer >= 0) ::close(writer);
      if (interrupt) {
        for (long child : childProcesses()) {
          std::error_code error;
          const fs::path program =
              fs::read_symlink("/proc/" + std::to_string(child) + "/exe", error);
          if (!error && program.filename() == "nelva") ::kill(pid_t(child), SIGINT);
        }
      }
    });
  }

  ProgramRun nelva(const std::vector<std::string>& arguments,
                   const std::optional<fs::path>& standardInput = std::nullopt) {
    return runProgramWithInput(buildBinPath("nelva"), arguments,
                               {{"HOME", home_.path().string()},
                                {"NELVA_MODELS_DIR", (home_.path() / "no-models").string()},
                                {"PULSE_SERVER", server_->address()},
                                {"NELVA_DEBUG", std::nullopt}},
                               2min, std::nullopt, standardInput);
  }

  void expectDictated(const ProgramRun& run) {
    ASSERT_EQ(run.status, 0) << run.error;
    const std::string text = run.output.substr(0, run.output.find('\n'));
    EXPECT_LT(wordErrorRate(spokenText, text), maxWordErrorRate) << text;
    const Json records =
        JsonFields::parse(readFile(home_.path() / ".local/share/Nelva/history.json"));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["status"], "inserted");
    EXPECT_EQ(records[0]["cleanText"], text);
    EXPECT_GT(records[0]["timings"]["keyDownToFirstBuffer"].get<double>(), 0.0);
  }

  TemporaryFolder home_;
  std::unique_ptr<PrivatePulseServer> server_;
  std::atomic<bool> stopFeeding_{false};
  std::thread feeder_;
};

TEST_F(MicrophoneDictation, TheDefaultMicrophoneIsHeldOpenUntilTheTimeLimit) {
  speakWhenRecording("desk", mono16);
  const auto started = std::chrono::steady_clock::now();
  const ProgramRun run = nelva({"dictate", "--mic", "--seconds", "9"});
  SKIP_WHEN_THE_DEADLINE_CAME_BEFORE_ANY_WORD(run);
  expectDictated(run);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 9s);
  EXPECT_NE(run.error.find("recording from System default (desk)"), std::string::npos) << run.error;
}

// A named microphone at 48 kHz stereo, released when standard input (a FIFO the test holds open
// while it speaks) ends.
TEST_F(MicrophoneDictation, ANamedMicrophoneIsReleasedAtTheEndOfStandardInput) {
  const fs::path input = home_.path() / "input.fifo";
  ASSERT_EQ(::mkfifo(input.c_str(), 0600), 0);
  speakWhenRecording("headset", stereo48, input);
  const ProgramRun run = nelva({"dictate", "--mic", "--device", "headset"}, input);
  SKIP_WHEN_THE_DEADLINE_CAME_BEFORE_ANY_WORD(run);
  expectDictated(run);
  EXPECT_NE(run.error.find("recording from headset"), std::string::npos) << run.error;
}

// Ctrl-C ends the recording, not the program: the dictation is finished and inserted. The time
// limit is far off and standard input (not a terminal, with a limit) is not watched.
TEST_F(MicrophoneDictation, SigintReleasesTheMicrophone) {
  speakWhenRecording("desk", mono16, std::nullopt, /*interrupt=*/true);
  const auto started = std::chrono::steady_clock::now();
  const ProgramRun run = nelva({"dictate", "--mic", "--seconds", "100"});
  SKIP_WHEN_THE_DEADLINE_CAME_BEFORE_ANY_WORD(run);
  expectDictated(run);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 80s);
}

TEST_F(MicrophoneDictation, DevicesListsTheMicrophonesAsThePickerShowsThem) {
  const ProgramRun run = nelva({"devices"});
  EXPECT_EQ(run.status, 0) << run.error;
  EXPECT_EQ(run.output, "default\tSystem default (desk)\ndesk\tdesk\nheadset\theadset\n");
  EXPECT_FALSE(fs::exists(home_.path() / ".local/share/Nelva"));
}

}  // namespace
}  // namespace nelva::testing
