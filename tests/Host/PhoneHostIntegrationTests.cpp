// The two phone commands of the host run as child processes over loopback: `nelva phone serve`
// prints a pairing link, `nelva phone dictate - FILE` reads it from standard input (the link
// holds the key, and a command line is visible to every user), pairs and streams an English
// sample that flite speaks through the serving host's pipeline (pocketsphinx), and gets the text
// back with its timing report; the pairing is then permanent. Neither reaches an Avahi daemon:
// the system bus points nowhere, so the phone falls back to the link's address.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "NelvaCore/Foundation/Json.hpp"
#include "tests/Support/ProgramInput.hpp"
#include "tests/Support/SynthesizedSpeech.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr double maxWordErrorRate = 0.35;

class PhoneCommands : public ::testing::Test {
 protected:
  std::map<std::string, std::optional<std::string>> environment() const {
    return {{"HOME", home_.path().string()},
            {"NELVA_MODELS_DIR", (home_.path() / "no-models").string()},
            {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (home_.path() / "no-bus").string()},
            {"NELVA_DEBUG", std::nullopt}};
  }

  // Starts the serving host and returns its first line of output, the pairing link.
  std::string serve() {
    server_ = std::make_unique<PipedProcess>(
        buildBinPath("nelva"), std::vector<std::string>{"phone", "serve", "--address", "127.0.0.1"},
        environment());
    std::string line;
    while (auto byte = server_->readExactly(1, 60s)) {
      if (*byte == "\n") return line;
      line += *byte;
    }
    return line;
  }

  ProgramRun phone(const std::vector<std::string>& arguments,
                   const std::optional<fs::path>& standardInput = std::nullopt,
                   std::map<std::string, std::optional<std::string>> extra = {}) {
    std::vector<std::string> all{"phone", "dictate"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    auto variables = environment();
    variables.merge(extra);
    return runProgramWithInput(buildBinPath("nelva"), all, variables, 2min, std::nullopt,
                               standardInput);
  }

  fs::path spoken(const std::string& text) {
    const fs::path path = home_.path() / "talk.wav";
    std::vector<float> samples = synthesizeSpeech(text);
    samples.insert(samples.end(), 16000 * 8 / 10, 0.0f);
    SF_INFO info{.frames = 0,
                 .samplerate = 16000,
                 .channels = 1,
                 .format = SF_FORMAT_WAV | SF_FORMAT_PCM_16};
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
    if (file) {
      sf_writef_float(file, samples.data(), sf_count_t(samples.size()));
      sf_close(file);
    }
    return path;
  }

  TemporaryFolder home_;
  std::unique_ptr<PipedProcess> server_;
};

TEST_F(PhoneCommands, APhoneDictationComesBackThroughTheServingHost) {
  const std::string spokenText = "Please send the report to the team before the meeting tomorrow.";
  const fs::path sample = spoken(spokenText);
  const std::string link = serve();
  ASSERT_TRUE(link.starts_with("nelva-pair://v1?")) << link;
  EXPECT_NE(link.find("host=127.0.0.1"), std::string::npos) << link;

  const fs::path linkFile = home_.path() / "link.txt";
  writeFile(linkFile, link + "\n");
  const ProgramRun run = phone({"-", sample.string(), "--report"}, linkFile);
  ASSERT_EQ(run.status, 0) << run.error;
  const auto lines = [&] {
    std::vector<std::string> found;
    std::size_t at = 0;
    while (at < run.output.size()) {
      const std::size_t end = run.output.find('\n', at);
      found.push_back(run.output.substr(at, end - at));
      if (end == std::string::npos) break;
      at = end + 1;
    }
    return found;
  }();
  ASSERT_EQ(lines.size(), 2u) << run.output;
  EXPECT_LT(wordErrorRate(spokenText, lines[0]), maxWordErrorRate) << lines[0];
  const Json timing = JsonFields::parse(lines[1]);
  EXPECT_EQ(timing["tls"], "TLS 1.2, suite 0xccac");
  EXPECT_GT(timing["partials"].get<int>(), 0);
  EXPECT_GT(timing["bytesSent"].get<std::int64_t>(), 2 * 16000);  // over two seconds of PCM
  EXPECT_TRUE(timing.contains("firstPartialMs")) << lines[1];
  EXPECT_NE(run.error.find("(stored address)"), std::string::npos) << run.error;

  server_->closeInput();
  EXPECT_EQ(server_->wait(60s), 0);
  // Connecting made the pending pairing permanent and named the phone.
  const Json pairings =
      JsonFields::parse(readFile(home_.path() / ".local/share/Nelva/LAN/pairings.json"));
  ASSERT_EQ(pairings.size(), 1u);
  EXPECT_FALSE(pairings[0].contains("expires")) << pairings.dump();
  EXPECT_TRUE(pairings[0].value("deviceName", "").starts_with("nelva phone on")) << pairings.dump();
}

// A link whose key is not the server's (a stale pairing, a copying slip) is refused in words the
// user can act on, not as the TLS layer's alert.
TEST_F(PhoneCommands, AWrongPairingKeySaysThatTheKeyDoesNotMatchAndHowToPairAgain) {
  const fs::path sample = spoken("Please send the report.");
  std::string link = serve();
  const std::size_t key = link.find("key=");
  ASSERT_NE(key, std::string::npos) << link;
  char& first = link[key + 4];
  first = first == 'A' ? 'B' : 'A';
  const fs::path linkFile = home_.path() / "link.txt";
  writeFile(linkFile, link + "\n");
  const ProgramRun run = phone({"--link-file", linkFile.string(), sample.string()});
  EXPECT_EQ(run.status, 1) << run.error;
  EXPECT_EQ(run.output, "");
  EXPECT_NE(run.error.find("the pairing key does not match the server's: pair this phone again "
                           "with the link that nelva phone serve prints"),
            std::string::npos)
      << run.error;
  EXPECT_EQ(run.error.find("bad record mac"), std::string::npos) << run.error;
  EXPECT_EQ(run.error.find("failed("), std::string::npos) << run.error;
  server_->closeInput();
  EXPECT_EQ(server_->wait(60s), 0);
}

TEST_F(PhoneCommands, ALinkOrFileThatCannotBeUsedIsBadInput) {
  const fs::path sample = spoken("Hello.");
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
  };
  const std::string unknownMac =
      "nelva-pair://v1?mac=M&device=D&key=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  for (const Case& c : {Case{"not a link", {"https://example.com", sample.string()}},
                        Case{"no such file", {unknownMac, (home_.path() / "none.wav").string()}},
                        Case{"one argument", {unknownMac}}}) {
    SCOPED_TRACE(c.what);
    const ProgramRun run = phone(c.arguments);
    EXPECT_EQ(run.status, 2) << run.error;
    EXPECT_TRUE(run.output.empty()) << run.output;
  }
  // A link without an address for a computer nobody advertises: nothing to connect to.
  const ProgramRun run = phone({unknownMac, sample.string()});
  EXPECT_EQ(run.status, 1) << run.error;
  EXPECT_NE(run.error.find("cannot find"), std::string::npos) << run.error;
}

