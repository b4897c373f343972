// One dictation carried through the session with scripted engines and a sound file played as the
// microphone: what the listener hears and in which order, and what the session keeps (the
// history record, the clipboard file) for each way the text can end.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "NelvaCore/Dictation/DictationSession.hpp"
#include "NelvaCore/Foundation/Deadline.hpp"
#include "NelvaCore/Foundation/Json.hpp"
#include "tests/Support/ScriptedSpeechEngines.hpp"
#include "tests/Support/ScriptedTextModel.hpp"
#include "tests/Support/SyntheticAudio.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva {
namespace {

// Names a message by the number of its kind, so other content, such as a percentage, does not show
// in the recorded line.
std::string described(const MessageID& message) {
  return "message " + std::to_string(static_cast<int>(message.kind()));
}

// Every call as a line, in order; the field and the desktop clipboard take text as told.
class RecordingListener : public DictationListener {
 public:
  bool fieldTakesText = true;
  bool desktopTakesText = false;

  std::vector<std::string> calls;
  // Kept apart from calls, where each live text is only the line "live", so that the last text can
  // be checked without fixing how many came before it.
  std::vector<std::string> liveTexts;

  void startsWith(SpokenLanguage language) override {
    calls.push_back("startsWith " + std::string(toString(language)));
  }
  void pill(PillPhase) override { calls.push_back("pill"); }
  void hidePill() override { calls.push_back("hidePill"); }
  void live(const std::string& words) override {
    calls.push_back("live");
    liveTexts.push_back(words);
  }
  void chip(SpokenLanguage language) override {
    calls.push_back("chip " + std::string(toString(language)));
  }
  void settle(const std::string& text) override { calls.push_back("settle " + text); }
  void toast(const ToastKind&) override { calls.push_back("toast"); }
  void message(const MessageID& message) override { calls.push_back(described(message)); }
  void lockedOn() override { calls.push_back("lockedOn"); }
  void engineFailed(const NelvaError& error) override {
    calls.push_back(std::string("engineFailed ") + error.what());
  }
  bool insert(const std::string& text) override {
    calls.push_back("insert " + text);
    return fieldTakesText;
  }
  void rememberPasteFor(const std::string& app) override { calls.push_back("remember " + app); }
  bool copyToDesktopClipboard(const std::string& text) override {
    calls.push_back("desktop " + text);
    return desktopTakesText;
  }
  void copiedToFile(const std::filesystem::path& file) override {
    calls.push_back("copiedToFile " + file.filename().string());
  }
  void notCopied(const std::filesystem::path& file, const std::string&) override {
    calls.push_back("notCopied " + file.filename().string());
  }
  void historySaved(const std::filesystem::path& file) override {
    calls.push_back("historySaved " + file.filename().string());
  }
  void historyNotSaved(const std::filesystem::path& file, const std::string&) override {
    calls.push_back("historyNotSaved " + file.filename().string());
  }
};

class DictationSessionTest : public ::testing::Test {
 protected:
  // Two scripted words over a second of speech-like sound, played in real time.
  DictationSource source() {
    // 16000 samples a second for 1.0 second make the 16000 samples that the second test counts.
    const auto sound =
        testing::writeSpeechLikeSound(folder.path() / "spoken.wav", 16000, 1, 1.0, 7);
    // Kept in the fixture as well as in the source, so a test can read framesPlayed while the
    // session runs and after it is gone. Each call of source() replaces it.
    file = FileAudioBackend::open(sound);
    return DictationSource::file(file);
  }
  PipelineEngines engines() {
    // The member is null until this runs and gets a new engine on each call, so a test reaches its
    // session's engine only after constructing that session.
    english = std::make_shared<testing::ScriptedStreamingEngine>(
        SpokenLanguage::english, std::vector<std::string>{"hello", "world"});
    return {
        .english = english,
        .bangla = std::make_shared<testing::ScriptedStreamingEngine>(SpokenLanguage::bangla),
        .banglaSecondPass = std::make_shared<testing::ScriptedBatchEngine>(SpokenLanguage::bangla),
        .textModel = std::make_shared<testing::ScriptedTextModel>()};
  }
  DictationSessionSettings settings() const {
    return {.language = LanguageChoice::english,
            .cleanup = CleanupLevel::clean,
            .historyFile = folder.path() / "history.json",
            .clipboardFile = folder.path() / "clipboard.txt"};
  }
  // The one record of the history file.
  Json storedRecord() const {
    const Json history = Json::parse(testing::readFile(folder.path() / "history.json"));
    // EXPECT rather than ASSERT, because GoogleTest's fatal checks return without a value and
    // cannot be used in a function that returns one.
    EXPECT_EQ(history.size(), 1u);
    return history.at(0);
  }

