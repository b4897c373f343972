// The meeting library through the built host, each command a child process: a meeting
// interrupted by SIGINT/SIGTERM or killed outright is listed as interrupted with what was stored
// and `nelva meeting resume` finishes it from its chunks; a folder of chunk audio without a
// record is found and resumed or deleted; show, export, delete and merge on a small library;
// an .m4a call recording goes through the converter. Speech is flite's, heard by pocketsphinx;
// the text model is a port nobody listens on, so the notes are skipped.

#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "NelvaCore/Foundation/Json.hpp"
#include "NelvaCore/Foundation/UUID.hpp"
#include "NelvaCore/Meetings/Records/MeetingLibrary.hpp"
#include "tests/Host/HostTesting.hpp"
#include "tests/Support/SynthesizedSpeech.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::chrono::milliseconds runTimeout = 5min;
constexpr const char* noTextModel = "http://127.0.0.1:1";

std::vector<std::string> words(const Json& meeting) {
  std::vector<std::string> all;
  for (const Json& line : meeting.at("lines")) {
    for (auto& word : normalizedWords(line.at("text").get<std::string>())) all.push_back(word);
  }
  return all;
}

bool holds(const std::vector<std::string>& list, const std::string& word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

class MeetingLibraryCommands : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sounds_ = new TemporaryFolder;
    writeWave(shortFile(), synthesizeSpeech("Let us ship the release on Friday."));
    // Four chunks of 30 s: the same talk again and again with pauses.
    std::vector<std::string> talk;
    for (int i = 0; i < 24; ++i) talk.push_back("Please send the budget report to the team.");
    std::vector<float> samples = sentencesWithPauses(talk, 2.0);
    samples.resize(16000 * 100, 0.0f);
    writeWave(longFile(), samples);
  }
  static void TearDownTestSuite() {
    delete sounds_;
    sounds_ = nullptr;
  }
  static fs::path shortFile() { return sounds_->path() / "short.wav"; }
  static fs::path longFile() { return sounds_->path() / "long.wav"; }

  std::map<std::string, std::optional<std::string>> environment() const {
    return {{"HOME", home_.path().string()},
            {"XDG_DATA_HOME", std::nullopt},
            {"NELVA_MODELS_DIR", (home_.path() / "no-models").string()},
            {"NELVA_OLLAMA_URL", noTextModel},
            {"NELVA_DEBUG", std::nullopt}};
  }
  ProgramRun nelva(const std::vector<std::string>& arguments) const {
    return runProgram(buildBinPath("nelva"), arguments, environment(), runTimeout);
  }
  // The library's folder as the host finds it for this HOME.
  fs::path root() const {
    const ScopedEnvironment home("HOME", home_.path().string());
    const ScopedEnvironment data("XDG_DATA_HOME", std::nullopt);
    return MeetingLibrary::defaultRoot();
  }
  std::optional<Json> record(const std::string& id) const {
    const fs::path file = root() / id / "meeting.json";
    if (!fs::exists(file)) return std::nullopt;
    return JsonFields::parse(readFile(file));
  }
  std::vector<std::string> listing() const {
    const ProgramRun run = nelva({"meetings"});
    EXPECT_EQ(run.status, 0) << run.error;
    return splitLines(run.output);
  }
  // Makes a finished meeting and returns its identifier.
  std::string makeMeeting(const std::string& title) const {
    const ProgramRun run = nelva({"meeting", shortFile().string(), "--title", title});
    EXPECT_EQ(run.status, 0) << run.error;
    const std::string marker = "meeting: ";
    const std::size_t at = run.output.find(marker);
    if (at == std::string::npos) return {};
    const std::string folder =
        run.output.substr(at + marker.size(), run.output.find('\n', at) - at - marker.size());
    return fs::path(folder).filename().string();
  }
  // The only meeting folder, once it exists.
  std::string waitForMeetingFolder(std::chrono::milliseconds timeout) const {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      std::error_code error;
      for (const auto& entry : fs::directory_iterator(root(), error)) {
        return entry.path().filename().string();
      }
      std::this_thread::sleep_for(50ms);
    }
    return {};
  }

  TemporaryFolder home_;
  TemporaryFolder out_;

 private:
  static inline TemporaryFolder* sounds_ = nullptr;
};

