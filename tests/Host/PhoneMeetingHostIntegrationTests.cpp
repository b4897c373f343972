// A meeting recorded on the phone and uploaded to the serving host, both ends built hosts run
// as child processes over loopback: `nelva phone upload LINK ME.wav THEM.wav` cuts the two
// tracks into chunks, offers them, sends the files and commits; `nelva phone serve` stores the
// meeting in its library, finishes it (pocketsphinx on flite's speech) and answers the phone with
// the finished record. The system bus points nowhere, so the phone takes the link's address.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "NelvaCore/Foundation/Json.hpp"
#include "NelvaCore/Meetings/Records/MeetingLibrary.hpp"
#include "tests/Host/HostTesting.hpp"
#include "tests/Support/SynthesizedSpeech.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class PhoneMeetingUpload : public ::testing::Test {
 protected:
  std::map<std::string, std::optional<std::string>> environment(const fs::path& home) const {
    return {{"HOME", home.string()},
            {"XDG_DATA_HOME", std::nullopt},
            {"NELVA_MODELS_DIR", (home / "no-models").string()},
            {"NELVA_OLLAMA_URL", "http://127.0.0.1:1"},
            {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (home / "no-bus").string()},
            {"NELVA_DEBUG", std::nullopt}};
  }
  fs::path libraryRoot() const {
    const ScopedEnvironment home("HOME", mac_.path().string());
    const ScopedEnvironment data("XDG_DATA_HOME", std::nullopt);
    return MeetingLibrary::defaultRoot();
  }

  TemporaryFolder mac_;
  TemporaryFolder phone_;
};

TEST_F(PhoneMeetingUpload, AnUploadedMeetingIsFinishedInTheServingLibrary) {
  // The two sides take turns: each track is silent while the other speaks.
  const std::vector<float> me = synthesizeSpeech("Let us ship the release on Friday.");
  const std::vector<float> them = synthesizeSpeech("That sounds good, I will tell the team today.");
  std::vector<float> meTrack = me;
  meTrack.resize(me.size() + 8000 + them.size(), 0.0f);
  std::vector<float> themTrack(me.size() + 8000, 0.0f);
  themTrack.insert(themTrack.end(), them.begin(), them.end());
  const fs::path meFile = phone_.path() / "me.wav";
  const fs::path themFile = phone_.path() / "them.wav";
  writeWave(meFile, meTrack);
  writeWave(themFile, themTrack);

  PipedProcess server(buildBinPath("nelva"), {"phone", "serve", "--address", "127.0.0.1"},
                      environment(mac_.path()));
  std::string link;
  while (auto byte = server.readExactly(1, 60s)) {
    if (*byte == "\n") break;
    link += *byte;
  }
  ASSERT_TRUE(link.starts_with("nelva-pair://v1?")) << link;

  const ProgramRun upload = runProgram(
      buildBinPath("nelva"), {"phone", "upload", link, meFile.string(), themFile.string()},
      environment(phone_.path()), 5min);
  ASSERT_EQ(upload.status, 0) << upload.error;
  // What it sends is shown file by file.
  EXPECT_NE(upload.error.find("sending 2 chunk files of meeting "), std::string::npos)
      << upload.error;
  EXPECT_NE(upload.error.find("sent 2 of 2 ("), std::string::npos) << upload.error;
  EXPECT_NE(upload.output.find("friday"), std::string::npos) << upload.output;
  EXPECT_NE(upload.output.find("sounds"), std::string::npos) << upload.output;

  server.closeInput();
  EXPECT_EQ(server.wait(60s), 0);

  // The meeting is the serving side's now, finished, with both tracks and the phone's name.
  std::vector<fs::path> folders;
  for (const auto& entry : fs::directory_iterator(libraryRoot())) folders.push_back(entry.path());
  ASSERT_EQ(folders.size(), 1u);
  const Json meeting = JsonFields::parse(readFile(folders[0] / "meeting.json"));
  EXPECT_EQ(meeting.at("status"), "ready");
  EXPECT_TRUE(meeting.at("device").get<std::string>().starts_with("nelva phone on"));
  EXPECT_FALSE(meeting.at("lines").empty());
  EXPECT_TRUE(fs::exists(folders[0] / "audio/0000-me.caf"));
  EXPECT_TRUE(fs::exists(folders[0] / "audio/0000-them.caf"));
  EXPECT_NE(upload.output.find("meeting: " + folders[0].filename().string()), std::string::npos);
}

}  // namespace
}  // namespace nelva::testing