  testing::TemporaryFolder folder;
  std::shared_ptr<FileAudioBackend> file;
  std::shared_ptr<testing::ScriptedStreamingEngine> english;
};

TEST_F(DictationSessionTest, TheListenerHearsTheEffectsInOrderAndTheSessionKeepsTheRecord) {
  struct Case {
    const char* name;
    bool fieldTakesText;
    bool desktopTakesText;
    bool inserted;
    const char* status;
    std::optional<std::string> clipboardFile;  // what the clipboard file holds; none: no file
  };
  // From the settled text on, the first case gives settle, insert, toast and historySaved; the
  // second gives settle, insert, desktop, copiedToFile, the message and historySaved; the third is
  // the second without copiedToFile. The status is "copied" in both of the last two, whichever
  // clipboard got the text.
  const Case cases[] = {
      {"the field takes the text", true, false, true, "inserted", std::nullopt},
      {"no field, no desktop clipboard", false, false, false, "copied", "hello world"},
      {"no field, the desktop clipboard takes it", false, true, false, "copied", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one folder, so each must start without the files of the one before:
    // storedRecord expects a single record, and two of the cases expect no clipboard file.
    std::filesystem::remove(folder.path() / "history.json");
    std::filesystem::remove(folder.path() / "clipboard.txt");
    RecordingListener listener;
    listener.fieldTakesText = c.fieldTakesText;
    listener.desktopTakesText = c.desktopTakesText;
    bool inserted = false;
    {
      // The inner scope ends the session before the listener and the files are checked; the
      // listener is declared outside it and so outlives the session that reports to it.
      DictationSession session(settings(), engines(), source(), listener);
      inserted = session.run();
      EXPECT_TRUE(session.report().has_value());
    }
    EXPECT_EQ(inserted, c.inserted);

    ASSERT_FALSE(listener.calls.empty());
    EXPECT_EQ(listener.calls.front(), "startsWith english");
    ASSERT_FALSE(listener.liveTexts.empty());
    EXPECT_EQ(listener.liveTexts.back(), "hello world");

    // From the settled text on, every call in the machine's order.
    const auto settled =
        std::find(listener.calls.begin(), listener.calls.end(), "settle hello world");
    ASSERT_NE(settled, listener.calls.end()) << ::testing::PrintToString(listener.calls);
    std::vector<std::string> expected = {"settle hello world", "insert hello world"};
    if (!c.fieldTakesText) {
      expected.push_back("desktop hello world");
      if (!c.desktopTakesText) expected.push_back("copiedToFile clipboard.txt");
      expected.push_back(described(MessageID::copiedNoTarget()));
    } else {
      expected.push_back("toast");  // inserted
    }
    expected.push_back("historySaved history.json");
    // Calls before the settled text are left out of this check, but the tail must match in full,
    // so one extra call after settling, even hidePill, fails the case.
    EXPECT_EQ(std::vector<std::string>(settled, listener.calls.end()), expected);

    const Json record = storedRecord();
    EXPECT_EQ(record.at("status"), c.status);
    EXPECT_EQ(record.at("cleanText"), "hello world");
    EXPECT_EQ(record.at("rawText"), "hello world");
    EXPECT_EQ(record.at("language"), "english");

    const auto clipboard = folder.path() / "clipboard.txt";
    if (c.clipboardFile) {
      ASSERT_TRUE(std::filesystem::exists(clipboard));
      EXPECT_EQ(testing::readFile(clipboard), *c.clipboardFile);
      // The mask keeps the nine permission bits; 0600 means that only the owner may read or write
      // the file.
      EXPECT_EQ(testing::permissionsOf(clipboard) & 0777, 0600u);
    } else {
      EXPECT_FALSE(std::filesystem::exists(clipboard));
    }
  }
}

// Every sample of the press reaches the one stream of the English engine, those the capture
// gives while the dictation's begin waits for the engine to load included: the engine's prepare
// is held until half the file has played.
TEST_F(DictationSessionTest, TheEngineHearsEverySampleOfTheFile) {
  RecordingListener listener;
  {
    DictationSession session(settings(), engines(), source(), listener);
    // This has to come after the construction, which creates english through engines(), and before
    // run(), so that the engine's prepare meets a closed gate.
    english->prepareGate().close();
    // run() keeps this thread busy, so another one has to open the gate. Being declared after the
    // session, the thread is joined before the session is destroyed, also when the assertion below
    // returns early.
    std::jthread opener([this] {
      if (english->prepareGate().waitForArrivals(1, deadlineAfter(10))) {
        // The bound starts only once prepare has arrived, so the playing gets ten seconds of its
        // own; 8000 frames take about half a second in real time.
        const Deadline bound = deadlineAfter(10);
        while (file->framesPlayed() < 8000 && !hasPassed(bound)) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
      }
      // Reached after a timeout as well, so a wait that fails cannot leave prepare held for good.
      english->prepareGate().open();
    });
    ASSERT_TRUE(session.run());
  }
  EXPECT_GE(file->framesPlayed(), 8000);
  const auto counts = english->counts();
  // One start and one finish show a single stream; 16000 samples heard and 0 dropped show that the
  // half played before the gate opened was delivered too.
  EXPECT_EQ(counts.starts, 1);
  EXPECT_EQ(counts.finishes, 1);
  EXPECT_EQ(counts.samplesHeard, 16000u);
  EXPECT_EQ(counts.samplesDropped, 0u);
}

}  // namespace
}  // namespace nelva
