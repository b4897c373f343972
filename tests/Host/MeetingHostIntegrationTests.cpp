// `nelva meeting` run as a child process on two tracks that flite speaks, recognised by
// pocketsphinx: with a loopback server playing the local text model (which cannot run here) the
// notes are written and exported; without one the meeting is still saved and exported and the
// host says the notes were skipped; files and command lines it cannot use change nothing.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "NelvaCore/Foundation/AtomicFile.hpp"
#include "NelvaCore/Foundation/Json.hpp"
#include "tests/Engines/LoopbackHttpServer.hpp"
#include "tests/Host/HostTesting.hpp"
#include "tests/Support/SynthesizedSpeech.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva::testing {
namespace {

namespace fs = std::filesystem;

// Bounds each run of the host by itself, so a test that starts it twice may wait twice this long;
// pdftotext gets its own bound of a minute.
constexpr std::chrono::milliseconds runTimeout = std::chrono::minutes(4);

// Joins the normalised words of the track's lines in the order the record holds them. A track name
// with no lines gives an empty list, so a check that a word is absent proves something only beside
// one that another word is present.
std::vector<std::string> wordsOfTrack(const Json& meeting, const std::string& track) {
  std::vector<std::string> words;
  for (const Json& line : meeting.at("lines")) {
    if (line.at("track") != track) continue;
    for (auto& word : normalizedWords(line.at("text").get<std::string>())) words.push_back(word);
  }
  return words;
}

// Compares whole words, so the word looked for must be written as normalizedWords leaves it:
// "friday", not "Friday".
bool holds(const std::vector<std::string>& words, const std::string& word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// Takes the model's replies apart from the request: the one-token readiness question, the
// notes of a chunk, and the final notes.
std::string notesReply(const LoopbackHttpServer::Received& request) {
  // Looked for first because every other request gets the long answer below.
  if (request.body.find("Reply with OK") != std::string::npos) {
    return LoopbackHttpServer::chatAnswer("OK");
  }
  // One answer serves both the chunk's notes and the final notes: "notes" stands beside the title,
  // summary and decisions in the same object. The adjacent literals join into one JSON text. The
  // tests look for this title and decision again in the record, the exports and the list, so
  // change them together.
  return LoopbackHttpServer::chatAnswer(
      R"({"notes":[{"kind":"decision","text":"Ship the release on Friday","time":"00:01",)"
      R"("owner":"","due":""}],"title":"Release planning","summary":[{"text":)"
      R"("The release is on track","time":"00:01"}],"decisions":[{"text":)"
      R"("Ship the release on Friday","time":"00:01"}],"action_items":[],"open_questions":[]})");
}

// The spoken tracks are made once and shared by the suite, while googletest builds a new fixture
// for each test, so each starts with a home and an output folder of its own. That is why
// onlyMeeting can expect a single folder and a refused run can expect none.
class NelvaMeeting : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Has to come before the files are written, since meFile and themFile go through this pointer.
    sounds_ = new TemporaryFolder;
    // The two sides take turns: each track is silent while the other speaks.
    std::vector<float> me = synthesizeSpeech("Let us ship the release on Friday.");
    // Both tracks get the same length and one time line. With 32000 samples of "me" and 40000 of
    // "them", the first is padded to 32000 + 8000 + 40000 = 80000, and the second is 40000 zeros
    // and then its 40000 samples. The 8000 are half a second at the 16 kHz writeWave uses.
    std::vector<float> them = synthesizeSpeech("That sounds good, I will tell the team today.");
    std::vector<float> meTrack = me;
    meTrack.resize(me.size() + 8000 + them.size(), 0.0f);
    std::vector<float> themTrack(me.size() + 8000, 0.0f);
    themTrack.insert(themTrack.end(), them.begin(), them.end());
    writeWave(meFile(), meTrack);
    writeWave(themFile(), themTrack);
  }
  static void TearDownTestSuite() {
    delete sounds_;
    sounds_ = nullptr;
  }
  static fs::path meFile() { return sounds_->path() / "me.wav"; }
  static fs::path themFile() { return sounds_->path() / "them.wav"; }

