// The meeting list's rules: which folders are meetings, in which order, how far each got and
// whether it is interrupted, and what a resume carries on with.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "NelvaCore/Foundation/AtomicFile.hpp"
#include "NelvaCore/Foundation/UUID.hpp"
#include "NelvaCore/Meetings/Records/ChunkStore.hpp"
#include "NelvaCore/Meetings/Records/MeetingFolderLock.hpp"
#include "NelvaCore/Meetings/Records/MeetingLibrary.hpp"
#include "NelvaCore/Meetings/Records/MeetingList.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva {
namespace {

namespace fs = std::filesystem;
using Kind = MeetingListState::Kind;

const Date morning = *Date::fromISO8601("2026-03-05T09:00:00Z");

// Places the line in the first five seconds of its 30 s chunk: chunk 2 gives 60 to 65.
TranscriptLine line(std::int64_t chunk) {
  return TranscriptLine{.id = makeUUID(),
                        .chunk = chunk,
                        .start = chunk * 30.0,
                        .end = chunk * 30.0 + 5,
                        .speaker = "Me",
                        .text = "line of chunk " + std::to_string(chunk)};
}

class MeetingListTest : public ::testing::Test {
 protected:
  // A meeting with `chunks` stored chunks of 30 s each.
  std::string store(std::size_t chunks, const std::string& id = makeUUID()) {
    auto store = library.store(id);
    for (std::size_t index = 0; index < chunks; ++index) {
      // 480000 samples over 30 s means 16000 samples per second. Tests here rely on that length
      // when they expect 30 s of duration per stored chunk.
      store->write(MeetingChunk{.index = static_cast<std::int64_t>(index),
                                .start = index * 30.0,
                                .tracks = {{MeetingTrack::me, std::vector<float>(480000, 0.01f)}}});
    }
    return id;
  }
  // Writes only the record; audio comes from `store`. Using just one of the two gives a folder
  // with audio and no record, or a record and no audio.
  MeetingRecord save(const std::string& id, MeetingStatus status, Date startedAt,
                     std::vector<std::int64_t> processed, std::vector<TranscriptLine> lines,
                     double duration) {
    MeetingRecord record{.id = id,
                         .title = "Weekly sync",
                         .startedAt = startedAt,
                         .duration = duration,
                         .status = status,
                         .lines = std::move(lines),
                         .processedChunks = std::move(processed)};
    library.save(record);
    return record;
  }
  // A missing meeting is reported but does not end the test: the caller gets an empty
  // `ListedMeeting` and fails on its own checks, instead of reading an empty optional.
  ListedMeeting listed(const std::string& id) {
    const auto found = MeetingList::find(library, id);
    EXPECT_TRUE(found.has_value()) << id;
    return found.value_or(ListedMeeting{});
  }
  // Call this after the chunks are written, because adding files to a folder changes its
  // modification time.
  void setFolderTime(const std::string& id, Date date) {
    const auto unix = std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::duration<double>(date.unixSeconds()));
    fs::last_write_time(library.directory(id), std::chrono::file_clock::from_sys(
                                                   std::chrono::system_clock::time_point(unix)));
  }

  // The order of these members matters. They are built from top to bottom, so HOME already points
  // at the temporary folder when the library is constructed, and they are destroyed in reverse.
  testing::TemporaryFolder home;
  testing::ScopedEnvironment homeVariable{"HOME", home.path().string()};
  MeetingLibrary library;
};

