// A meeting session from its start record to its end: the record on disk and the folder locked
// before the first chunk, the notes model asked once and skipped when it does not answer, and
// each ending (finished, interrupted, failed before any chunk) kept or cleaned up as it should be.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "NelvaCore/Foundation/NelvaError.hpp"
#include "NelvaCore/Foundation/UUID.hpp"
#include "NelvaCore/Meetings/Processing/MeetingSession.hpp"
#include "NelvaCore/Meetings/Processing/MeetingSessionDefaults.hpp"
#include "NelvaCore/Meetings/Records/MeetingFolderLock.hpp"
#include "NelvaCore/Meetings/Records/MeetingList.hpp"
#include "tests/Meetings/Processing/ProcessorFakes.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva {
namespace {

namespace fs = std::filesystem;
using MeetingSession::Outcome;

// Fails at prepare, and would fail again at json if a session went on to ask for notes.
class UnansweringNotesModel final : public NotesModel {
 public:
  std::string name() const override { return "absent"; }
  void prepare() override { throw NelvaError::notImplemented("no text model here"); }
  std::string json(const std::string&, const std::string&, const std::string&, int) override {
    throw NelvaError::notImplemented("no text model here");
  }
};

// Two seconds of silence on both tracks: 32000 samples at 16 kHz. Chunks follow one another
// without a gap, so index 1 covers 2 to 4 seconds.
MeetingChunk silentChunk(std::int64_t index) {
  return MeetingChunk{.index = index,
                      .start = index * 2.0,
                      .tracks = {{MeetingTrack::me, std::vector<float>(32000, 0.0f)},
                                 {MeetingTrack::them, std::vector<float>(32000, 0.0f)}}};
}

// Holds everything a session run takes as members with working defaults. A test changes the
// members it cares about, calls run, then looks at the result, the library and what the events
// collected.
class MeetingSessionTest : public ::testing::Test {
 protected:
  // Members are read at the time of the call, so changes to start, engines or stop must come
  // first. chunkCount is passed separately from the feed, which lets a test feed fewer chunks than
  // announced.
  MeetingSession::Result run(const MeetingSession::Feed& feed, std::size_t chunkCount) {
    return MeetingSession::run(start, settings, engines, library, feed, chunkCount,
                               stop.get_token(), events);
  }
  // Stores and submits the chunks, as an import does.
  MeetingSession::Feed storing(std::vector<MeetingChunk> chunks) {
    // The chunks are captured by value because the feed outlives this call. It ignores the stop
    // token and returns the indices it handed over.
    return [chunks](MeetingProcessor& processor, ChunkStore& store, std::stop_token) {
      std::vector<std::int64_t> fed;
      for (const MeetingChunk& chunk : chunks) {
        // Writing comes first, and true goes with a chunk that is already in the store; tests that
        // pass false leave the writing to the processor.
        store.write(chunk);
        processor.submit(chunk, true);
        fed.push_back(chunk.index);
      }
      return fed;
    };
  }
  fs::path folder() const { return library->directory(start.id); }

