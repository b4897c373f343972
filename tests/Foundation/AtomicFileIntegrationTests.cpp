// The atomic writer killed at random moments: a writer process saves one file over and over and
// is killed with SIGKILL; after each kill the file is one whole version (or not there yet), and
// the next save, here, leaves no temporary file behind, whatever the kill left.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "NelvaCore/Foundation/AtomicFile.hpp"
#include "NelvaCore/Platform/ChildProcess.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Whether the text is one whole version of the writer: "<size>\n" and that many of one letter.
bool isWholeVersion(const std::string& text) {
  const std::size_t newline = text.find('\n');
  if (newline == std::string::npos || newline == 0) return false;
  std::size_t size = 0;
  for (std::size_t i = 0; i < newline; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    size = size * 10 + static_cast<std::size_t>(text[i] - '0');
  }
  const std::string body = text.substr(newline + 1);
  return body.size() == size &&
         body.find_first_not_of(body.empty() ? 'a' : body[0]) == std::string::npos;
}

std::size_t temporariesOf(const fs::path& folder, const std::string& name) {
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().rfind("." + name + ".", 0) == 0) ++count;
  }
  return count;
}

TEST(AtomicFileKills, WritersKilledAtRandomMomentsLeaveWholeFilesAndNoTemporaries) {
  nelva::testing::TemporaryFolder temp;
  const fs::path file = temp.path() / "meeting.json";
  const fs::path writer = nelva::testing::buildBinPath("nelva-atomic-writer-loop");
  std::mt19937 random(20240611);
  std::uniform_int_distribution<int> delayMicroseconds(0, 15000);

  constexpr int kills = 200;
  int leftBehind = 0;
  for (int kill = 0; kill < kills; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    {
      ChildProcess child({.executable = writer, .arguments = {file.string()}});
      char ready[6];
      ASSERT_EQ(child.readOutput(ready, sizeof ready), 6);
      // The moment of the kill is the point of the test, not a wait for something to happen.
      std::this_thread::sleep_for(std::chrono::microseconds(delayMicroseconds(random)));
      child.kill();
      ASSERT_EQ(child.waitForExit(10s), (ChildExit{true, SIGKILL}));
    }
    if (fs::exists(file)) {
      ASSERT_TRUE(isWholeVersion(nelva::testing::readFile(file))) << "a torn file";
    }
    leftBehind += temporariesOf(temp.path(), "meeting.json") > 0;
    writeFileAtomically(file, "0\n");
    ASSERT_EQ(temporariesOf(temp.path(), "meeting.json"), 0u) << "a save left temporaries behind";
  }
  // Seen only as a sign that the kills did land between creating a temporary and its rename.
  RecordProperty("kills_that_left_a_temporary", leftBehind);
}

}  // namespace
}  // namespace nelva