  // Runs within one test share home_, so a later command sees the library an earlier one left; the
  // `meetings` listing depends on it. The models folder is a path that no test here creates.
  ProgramRun nelva(const std::vector<std::string>& arguments, const std::string& ollamaURL) {
    return runProgram(buildBinPath("nelva"), arguments,
                      {{"HOME", home_.path().string()},
                       {"NELVA_MODELS_DIR", (home_.path() / "no-models").string()},
                       {"NELVA_OLLAMA_URL", ollamaURL},
                       {"NELVA_DEBUG", std::nullopt}},
                      runTimeout);
  }
  // Follows from the HOME given to the child, and need not exist before a meeting has been saved.
  fs::path meetings() const { return home_.path() / ".local/share/Nelva/Meetings"; }
  // The one meeting folder of the library.
  fs::path onlyMeeting() const {
    // The directory iterator throws when the library folder is absent, so call this only after a
    // run that should have saved a meeting. The count is an EXPECT because an ASSERT cannot stand
    // in a function that returns a value; with no folder the caller gets an empty path.
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(meetings())) folders.push_back(entry.path());
    EXPECT_EQ(folders.size(), 1u);
    return folders.empty() ? fs::path() : folders.front();
  }
  // The one export of that kind in the output folder, named with the meeting's identifier.
  fs::path exported(const std::string& id, const std::string& ending) const {
    // Matches the end of the name only, since what comes before the identifier differs with the
    // title. When nothing matches, the failure is recorded and an empty path returned, so the test
    // goes on.
    for (const auto& entry : fs::directory_iterator(out_.path())) {
      const std::string name = entry.path().filename().string();
      if (name.ends_with(id + ending)) return entry.path();
    }
    ADD_FAILURE() << "no export ending in " << id << ending;
    return {};
  }
  std::size_t meetingCount() const {
    // Iterating over a folder that does not exist throws, and a refused command may leave none, so
    // absence counts as zero.
    if (!fs::exists(meetings())) return 0;
    return std::distance(fs::directory_iterator(meetings()), fs::directory_iterator());
  }

  TemporaryFolder home_;
  TemporaryFolder out_;

 private:
  // A pointer, so that the folder is made in SetUpTestSuite and not during static initialisation.
  static inline TemporaryFolder* sounds_ = nullptr;
};