// The lines of a finished record: each once, and from every chunk stored.
void expectWholeTranscript(const Json& meeting, std::size_t chunks) {
  EXPECT_EQ(meeting.at("status"), "ready");
  std::set<std::int64_t> processed;
  for (const Json& chunk : meeting.at("processedChunks")) processed.insert(chunk.get<int>());
  EXPECT_EQ(processed.size(), chunks);
  EXPECT_EQ(meeting.at("processedChunks").size(), chunks);
  std::set<std::pair<std::int64_t, double>> seen;
  for (const Json& line : meeting.at("lines")) {
    EXPECT_TRUE(seen.insert({line.at("chunk").get<int>(), line.at("start").get<double>()}).second)
        << "a line twice: " << line.dump();
  }
  EXPECT_TRUE(holds(words(meeting), "budget"));
}

struct SignalCase {
  int signal;
  int status;
  const char* name;
};

class InterruptedMeeting : public MeetingLibraryCommands,
                           public ::testing::WithParamInterface<SignalCase> {};

TEST_P(InterruptedMeeting, IsKeptAsInterruptedAndResumeFinishesIt) {
  const SignalCase signalCase = GetParam();
  ASSERT_TRUE(listing().empty());
  // One reader, so that the chunks are transcribed one after another and the signal can come
  // between them: with a reader per core, all four may be done at the same moment.
  auto oneReader = environment();
  oneReader["NELVA_MEETING_READERS"] = "1";
  PipedProcess meeting(buildBinPath("nelva"), {"meeting", longFile().string()}, oneReader);
  // In the middle: the first chunk is transcribed, the last is not.
  const std::string id = waitForMeetingFolder(2min);
  ASSERT_FALSE(id.empty());
  const auto until = std::chrono::steady_clock::now() + 3min;
  std::size_t processed = 0;
  // Every chunk is stored before the first is transcribed, as a rule; waiting for both keeps a
  // slow machine from taking the signal while the chunks are still being written.
  const fs::path index = root() / id / "chunks.json";
  while (std::chrono::steady_clock::now() < until) {
    if (auto stored = record(id)) processed = stored->at("processedChunks").size();
    if (processed > 0 && fs::exists(index) && JsonFields::parse(readFile(index)).size() == 4) break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_GT(processed, 0u);
  ASSERT_LT(processed, 4u);
  ASSERT_EQ(::kill(meeting.pid(), signalCase.signal), 0);
  EXPECT_EQ(meeting.wait(2min), signalCase.status);

  const auto interrupted = record(id);
  ASSERT_TRUE(interrupted);
  EXPECT_EQ(interrupted->at("status"), "interrupted");
  EXPECT_EQ(JsonFields::parse(readFile(root() / id / "chunks.json")).size(), 4u);
  const std::vector<std::string> listed = listing();
  ASSERT_EQ(listed.size(), 1u);
  const auto columns = fields(listed[0]);
  ASSERT_EQ(columns.size(), 5u) << listed[0];
  EXPECT_EQ(columns[0], id);
  EXPECT_EQ(columns[2], "01:40");
  EXPECT_TRUE(columns[4].starts_with("interrupted (")) << columns[4];
  EXPECT_NE(columns[4].find("of 4 chunks transcribed"), std::string::npos) << columns[4];
  EXPECT_NE(columns[4].find("nelva meeting resume " + id), std::string::npos) << columns[4];

  const ProgramRun resumed = nelva({"meeting", "resume", id});
  ASSERT_EQ(resumed.status, 0) << resumed.error;
  expectWholeTranscript(*record(id), 4);
  const auto after = listing();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(fields(after[0]).back(), "ready");
}

// What a user watching the terminal sees: each chunk's count and lines as soon as the chunk is
// published, while the meeting is still being read, and an interruption acknowledged at once
// rather than when the current chunk ends.
TEST_F(MeetingLibraryCommands, ProgressComesAsChunksArePublishedAndAnInterruptionIsSaidAtOnce) {
  auto oneReader = environment();
  oneReader["NELVA_MEETING_READERS"] = "1";
  // Standard error into the pipe too, where the progress goes.
  PipedProcess meeting("/bin/sh",
                       {"-c", "exec \"$0\" meeting \"$1\" 2>&1", buildBinPath("nelva").string(),
                        longFile().string()},
                       oneReader);
  std::string seen;
  const auto readUntil = [&](const std::string& text, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (seen.find(text) == std::string::npos && std::chrono::steady_clock::now() < until) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      const auto byte = meeting.readExactly(1, std::max(left, 1ms));
      if (!byte) break;
      seen += *byte;
    }
    return seen.find(text) != std::string::npos;
  };
  ASSERT_TRUE(readUntil("nelva: transcribed chunk 1 of 4: ", 3min)) << seen;
  // The chunk's own lines follow its count, before the next chunk.
  ASSERT_TRUE(readUntil("\nnelva:   [00:", 1min)) << seen;
  EXPECT_FALSE(meeting.wait(0ms).has_value()) << "the progress came only at the end";
  EXPECT_EQ(seen.find("transcribed chunk 4 of 4"), std::string::npos) << seen;

  ASSERT_EQ(::kill(meeting.pid(), SIGINT), 0);
  const auto signalled = std::chrono::steady_clock::now();
  ASSERT_TRUE(readUntil("nelva: stopping after the current chunk", 1min)) << seen;
  const auto acknowledged = std::chrono::steady_clock::now() - signalled;
#if !defined(__SANITIZE_THREAD__)
  EXPECT_LT(acknowledged, 1s);
#endif
  EXPECT_EQ(meeting.wait(2min), 130);
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptedMeeting,
                         ::testing::Values(SignalCase{SIGINT, 130, "SIGINT"},
                                           SignalCase{SIGTERM, 143, "SIGTERM"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MeetingLibraryCommands, AKilledMeetingIsListedAsInterruptedAndResumable) {
  PipedProcess meeting(buildBinPath("nelva"), {"meeting", longFile().string()}, environment());
  const std::string id = waitForMeetingFolder(2min);
  ASSERT_FALSE(id.empty());
  // Killed once the first chunk's audio is stored.
  const auto until = std::chrono::steady_clock::now() + 2min;
  while (std::chrono::steady_clock::now() < until && !fs::exists(root() / id / "chunks.json")) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(::kill(meeting.pid(), SIGKILL), 0);
  EXPECT_EQ(meeting.wait(1min), -SIGKILL);
  const auto stored = record(id);
  ASSERT_TRUE(stored);
  EXPECT_NE(stored->at("status"), "ready");

  // What the run stored is what the resume has to go on.
  std::set<std::string> chunks;
  for (const auto& entry : fs::directory_iterator(root() / id / "audio")) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".caf")) chunks.insert(name.substr(0, 4));
  }
  ASSERT_FALSE(chunks.empty());
  const auto listed = listing();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_TRUE(fields(listed[0]).back().starts_with("interrupted (")) << listed[0];
  // "1 chunk" or "N chunks": the count agrees in number.
  EXPECT_NE(listed[0].find(" of " + std::to_string(chunks.size()) +
                           (chunks.size() == 1 ? " chunk transcribed" : " chunks transcribed")),
            std::string::npos)
      << listed[0];
  const ProgramRun resumed = nelva({"meeting", "resume", id});
  ASSERT_EQ(resumed.status, 0) << resumed.error;
  expectWholeTranscript(*record(id), chunks.size());
}

