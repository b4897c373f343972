// The host as a Linux user meets it first: help and the version on standard output with exit
// status 0, every command's own help, the folders it names following the XDG variables, and
// commands that only read (help, the version, the meetings, the microphones, a meeting looked
// up) creating nothing, not even when HOME does not exist.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/Support/TestSupport.hpp"

namespace nelva::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class NelvaCommandLine : public ::testing::Test {
 protected:
  ProgramRun nelva(const std::vector<std::string>& arguments,
                   std::map<std::string, std::optional<std::string>> extra = {}) {
    std::map<std::string, std::optional<std::string>> environment = {
        {"HOME", home_.path().string()},
        // No sound server: the microphones are looked for where none answers.
        {"PULSE_SERVER", "unix:" + (home_.path() / "no-pulse").string()},
        {"NELVA_DEBUG", std::nullopt}};
    for (auto& [name, value] : extra) environment[name] = value;
    return runProgram(buildBinPath("nelva"), arguments, environment, 1min);
  }

  // Every entry below HOME, for the "created nothing" checks.
  std::vector<fs::path> entries() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(home_.path())) {
      found.push_back(fs::relative(entry.path(), home_.path()));
    }
    return found;
  }

  TemporaryFolder home_;
};

TEST_F(NelvaCommandLine, HelpAndVersionGoToStandardOutputWithStatusZero) {
  struct Case {
    std::vector<std::string> arguments;
    std::string starts;  // how standard output begins
  };
  const std::vector<Case> cases = {
      {{"--help"}, "Usage: nelva COMMAND"},
      {{"-h"}, "Usage: nelva COMMAND"},
      {{"help"}, "Usage: nelva COMMAND"},
      {{"dictate", "--help"}, "Usage: nelva dictate "},
      {{"dictate", "--mic", "--fast", "-h"}, "Usage: nelva dictate "},
      {{"help", "dictate"}, "Usage: nelva dictate "},
      {{"devices", "--help"}, "Usage: nelva devices\n"},
      {{"meeting", "--help"}, "Usage: nelva meeting "},
      {{"meetings", "-h"}, "Usage: nelva meetings\n"},
      {{"phone", "serve", "--help"}, "Usage: nelva phone serve "},
      {{"help", "phone", "dictate"}, "Usage: nelva phone dictate "},
      {{"--version"}, "nelva 0."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.front() + " " + c.arguments.back());
    const ProgramRun run = nelva(c.arguments);
    EXPECT_EQ(run.status, 0) << run.error;
    EXPECT_EQ(run.error, "");
    EXPECT_TRUE(run.output.starts_with(c.starts)) << run.output;
    if (c.arguments.front() != "--version") {
      // Several lines: the commands or options, the exit statuses and where the data lives.
      EXPECT_GT(std::count(run.output.begin(), run.output.end(), '\n'), 10) << run.output;
      EXPECT_NE(run.output.find("Exit status:"), std::string::npos) << run.output;
      EXPECT_NE(run.output.find("Files:"), std::string::npos) << run.output;
    }
  }
  EXPECT_EQ(entries(), std::vector<fs::path>{});
}

// The overview names every command, so that a user finds each from it.
TEST_F(NelvaCommandLine, TheOverviewListsEveryCommand) {
  const ProgramRun run = nelva({"--help"});
  for (const char* command :
       {"dictate", "devices", "meeting", "meetings", "phone serve", "phone dictate", "help"}) {
    EXPECT_NE(run.output.find("\n  " + std::string(command) + " "), std::string::npos)
        << command << " in:\n"
        << run.output;
  }
}

TEST_F(NelvaCommandLine, TheHelpNamesTheFoldersAsTheEnvironmentMakesThem) {
  const ProgramRun defaults = nelva({"--help"});
  const std::string home = home_.path().string();
  EXPECT_NE(defaults.output.find("here " + home + "/.local/share/Nelva\n"), std::string::npos)
      << defaults.output;
  EXPECT_NE(defaults.output.find("here " + home + "/.config/Nelva\n"), std::string::npos)
      << defaults.output;
  EXPECT_NE(defaults.output.find("here " + home + "/.cache/Nelva\n"), std::string::npos)
      << defaults.output;

  const ProgramRun chosen = nelva({"--help"}, {{"XDG_DATA_HOME", "/srv/data"},
                                               {"XDG_CONFIG_HOME", "/srv/config"},
                                               {"XDG_CACHE_HOME", "relative/is/ignored"}});
  EXPECT_NE(chosen.output.find("here /srv/data/Nelva\n"), std::string::npos) << chosen.output;
  EXPECT_NE(chosen.output.find("here /srv/config/Nelva\n"), std::string::npos) << chosen.output;
  EXPECT_NE(chosen.output.find("here " + home + "/.cache/Nelva\n"), std::string::npos)
      << chosen.output;
}

// Listing and looking up only read: no library folder is made, not even below a HOME that does
// not exist, and a meeting that is not there is the same refusal (status 2) for every command.
TEST_F(NelvaCommandLine, ReadOnlyCommandsCreateNothing) {
  const std::string unknown = "6B29FC40-CA47-1067-B31D-00DD010662DA";
  const std::vector<std::vector<std::string>> lookups{
      {"meeting", "show", unknown},
      {"meeting", "export", unknown, "--export", "md", "--out", (home_.path() / "out").string()},
      {"meeting", "delete", unknown},
      {"meeting", "resume", unknown},
      {"meeting", "merge", unknown, "1B4E28BA-2FA1-11D2-883F-0016D3CCA427"},
      {"read", "--meeting", unknown, "--out", (home_.path() / "out.wav").string()}};
  const fs::path missingHome = home_.path() / "nobody";
  for (const std::map<std::string, std::optional<std::string>>& place :
       {std::map<std::string, std::optional<std::string>>{},
        {{"HOME", missingHome.string()}},
        {{"XDG_DATA_HOME", (home_.path() / "data").string()}}}) {
    const ProgramRun meetings = nelva({"meetings"}, place);
    EXPECT_EQ(meetings.status, 0) << meetings.error;
    EXPECT_EQ(meetings.output, "");
    for (const std::vector<std::string>& lookup : lookups) {
      SCOPED_TRACE(lookup[0] + " " + lookup[1]);
      const ProgramRun run = nelva(lookup, place);
      EXPECT_EQ(run.status, 2) << run.error;
      EXPECT_NE(run.error.find("no meeting " + unknown), std::string::npos) << run.error;
    }
    const ProgramRun devices = nelva({"devices"}, place);
    EXPECT_EQ(devices.status, 1) << devices.error;
    EXPECT_NE(devices.error.find("no microphone found"), std::string::npos) << devices.error;
    // libpulse may keep its own runtime link below ~/.config/pulse; nothing of nelva's is made.
    for (const fs::path& entry : entries()) {
      EXPECT_EQ(entry.string().find("Nelva"), std::string::npos) << entry;
      EXPECT_FALSE(entry == "nobody" || entry == "data" || entry == "out" || entry == "out.wav")
          << entry;
    }
  }
}

}  // namespace
}  // namespace nelva::testing