TEST_F(NelvaMeeting, TranscribesBothTracksWritesNotesAndExports) {
  LoopbackHttpServer server;
  server.setFallback({.bodyFor = notesReply});
  const ProgramRun run = nelva({"meeting", meFile().string(), themFile().string(), "--export", "md",
                                "--export", "pdf", "--out", out_.path().string()},
                               server.url());
  ASSERT_EQ(run.status, 0) << run.error;
  // At least three: the readiness question, the notes of the one chunk and the final notes. More
  // requests are allowed.
  EXPECT_GE(server.requestCount(), 3u);
  EXPECT_EQ(run.error.find("notes skipped"), std::string::npos) << run.error;
  EXPECT_NE(run.error.find("transcribed chunk 1 of 1"), std::string::npos) << run.error;
  // With its lines as they were published, before the meeting was ready.
  const std::size_t published = run.error.find("\nnelva:   [00:");
  EXPECT_NE(published, std::string::npos) << run.error;
  EXPECT_LT(published, run.error.find("status: ready")) << run.error;

  const fs::path folder = onlyMeeting();
  const Json meeting = JsonFields::parse(readFile(folder / "meeting.json"));
  EXPECT_EQ(meeting.at("status"), "ready");
  EXPECT_EQ(meeting.at("source"), "imported");
  // No --title was given, so this one can only be the title in the model's reply.
  EXPECT_EQ(meeting.at("title"), "Release planning");
  EXPECT_TRUE(fs::exists(folder / "chunks.json"));
  EXPECT_TRUE(fs::exists(folder / "audio/0000-me.caf"));
  EXPECT_TRUE(fs::exists(folder / "audio/0000-them.caf"));
  const auto me = wordsOfTrack(meeting, "me");
  const auto them = wordsOfTrack(meeting, "them");
  for (const char* word : {"release", "friday"}) EXPECT_TRUE(holds(me, word)) << word;
  for (const char* word : {"sounds", "today"}) EXPECT_TRUE(holds(them, word)) << word;
  // Each side's words must stay on its own track: these two would turn up here if the tracks were
  // mixed or swapped.
  EXPECT_FALSE(holds(me, "sounds"));
  EXPECT_FALSE(holds(them, "friday"));
  // Stops the test when there are no notes, because back() on an empty array is undefined.
  ASSERT_FALSE(meeting.at("notes").empty());
  EXPECT_EQ(meeting.at("notes").back().at("decisions").at(0).at("text"),
            "Ship the release on Friday");

  // The folder's name is the meeting's identifier; it ends the export names and begins the row in
  // the listing.
  const std::string id = folder.filename().string();
  const fs::path markdownFile = exported(id, ".md");
  const std::string markdown = readFile(markdownFile);
  EXPECT_NE(markdown.find("# Release planning"), std::string::npos) << markdown;
  EXPECT_NE(markdown.find("Ship the release on Friday"), std::string::npos) << markdown;
  const fs::path pdf = exported(id, ".pdf");
  EXPECT_NE(run.output.find(pdf.string()), std::string::npos);
  EXPECT_NE(pdf.filename().string().find(" Release planning " + id), std::string::npos);
  // The "-" makes pdftotext write to standard output, so the check reads the text in the PDF and
  // not just the file's presence.
  const ProgramRun text =
      runProgram("/usr/bin/pdftotext", {pdf.string(), "-"}, {}, std::chrono::seconds(60));
  ASSERT_EQ(text.status, 0) << text.error;
  EXPECT_NE(text.output.find("Ship the release on Friday"), std::string::npos) << text.output;

  // A new process, so what it lists was read back from disk.
  const ProgramRun list = nelva({"meetings"}, server.url());
  ASSERT_EQ(list.status, 0) << list.error;
  EXPECT_TRUE(list.output.starts_with(id + "\t")) << list.output;
  EXPECT_NE(list.output.find("\tRelease planning\tready\n"), std::string::npos) << list.output;
}

TEST_F(NelvaMeeting, TheNotesLanguageIsChosenApartFromTheSpokenOne) {
  LoopbackHttpServer server;
  server.setFallback({.bodyFor = notesReply});
  const ProgramRun run =
      nelva({"meeting", meFile().string(), themFile().string(), "--notes-language", "bangla"},
            server.url());
  ASSERT_EQ(run.status, 0) << run.error;
  const Json meeting = JsonFields::parse(readFile(onlyMeeting() / "meeting.json"));
  EXPECT_EQ(meeting.at("notesLanguage"), "bn");  // the record's code for Bangla
  // The speech is still heard as English.
  EXPECT_TRUE(holds(wordsOfTrack(meeting, "me"), "friday"));
}

TEST_F(NelvaMeeting, WithoutTheTextModelSavesAndExportsWithoutNotes) {
  // A port nobody listens on: a server that has gone away.
  std::string gone;
  {
    // The inner block destroys the server before the host starts; only the copied address outlives
    // it.
    LoopbackHttpServer server;
    gone = server.url();
  }
  const ProgramRun run = nelva(
      {"meeting", meFile().string(), themFile().string(), "--title", "Release sync", "--export",
       "md", "--export", "txt", "--export", "mail", "--out", out_.path().string()},
      gone);
  // A missing text model is no failure of the command: the status is still 0 and the meeting below
  // is "ready".
  ASSERT_EQ(run.status, 0) << run.error;
  EXPECT_NE(run.error.find("notes skipped: the text model did not answer"), std::string::npos)
      << run.error;
  // The exports that carry notes are said to hold no more than the title, and why; nothing is
  // said of writing notes that are not written.
  EXPECT_NE(run.error.find("the txt and mail exports hold no more than the title: they carry the "
                           "meeting's notes, not its transcript, and it has none (the text model "
                           "did not answer)"),
            std::string::npos)
      << run.error;
  EXPECT_EQ(run.error.find("writing notes"), std::string::npos) << run.error;
  EXPECT_EQ(run.error.find("finishing: minutes"), std::string::npos) << run.error;
  const Json meeting = JsonFields::parse(readFile(onlyMeeting() / "meeting.json"));
  EXPECT_EQ(meeting.at("status"), "ready");
  // With no reply to take a title from, the record and the Markdown heading carry the one from the
  // command line.
  EXPECT_EQ(meeting.at("title"), "Release sync");
  EXPECT_TRUE(holds(wordsOfTrack(meeting, "them"), "sounds"));
  const std::string markdown = readFile(exported(onlyMeeting().filename().string(), ".md"));
  EXPECT_NE(markdown.find("# Release sync"), std::string::npos) << markdown;
}