TEST_F(MeetingLibraryCommands, AFolderOfAudioWithoutRecordIsFoundAndResumedOrDeleted) {
  const std::string original = makeMeeting("Release");
  ASSERT_FALSE(original.empty());
  // Two folders as a run ended in its first second leaves them: chunk audio, no meeting.json.
  std::vector<std::string> orphans{makeUUID(), makeUUID()};
  for (const std::string& orphan : orphans) {
    fs::create_directories(root() / orphan);
    fs::copy(root() / original / "audio", root() / orphan / "audio");
  }
  const auto listed = listing();
  ASSERT_EQ(listed.size(), 3u);
  for (const std::string& orphan : orphans) {
    const auto line = std::find_if(listed.begin(), listed.end(),
                                   [&](const std::string& l) { return l.starts_with(orphan); });
    ASSERT_NE(line, listed.end());
    EXPECT_EQ(fields(*line)[3], "(no record)");
    EXPECT_TRUE(fields(*line)[4].starts_with("interrupted (no record; 1 chunk stored")) << *line;
  }

  const ProgramRun resumed = nelva({"meeting", "resume", orphans[0]});
  ASSERT_EQ(resumed.status, 0) << resumed.error;
  const auto finished = record(orphans[0]);
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->at("status"), "ready");
  EXPECT_TRUE(holds(words(*finished), "friday"));

  const ProgramRun deleted = nelva({"meeting", "delete", orphans[1]});
  ASSERT_EQ(deleted.status, 0) << deleted.error;
  EXPECT_FALSE(fs::exists(root() / orphans[1]));
  EXPECT_TRUE(fs::exists(root() / original / "meeting.json"));
  EXPECT_EQ(listing().size(), 2u);
}