// The link from standard input, a file or a variable is read (the phone then looks for that
// link's computer: status 1, not 2), and a source without a link is named.
TEST_F(PhoneCommands, TheLinkComesFromStandardInputAFileOrAVariable) {
  const fs::path sample = spoken("Hello.");
  const std::string unknownMac =
      "nelva-pair://v1?mac=M&device=D&key=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  const fs::path linkFile = home_.path() / "link.txt";
  writeFile(linkFile, "  " + unknownMac + "\r\n");
  const fs::path emptyFile = home_.path() / "empty.txt";
  writeFile(emptyFile, "\n");
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::optional<fs::path> input;
    int status;
    std::string named;  // what standard error must say
  };
  const std::vector<Case> cases = {
      {"standard input", {"-", sample.string()}, linkFile, 1, "cannot find"},
      {"a file",
       {"--link-file", linkFile.string(), sample.string()},
       std::nullopt,
       1,
       "cannot find"},
      {"a variable", {sample.string(), "--link-env", "PAIRING"}, std::nullopt, 1, "cannot find"},
      {"empty standard input",
       {"-", sample.string()},
       std::nullopt,
       2,
       "no pairing link in standard input"},
      {"an empty file",
       {"--link-file", emptyFile.string(), sample.string()},
       std::nullopt,
       2,
       "no pairing link in the link file"},
      {"a folder as the file",
       {"--link-file", home_.path().string(), sample.string()},
       std::nullopt,
       2,
       "not a regular file"},
      {"an unset variable",
       {"--link-env", "NO_SUCH_LINK", sample.string()},
       std::nullopt,
       2,
       "NO_SUCH_LINK is not set"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ProgramRun run = phone(c.arguments, c.input, {{"PAIRING", unknownMac}});
    EXPECT_EQ(run.status, c.status) << run.error;
    EXPECT_NE(run.error.find(c.named), std::string::npos) << run.error;
    // The key is never echoed back.
    EXPECT_EQ(run.error.find("AAAAAAAAAAAAAAAA"), std::string::npos) << run.error;
  }
}

TEST_F(PhoneCommands, TheHelpSaysThatALinkArgumentIsVisibleToOthers) {
  const ProgramRun run = phone({"--help"});
  EXPECT_EQ(run.status, 0) << run.error;
  EXPECT_NE(run.output.find("visible to every user"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("--link-file"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("--link-env"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace nelva::testing