TEST_F(NelvaMeeting, BanglaWithoutItsModelsNamesThemAndKeepsTheMeetingForLater) {
  const ProgramRun run =
      nelva({"meeting", meFile().string(), themFile().string(), "--language", "bangla"},
            "http://127.0.0.1:1");
  // Status 1 means the run began and could not finish, unlike the 2 of a refused command line; the
  // meeting is on disk all the same.
  ASSERT_EQ(run.status, 1) << run.error;
  // Said before the first chunk, not at the end.
  EXPECT_LT(run.error.find("notes skipped"), run.error.find("meeting ")) << run.error;
  EXPECT_NE(run.error.find("the Bangla models are missing; install zipformer-bn into " +
                           (home_.path() / "no-models").string()),
            std::string::npos)
      << run.error;
  // Once per track of the chunk: each track's speech is one Bangla dictation that cannot run.
  std::size_t reports = 0;
  for (std::size_t at = run.error.find("modelMissing(zipformer-bn)"); at != std::string::npos;
       at = run.error.find("modelMissing(zipformer-bn)", at + 1)) {
    ++reports;
  }
  // One chunk times two tracks.
  EXPECT_EQ(reports, 2u) << run.error;
  // Kept whole, to be transcribed again once the models are there.
  const Json meeting = JsonFields::parse(readFile(onlyMeeting() / "meeting.json"));
  // The unheard chunk must not be marked as processed, and its audio must remain, or there would
  // be nothing to take up again.
  EXPECT_EQ(meeting.at("status"), "interrupted");
  EXPECT_TRUE(meeting.at("lines").empty());
  EXPECT_TRUE(meeting.at("processedChunks").empty());
  EXPECT_TRUE(fs::exists(onlyMeeting() / "audio/0000-them.caf"));
}

TEST_F(NelvaMeeting, RefusesWhatItCannotUseAndLeavesTheLibraryAlone) {
  // Has the ending of a sound file, so only its content can give it away, and lies in the output
  // folder, outside the library.
  const fs::path notAudio = out_.path() / "notes.wav";
  writeFileAtomically(notAudio, "these are not samples\n");
  struct Case {
    std::vector<std::string> arguments;
    std::string says;
  };
  // The fourth case pairs a good first track with an unusable second one: the whole command must
  // be refused, not run on the one good track.
  const std::vector<Case> cases{
      {{"meeting", (out_.path() / "missing.wav").string()}, "no such file: "},
      {{"meeting", out_.path().string()}, "is a folder, not a sound file"},
      {{"meeting", notAudio.string()}, "cannot open"},
      {{"meeting", meFile().string(), notAudio.string()}, "cannot open"},
      {{"meeting", meFile().string(), "--loud"}, "unknown option --loud"},
      {{"meeting", meFile().string(), "--export", "docx"}, "unknown value \"docx\""},
      {{"meeting", meFile().string(), themFile().string(), meFile().string()}, "at most two"},
      {{"meeting"}, "needs a sound file"},
      {{"meetings", "all"}, "unexpected argument all"},
  };
  // The cases share one home, so the count of zero after each also covers the cases before it.
  for (const Case& test : cases) {
    SCOPED_TRACE(test.says);
    const ProgramRun run = nelva(test.arguments, "http://127.0.0.1:1");
    EXPECT_EQ(run.status, 2);
    // One line feed in all: a single line of explanation, with no usage text after it.
    EXPECT_EQ(std::count(run.error.begin(), run.error.end(), '\n'), 1) << run.error;
    EXPECT_NE(run.error.find(test.says), std::string::npos) << run.error;
    EXPECT_EQ(meetingCount(), 0u);
  }
}

}  // namespace
}  // namespace nelva::testing