TEST_F(MeetingLibraryCommands, ShowExportMergeAndDeleteWorkOnTheLibrary) {
  const std::string first = makeMeeting("Alpha sync");
  const std::string second = makeMeeting("Beta/Review: plan");
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());

  const auto listed = listing();
  ASSERT_EQ(listed.size(), 2u);
  for (const std::string& line : listed) {
    const auto columns = fields(line);
    ASSERT_EQ(columns.size(), 5u) << line;
    EXPECT_EQ(columns[1].size(), std::string("2026-03-05 10:20").size()) << line;
    EXPECT_EQ(columns[1][4], '-');
    EXPECT_EQ(columns[1][13], ':');
    EXPECT_EQ(columns[4], "ready");
  }
  // Newest first.
  EXPECT_EQ(fields(listed[0])[0], second);
  EXPECT_EQ(fields(listed[0])[3], "Beta/Review: plan");

  const ProgramRun shown = nelva({"meeting", "show", first});
  ASSERT_EQ(shown.status, 0) << shown.error;
  EXPECT_NE(shown.output.find("# Alpha sync"), std::string::npos) << shown.output;
  EXPECT_NE(shown.output.find("speakers: Them"), std::string::npos) << shown.output;
  EXPECT_NE(shown.output.find("friday"), std::string::npos) << shown.output;

  const ProgramRun exported = nelva({"meeting", "export", second, "--export", "md", "--export",
                                     "txt", "--out", out_.path().string()});
  ASSERT_EQ(exported.status, 0) << exported.error;
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(out_.path()))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 2u);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_NE(name.find(" Beta-Review- plan " + second + "."), std::string::npos);
    EXPECT_EQ(name.find('/'), std::string::npos);
    EXPECT_EQ(name[4], '-');
  }
  EXPECT_NE(readFile(out_.path() / names[0]).find("# Beta/Review: plan"), std::string::npos);

  const ProgramRun merged = nelva({"meeting", "merge", first, second, "--prefer", second});
  ASSERT_EQ(merged.status, 0) << merged.error;
  ASSERT_TRUE(merged.output.starts_with("merged: ")) << merged.output;
  const std::string mergedID = fields(merged.output.substr(8))[0];
  const auto whole = record(mergedID);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->at("title"), "Beta/Review: plan");
  EXPECT_EQ(whole->at("mergedFrom").size(), 2u);
  EXPECT_GE(whole->at("lines").size(), 2u);
  EXPECT_EQ(listing().size(), 3u);

  const ProgramRun deleted = nelva({"meeting", "delete", mergedID});
  ASSERT_EQ(deleted.status, 0) << deleted.error;
  EXPECT_FALSE(fs::exists(root() / mergedID));
  EXPECT_EQ(listing().size(), 2u);

  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string says;
  };
  const std::vector<Case> refusals{
      {{"meeting", "show", makeUUID()}, 2, "no meeting"},
      {{"meeting", "delete", "not-an-id"}, 2, "not a meeting ID"},
      {{"meeting", "merge", first}, 2, "two meeting IDs or more"},
      {{"meeting", "merge", first, first}, 1, "cannot merge"},
      {{"meeting", "merge", first, second, "--prefer", makeUUID()}, 2, "is not one of"},
      {{"meeting", "export", first}, 2, "needs --export"},
      {{"meeting", "resume", first}, 1, "finished already"},
      {{"meeting", shortFile().string(), "--notes-language", "klingon"}, 2, "english, bangla"},
  };
  for (const Case& refusal : refusals) {
    SCOPED_TRACE(refusal.says);
    const ProgramRun run = nelva(refusal.arguments);
    EXPECT_EQ(run.status, refusal.status) << run.error;
    EXPECT_NE(run.error.find(refusal.says), std::string::npos) << run.error;
  }
  EXPECT_EQ(listing().size(), 2u);
}