TEST_F(MeetingListTest, EachMeetingShowsHowFarItGot) {
  const std::string ready = store(2);
  save(ready, MeetingStatus::ready, morning, {0, 1}, {line(0), line(1)}, 55);
  const std::string stopped = store(3);
  // The saved duration of 40 is meant to lose against the audio: three stored chunks of 30 s give
  // 90. Two lines with one processed chunk show that lines and transcribed chunks are counted
  // separately.
  save(stopped, MeetingStatus::recording, morning, {0}, {line(0), line(1)}, 40);
  const std::string noting = store(1);
  save(noting, MeetingStatus::interrupted, morning, {0}, {line(0)}, 30);
  const std::string running = store(2);
  save(running, MeetingStatus::writingNotes, morning, {}, {}, 0);
  // Must live until the end of the test, as the meeting only reads as running while the lock is
  // held. A lock held in this same process counts as another holder.
  const MeetingFolderLock lock(library.directory(running));
  const std::string orphan = store(2);

  // An empty state stands for a ready meeting, whose chunk and line counts stay at their defaults.
  // Its duration is the saved 55, although its two chunks hold 60 s. The running meeting was saved
  // with 0 and shows 60, so there the length comes from the chunks.
  struct Case {
    std::string name;
    std::string id;
    MeetingListState state;
    double duration;
  } cases[] = {
      {"ready: its own duration, its chunks unread", ready, {}, 55},
      {"stopped while recording: the stored audio's length",
       stopped,
       {.kind = Kind::interrupted,
        .status = MeetingStatus::recording,
        .transcribedChunks = 1,
        .storedChunks = 3,
        .lines = 2},
       90},
      {"marked interrupted by its run",
       noting,
       {.kind = Kind::interrupted,
        .status = MeetingStatus::interrupted,
        .transcribedChunks = 1,
        .storedChunks = 1,
        .lines = 1},
       30},
      {"locked by another holder: its record's status",
       running,
       {.kind = Kind::running, .status = MeetingStatus::writingNotes},
       60},
      {"audio without a record", orphan, {.kind = Kind::noRecord, .storedChunks = 2}, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ListedMeeting meeting = listed(c.id);
    EXPECT_EQ(meeting.folder, library.directory(c.id));
    EXPECT_EQ(MeetingList::state(meeting), c.state);
    EXPECT_NEAR(MeetingList::duration(meeting), c.duration, 1e-6);
  }
}

TEST_F(MeetingListTest, NewestFirstWithRecordlessFoldersByTheirTimeAndNoOtherFolders) {
  const std::string early = store(1);
  save(early, MeetingStatus::ready, morning, {0}, {}, 30);
  const std::string late = store(1);
  save(late, MeetingStatus::ready, (morning + 7200), {0}, {}, 30);
  const std::string orphan = store(1);
  // Without a record the folder's time serves as the start. 10:00 puts this one between `late` at
  // 11:00 and `early` at 09:00, so the order fails if recordless folders are simply put first or
  // last.
  setFolderTime(orphan, (morning + 3600));
  // Neither a UUID-named folder without audio nor a folder with audio under another name.
  fs::create_directories(library.directory(makeUUID()));
  fs::create_directories(library.root() / "notes");
  ChunkStore(library.root() / "notes")
      .write(MeetingChunk{.tracks = {{MeetingTrack::me, std::vector<float>(16000, 0.01f)}}});

  std::vector<std::string> ids;
  for (const ListedMeeting& meeting : MeetingList::all(library)) ids.push_back(meeting.id);
  EXPECT_EQ(ids, (std::vector<std::string>{late, orphan, early}));
  // The time passes through a double and the file system's clock, hence the tolerance.
  EXPECT_NEAR(MeetingList::startOf(listed(orphan)).unixSeconds(), (morning + 3600).unixSeconds(),
              1e-3);
  EXPECT_FALSE(MeetingList::find(library, makeUUID()).has_value());
}

TEST_F(MeetingListTest, OnlyAnUnfinishedMeetingWithAudioThatNobodyHoldsCanBeResumed) {
  const std::string ready = store(1);
  save(ready, MeetingStatus::ready, morning, {0}, {}, 30);
  const std::string damaged = store(1);
  // The broken file replaces a record while the audio stays. This must be told apart from having
  // no record at all, which can be resumed.
  writeFileAtomically(library.directory(damaged) / "meeting.json", "{ not a record");
  const std::string running = store(1);
  save(running, MeetingStatus::recording, morning, {}, {}, 0);
  const MeetingFolderLock lock(library.directory(running));
  // Never given chunks, yet its saved record is enough for it to be listed, so the refusal can
  // name the missing audio.
  const std::string silent = makeUUID();
  save(silent, MeetingStatus::recording, morning, {}, {}, 0);
  const std::string stopped = store(2);
  save(stopped, MeetingStatus::recording, morning, {0}, {}, 0);
  const std::string orphan = store(1);

  struct Case {
    std::string name;
    std::string id;
    std::optional<ResumeRefusal> refusal;
  } cases[] = {
      {"ready", ready, ResumeRefusal::finished},
      {"a record that cannot be read", damaged, ResumeRefusal::unreadableRecord},
      {"held by another", running, ResumeRefusal::running},
      {"no audio", silent, ResumeRefusal::noAudio},
      {"stopped", stopped, std::nullopt},
      {"audio without a record", orphan, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MeetingList::whyNotResumable(listed(c.id)), c.refusal);
  }
}

TEST_F(MeetingListTest, AResumeCarriesOnWithWhatTheFinishedChunksGave) {
  const std::string stopped = store(3);
  // The status and the 90 s suggest the recording was complete, but chunk 1 is absent from the
  // processed list. Its line and its chunk notes must therefore go, or transcribing it again on
  // resume would give them twice.
  MeetingRecord saved =
      save(stopped, MeetingStatus::writingNotes, morning, {0, 2}, {line(0), line(1), line(2)}, 90);
  saved.chunkNotes = {ChunkNotes{.chunk = 0}, ChunkNotes{.chunk = 1}};
  library.save(saved);
  const MeetingRecord resumed = MeetingList::resumable(listed(stopped));
  EXPECT_EQ(resumed.status, MeetingStatus::recording);
  // The checks below index into the list, so a wrong size has to end the test here.
  ASSERT_EQ(resumed.lines.size(), 2u);
  EXPECT_EQ(resumed.lines[0].chunk, 0);
  EXPECT_EQ(resumed.lines[1].chunk, 2);
  ASSERT_EQ(resumed.chunkNotes.size(), 1u);
  EXPECT_EQ(resumed.chunkNotes[0].chunk, 0);
  EXPECT_EQ(resumed.title, saved.title);
  EXPECT_EQ(resumed.processedChunks, saved.processedChunks);

  const std::string orphan = store(1);
  setFolderTime(orphan, morning);
  // With no record to carry on from, a new one is made: the folder gives the id and the start
  // time, and the title and source are defaults.
  const MeetingRecord fresh = MeetingList::resumable(listed(orphan));
  EXPECT_EQ(fresh.id, orphan);
  EXPECT_EQ(fresh.title, "Meeting");
  EXPECT_EQ(fresh.source, MeetingSource::imported);
  EXPECT_EQ(fresh.status, MeetingStatus::recording);
  EXPECT_NEAR(fresh.startedAt.unixSeconds(), morning.unixSeconds(), 1e-3);
  EXPECT_TRUE(fresh.lines.empty());
}

TEST(MeetingListLibrary, ExistsOnlyWhenItsFolderIsThereAndAskingMakesNone) {
  const testing::TemporaryFolder home;
  const std::filesystem::path root = home.path() / "Nelva" / "Meetings";
  EXPECT_FALSE(MeetingList::libraryExists(root));
  // Looks at the parent, so that even a partly created path would be noticed. Constructing the
  // library below is what makes the folder.
  EXPECT_FALSE(std::filesystem::exists(root.parent_path()));
  const MeetingLibrary library(root);
  EXPECT_TRUE(MeetingList::libraryExists(root));
}

TEST(MeetingListLibrary, AMeetingSomeoneWorksOnIsNotRemoved) {
  const testing::TemporaryFolder home;
  const MeetingLibrary library(home.path() / "Meetings");
  const MeetingRecord record{.id = makeUUID(), .title = "Held", .startedAt = Date::now()};
  library.save(record);
  const auto meeting = MeetingList::find(library, record.id);
  ASSERT_TRUE(meeting);
  {
    // The inner scope releases the lock at its closing brace; the second `remove` can only succeed
    // after that.
    const MeetingFolderLock working(meeting->folder);
    EXPECT_FALSE(MeetingList::remove(library, *meeting));
    // The refused removal must leave the record readable, not just report false.
    EXPECT_TRUE(library.load(record.id));
  }
  EXPECT_TRUE(MeetingList::remove(library, *meeting));
  EXPECT_FALSE(std::filesystem::exists(meeting->folder));
  EXPECT_FALSE(MeetingList::find(library, record.id));
}

}  // namespace
}  // namespace nelva