  // Declared before HOME and the library because both take their paths from it. Members are
  // destroyed in reverse order, so the folder also outlives them.
  testing::TemporaryFolder home;
  testing::ScopedEnvironment homeVariable{"HOME", home.path().string()};
  std::shared_ptr<MeetingLibrary> library =
      std::make_shared<MeetingLibrary>(home.path() / "Meetings");
  MeetingRecord start{.id = makeUUID(),
                      .title = "Weekly sync",
                      .startedAt = Date::now(),
                      .source = MeetingSource::imported};
  MeetingSession::Settings settings{.reading = {.readers = 1}};
  std::shared_ptr<testing::ScriptedNotesModel> notes =
      std::make_shared<testing::ScriptedNotesModel>();
  // Without a speaker model the session reports one speaker per track. The pipeline is a function,
  // so a test can make building the engines fail inside the run.
  MeetingSession::Engines engines{
      .pipeline = [] { return PipelineEngines{}; },
      .notes = notes,
      .speakers = nullptr,
      .afterCall = nullptr,
      .contextBlock = [](const std::vector<ContextItem>&) { return std::optional<std::string>(); }};
  std::vector<std::string> said;
  std::vector<MeetingUpdate> updates;
  // Guards updates, so a test reading them takes it as well.
  std::mutex updatesMutex;
  // The callbacks append to said in the order they fire, which lets a test compare the whole
  // sequence. Those left null check that a run manages without them.
  MeetingSession::Events events{
      .askingNotesModel = [this] { said.push_back("asking"); },
      .notesSkipped = [this](const std::string& why) { said.push_back("skipped: " + why); },
      .oneSpeakerPerTrack = [this] { said.push_back("one speaker per track"); },
      .started =
          [this](std::size_t readers) {
            said.push_back("started with " + std::to_string(readers));
          },
      .update =
          [this](const MeetingUpdate& update, const MeetingRecord*) {
            const std::lock_guard lock(updatesMutex);
            updates.push_back(update);
          },
      .updatesEnded = nullptr,
      .reading = nullptr};
  std::stop_source stop;
};

TEST_F(MeetingSessionTest, TheRecordIsSavedAndTheFolderHeldBeforeTheFirstChunk) {
  bool savedFirst = false;
  bool heldWhileFed = false;
  // The wrapper below inspects disk and lock before passing on to this feed, so both checks happen
  // before any chunk is stored.
  const auto feed = storing({silentChunk(0), silentChunk(1)});
  const auto result = run(
      [&](MeetingProcessor& processor, ChunkStore& store, std::stop_token token) {
        savedFirst = library->load(start.id).has_value();
        // The session holding the lock runs in this same process, and the query must still report
        // it as held; after the run it must report it free.
        heldWhileFed = MeetingFolderLock::heldElsewhere(folder());
        return feed(processor, store, token);
      },
      2);
  EXPECT_TRUE(savedFirst);
  EXPECT_TRUE(heldWhileFed);
  // Rethrown only to put the reason in the test output, since the outcome alone would not tell why
  // a run failed.
  if (result.failure) {
    try {
      std::rethrow_exception(result.failure);
    } catch (const std::exception& error) {
      ADD_FAILURE() << error.what();
    }
  }
  EXPECT_EQ(result.outcome, Outcome::ready);
  EXPECT_EQ(result.record.status, MeetingStatus::ready);
  EXPECT_EQ(result.record.processedChunks, (std::vector<std::int64_t>{0, 1}));
  EXPECT_EQ(library->load(start.id).value_or(MeetingRecord{}).status, MeetingStatus::ready);
  EXPECT_FALSE(MeetingFolderLock::heldElsewhere(folder()));
  // The exact order matters: the notes model is asked before the readers start, and nothing is
  // skipped in between.
  EXPECT_EQ(said, (std::vector<std::string>{"asking", "one speaker per track", "started with 1"}));
  EXPECT_FALSE(result.notesSkipped);
}

TEST_F(MeetingSessionTest, ANotesModelThatDoesNotAnswerIsSkippedAndItsUpdatesAreNotPassedOn) {
  engines.notes = std::make_shared<UnansweringNotesModel>();
  const auto result = run(storing({silentChunk(0)}), 1);
  EXPECT_EQ(result.outcome, Outcome::ready);
  ASSERT_TRUE(result.notesSkipped);
  EXPECT_NE(result.notesSkipped->find("no text model here"), std::string::npos);
  ASSERT_GE(said.size(), 2u);
  // "asking" comes first, so the skip is the second entry, and the event must carry the same
  // reason as the result.
  EXPECT_EQ(said[1], "skipped: " + *result.notesSkipped);
  const std::lock_guard lock(updatesMutex);
  // Without this check the loop below would pass on an empty list and prove nothing.
  EXPECT_FALSE(updates.empty());
  for (const MeetingUpdate& update : updates) {
    EXPECT_FALSE(update.as<MeetingUpdate::ChunkNotesReady>() ||
                 update.as<MeetingUpdate::NotesReady>());
    if (const auto* status = update.as<MeetingUpdate::Status>()) {
      EXPECT_NE(status->status, MeetingStatus::writingNotes);
    }
  }
}

// What decides between keeping and removing the folder is whether a chunk was stored. An
// interrupted run with one chunk keeps its record, while engines that fail beforehand leave
// neither folder nor record.
TEST_F(MeetingSessionTest, EachEndingKeepsOrCleansUpAsItShould) {
  struct Case {
    std::string name;
    bool stopAfterFeeding;
    bool enginesFail;
    Outcome outcome;
    bool folderStays;
    std::optional<MeetingStatus> stored;
  } cases[] = {
      {"stopped after a chunk: kept as interrupted", true, false, Outcome::interrupted, true,
       MeetingStatus::interrupted},
      {"failed before any chunk: no folder is left", false, true, Outcome::failed, false,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new id gives each row its own folder, so what the first row keeps cannot affect the
    // second. A stop source cannot be reset once stopped, hence the new one.
    start.id = makeUUID();
    stop = std::stop_source();
    engines.pipeline = [&c]() -> PipelineEngines {
      if (c.enginesFail) throw std::runtime_error("no engines here");
      return {};
    };
    const auto feed = storing({silentChunk(0)});
    const auto result = run(
        [&](MeetingProcessor& processor, ChunkStore& store, std::stop_token token) {
          auto fed = feed(processor, store, token);
          // The stop comes after one chunk was submitted out of the two announced, so the run ends
          // as interrupted with something worth keeping.
          if (c.stopAfterFeeding) stop.request_stop();
          return fed;
        },
        2);
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(static_cast<bool>(result.failure), c.enginesFail);
    EXPECT_EQ(fs::exists(folder()), c.folderStays);
    const auto stored = library->load(start.id);
    EXPECT_EQ(stored ? std::optional(stored->status) : std::nullopt, c.stored);
    EXPECT_FALSE(MeetingFolderLock::heldElsewhere(folder()));
  }
}

TEST_F(MeetingSessionTest, AResumeFeedsTheStoredChunksAndPassesOnThoseItCannotRead) {
  {
    ChunkStore stored(folder());
    stored.write(silentChunk(0));
    stored.write(silentChunk(1));
  }
  std::vector<ChunkStore::Entry> entries = MeetingList::storedChunks(folder());
  ASSERT_EQ(entries.size(), 2u);
  // An entry whose audio was never written, between the two that are there.
  entries.insert(
      entries.begin() + 1,
      ChunkStore::Entry{.index = 7, .start = 14, .duration = 2, .tracks = {MeetingTrack::me}});
  std::vector<std::int64_t> unreadable;
  const auto feed = MeetingSession::storedFeed(folder(), entries,
                                               [&](std::int64_t index, const std::string& why) {
                                                 EXPECT_FALSE(why.empty());
                                                 unreadable.push_back(index);
                                               });
  const auto result = run(feed, entries.size());
  // Three entries were announced and two fed, yet the run is ready: an unreadable chunk is
  // reported, but does not count as an interruption or a failure.
  EXPECT_EQ(result.outcome, Outcome::ready);
  EXPECT_EQ(result.record.processedChunks, (std::vector<std::int64_t>{0, 1}));
  EXPECT_EQ(unreadable, (std::vector<std::int64_t>{7}));

  // Once stop is requested nothing more is read.
  start.id = makeUUID();
  {
    ChunkStore stored(folder());
    stored.write(silentChunk(0));
  }
  // A separate source, stopped in advance, is given to the stored feed alone; the session's own
  // token stays unstopped. An empty result therefore shows that the feed itself checks its token
  // before the first chunk.
  std::stop_source stopped;
  stopped.request_stop();
  std::vector<std::int64_t> fed;
  run(
      [&](MeetingProcessor& processor, ChunkStore& store, std::stop_token) {
        fed = MeetingSession::storedFeed(folder(), MeetingList::storedChunks(folder()), nullptr)(
            processor, store, stopped.get_token());
        return fed;
      },
      1);
  EXPECT_TRUE(fed.empty());
}

}  // namespace
}  // namespace nelva