// The after-meeting pass over the host's own Zipformer, played by the fake recogniser sidecar
// (every chunk of speech it hears is one more Bangla word): a long pass that fails is said once
// and the live lines stay; one that answers replaces them. Either way the meeting is ready.
TEST_F(MeetingLibraryCommands, TheAfterMeetingPassRunsOnBanglaLinesAndAFailureIsSaidOnce) {
  fs::create_directories(home_.path() / "models" / "zipformer-bn");
  const fs::path replies = home_.path() / "replies.json";
  struct Case {
    const char* what;
    std::string replies;
    bool fails;
  };
  for (const Case& test :
       {Case{"failing", R"({"longpass": {"error": "the long pass broke"}})", true},
        Case{"answering", "{}", false}}) {
    SCOPED_TRACE(test.what);
    writeFile(replies, test.replies);
    auto environment = this->environment();
    environment["NELVA_MODELS_DIR"] = (home_.path() / "models").string();
    environment["NELVA_PYTHON"] = "/usr/bin/python3";
    environment["NELVA_SIDECAR"] = fixturePath("fake_engine_sidecar.py").string();
    environment["FAKE_ENGINE_REPLIES"] = replies.string();
    const ProgramRun run =
        runProgram(buildBinPath("nelva"), {"meeting", shortFile().string(), "--language", "bangla"},
                   environment, runTimeout);
    ASSERT_EQ(run.status, 0) << run.error;
    const std::string said = "the after-meeting pass failed (the long pass broke)";
    const std::size_t first = run.error.find(said);
    EXPECT_EQ(first != std::string::npos, test.fails) << run.error;
    if (first != std::string::npos) {
      EXPECT_EQ(run.error.find(said, first + 1), std::string::npos) << run.error;
    }
    const std::string id = fields(listing().front())[0];
    const auto meeting = record(id);
    ASSERT_TRUE(meeting);
    EXPECT_EQ(meeting->at("status"), "ready");
    ASSERT_TRUE(meeting->contains("transcriptPass")) << meeting->dump();
    EXPECT_EQ(meeting->at("transcriptPass").contains("failed"), test.fails) << meeting->dump();
    ASSERT_FALSE(meeting->at("lines").empty());
    const std::string text = meeting->at("lines").at(0).at("text");
    // The live lines are the fake's Bangla words; the pass's are the samples it was sent.
    EXPECT_EQ(text.starts_with("কথা"), test.fails) << text;
    EXPECT_EQ(nelva({"meeting", "delete", id}).status, 0);
  }
}

TEST_F(MeetingLibraryCommands, AnM4aRecordingGoesThroughTheConverter) {
  const fs::path m4a = out_.path() / "call.m4a";
  const ProgramRun converted =
      runProgram("/usr/bin/ffmpeg",
                 {"-loglevel", "error", "-i", shortFile().string(), m4a.string()}, {}, 1min);
  ASSERT_EQ(converted.status, 0) << converted.error;
  // The conversion is kept in a private temporary folder for the run, and gone after it.
  const TemporaryFolder temporary;
  auto withTemporary = environment();
  withTemporary["TMPDIR"] = temporary.path().string();
  const ProgramRun run =
      runProgram(buildBinPath("nelva"), {"meeting", m4a.string()}, withTemporary, runTimeout);
  ASSERT_EQ(run.status, 0) << run.error;
  EXPECT_NE(run.output.find("friday"), std::string::npos) << run.output;
  EXPECT_NE(run.error.find("transcribed chunk 1 of 1:"), std::string::npos) << run.error;
  EXPECT_TRUE(fs::is_empty(temporary.path()));
  const auto listed = listing();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(fields(listed[0]).back(), "ready");
}

TEST_F(MeetingLibraryCommands, TwoFilesOfUnequalLengthsAreCountedAsTheyAreCut) {
  // Me talks for 100 s, them for a few: them goes on in silence, and the count said at the
  // start is the number of chunks the meeting gets.
  const ProgramRun run = nelva({"meeting", longFile().string(), shortFile().string()});
  ASSERT_EQ(run.status, 0) << run.error;
  std::set<int> chunks;
  std::set<int> counts;
  const std::string marker = "transcribed chunk ";
  for (std::size_t at = run.error.find(marker); at != std::string::npos;
       at = run.error.find(marker, at + 1)) {
    int chunk = 0;
    int of = 0;
    ASSERT_EQ(std::sscanf(run.error.c_str() + at + marker.size(), "%d of %d", &chunk, &of), 2);
    chunks.insert(chunk);
    counts.insert(of);
  }
  ASSERT_GE(chunks.size(), 3u) << run.error;
  EXPECT_EQ(counts, std::set<int>{int(chunks.size())}) << run.error;
  EXPECT_EQ(*chunks.begin(), 1) << run.error;
  EXPECT_EQ(*chunks.rbegin(), int(chunks.size())) << run.error;
  const auto listed = listing();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(fields(listed[0]).back(), "ready");
}

}  // namespace
}  // namespace nelva::testing
