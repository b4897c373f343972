// The meeting archive on a temporary data root and archive root: what archiving moves and
// writes, folder names, which archives are pending, and restoring with skipped meetings, voice
// merges, damaged voice files and the removal of emptied folders.

#include <gtest/gtest.h>

#include "NelvaCore/Meetings/Notes/VoiceMemory.hpp"
#include "NelvaCore/Meetings/Records/MeetingLibrary.hpp"
#include "NelvaCore/Setup/MeetingArchive.hpp"
#include "tests/Setup/SetupTestFiles.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva {
namespace {

namespace fs = std::filesystem;

using testing::touch;

// Everything but the name and x is fixed, so two voices made here differ only through those two.
// That lets a test put the same name on both sides of a merge, Mina with 2 and Mina with 9, and
// see which one was kept.
KnownVoice voice(const std::string& name, float x) {
  return {name, {x, 0.5f}, 3, Date::fromUnixSeconds(1'700'000'000), std::nullopt};
}

// Goes through the library's own encoder, and readVoices() through its decoder, so the tests
// compare voices and do not depend on how the JSON is laid out.
void writeVoices(const fs::path& file, const std::vector<KnownVoice>& voices) {
  touch(file, MeetingLibrary::encoder.encode(Json(voices)));
}

std::vector<KnownVoice> readVoices(const fs::path& file) {
  return MeetingLibrary::decoder.decode(testing::readFile(file)).get<std::vector<KnownVoice>>();
}

// Keeps the order in which children() returns the entries, so comparing the result with A, B
// checks that order too, even though B is created first.
std::vector<std::string> names(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& path : MeetingArchive::children(folder)) found.push_back(path.filename());
  return found;
}

// 2025-03-01 14:05:00 UTC.
const Date march = Date::fromUnixSeconds(1740837900);

class MeetingArchiveTest : public ::testing::Test {
 protected:
  // The expected folder names hold the clock time 14.05, which is the time of `march` in UTC, so
  // the zone is pinned. tzset() makes the C library take up the changed variable.
  void SetUp() override { setenv("TZ", "UTC", 1), tzset(); }
  testing::TemporaryFolder temporary;
  // Members are built in the order they are declared: both paths need `temporary`, and the archive
  // needs both paths. Neither folder is created here, which lets a test check that an archive root
  // appears only when something is archived.
  fs::path root = temporary.path() / "Archive";
  fs::path data = temporary.path() / "Data";
  MeetingArchive archive{root, data};
  fs::path liveVoices = data / "Voices/voices.json";
};

TEST_F(MeetingArchiveTest, ArchivesTheLibraryAndTheVoicesAndWritesTheManifest) {
  // With no meetings and no voices there is nothing to archive: the result is empty and not even
  // the root folder is made.
  EXPECT_EQ(archive.archive("rafi@example.com", march), std::nullopt);
  EXPECT_FALSE(fs::exists(root));

  touch(data / "Meetings/B/meeting.json");
  touch(data / "Meetings/A/meeting.json");
  // A stray hidden file is not a meeting, so the count below is 2 and not 3.
  touch(data / "Meetings/.DS_Store");
  writeVoices(liveVoices, {voice("Rafi", 1)});
  EXPECT_EQ(archive.meetingCount(), 2);
  // The slash and the colon cannot stay in a folder name and become hyphens there, while the
  // manifest keeps the address as it was given.
  const auto made = archive.archive("Rafi/x:y@Example.com", march);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->folder, root / "Rafi-x-y@Example.com 2025-03-01 14.05");
  EXPECT_EQ(made->meetings, 2);
  EXPECT_EQ(names(made->folder / "Meetings"), (std::vector<std::string>{"A", "B"}));
  EXPECT_TRUE(fs::exists(made->folder / "Voices/voices.json"));
  EXPECT_FALSE(fs::exists(liveVoices));
  EXPECT_EQ(archive.meetingCount(), 0);
  // Compares the exact text: keys in alphabetical order, two spaces of indent, the slash escaped,
  // the time in UTC and no newline at the end.
  EXPECT_EQ(
      testing::readFile(made->folder / "archive.json"),
      "{\n  \"archivedAt\": \"2025-03-01T14:05:00Z\",\n  \"email\": \"Rafi\\/x:y@Example.com\",\n"
      "  \"meetings\": 2,\n  \"version\": 1,\n  \"voices\": true\n}");
  // Reading the folder back has to give an entry equal to the one that archive() returned.
  EXPECT_EQ(archive.entry(made->folder), made);
}

TEST_F(MeetingArchiveTest, FolderNamesCountUpAndNeverHideTheArchive) {
  struct Case {
    std::optional<std::string> email;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a@b.c", "a@b.c 2025-03-01 14.05"},
      {"a@b.c", "a@b.c 2025-03-01 14.05 (2)"},
      {"a@b.c", "a@b.c 2025-03-01 14.05 (3)"},
      {std::nullopt, "Signed out 2025-03-01 14.05"},
      {".hidden@b.c", "-hidden@b.c 2025-03-01 14.05"},
  };
  // Archiving moves the voices file away, so each pass writes a new one. The folders of earlier
  // passes stay, which is why the same address in the same minute gets no suffix, then (2), then
  // (3).
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    writeVoices(liveVoices, {voice("Rafi", 1)});
    const auto made = archive.archive(c.email, march);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->folder.filename(), c.expected);
    EXPECT_EQ(made->manifest.meetings, 0);
    EXPECT_TRUE(made->manifest.voices);
    // The Meetings folder is made even when only voices were archived.
    EXPECT_TRUE(fs::is_directory(made->folder / "Meetings"));
  }
  writeVoices(liveVoices, {voice("Rafi", 1)});
  // The length of 3 keeps the zero byte inside the string; without it the address would end after
  // the a. The refusal has to come before anything is moved, so the live voices must still be
  // there afterwards.
  EXPECT_THROW(archive.archive(std::string("a\0b", 3), march), std::invalid_argument);
  EXPECT_TRUE(fs::exists(liveVoices));
  // The hidden-looking address is still pending under its own name.
  EXPECT_EQ(archive.pending(".HIDDEN@b.c").size(), 1u);
}

TEST_F(MeetingArchiveTest, PendingListsOnlyThisAddressesArchivesThatHoldSomething) {
  // Each call puts meeting M back first, because the archive made before it took M away. Without
  // something to archive, the result would be empty and could not be dereferenced.
  const auto makeWithMeeting = [&](const std::optional<std::string>& email, Date at) {
    touch(data / "Meetings/M/meeting.json");
    return *archive.archive(email, at);
  };
  const auto older = makeWithMeeting("rafi@example.com", march);
  const auto newer = makeWithMeeting("RAFI@example.com", march + 3600);
  // The same time as `newer`, so sorting by time alone leaves a tie; the expected list below puts
  // `newer` first.
  const auto sameTime = makeWithMeeting("rafi@example.com", march + 3600);  // "... (2)"
  makeWithMeeting("other@example.com", march);
  const auto signedOut = makeWithMeeting(std::nullopt, march);
  const auto emptied = makeWithMeeting("rafi@example.com", march + 60);
  // This archive held one meeting and no voices, so taking the meeting out leaves an intact
  // manifest with nothing to restore.
  fs::remove_all(emptied.folder / "Meetings/M");
  // The address matches but the other manifest fields are absent, so the folder is neither pending
  // nor readable as an entry.
  touch(root / "Broken/archive.json", "{\"email\":\"rafi@example.com\"}");

  // A missing address and an empty one both list nothing, although an archive made while signed
  // out exists.
  for (const std::optional<std::string>& none :
       {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    EXPECT_TRUE(archive.pending(none).empty());
  }
  // The address matches whatever its case, and the newest archive comes first: the two from 15:05,
  // then the one from 14:05.
  const auto pending = archive.pending("Rafi@Example.COM");
  std::vector<fs::path> folders;
  for (const auto& entry : pending) folders.push_back(entry.folder);
  EXPECT_EQ(folders, (std::vector<fs::path>{newer.folder, sameTime.folder, older.folder}));
  EXPECT_EQ(pending.front().meetings, 1);
  // Archives without an address are never pending, but can be read.
  ASSERT_TRUE(archive.entry(signedOut.folder));
  EXPECT_EQ(archive.entry(signedOut.folder)->manifest.email, std::nullopt);
  EXPECT_EQ(archive.entry(root / "Broken"), std::nullopt);
}

TEST_F(MeetingArchiveTest, RestoreMovesMeetingsBackMergesVoicesAndRemovesTheArchive) {
  touch(data / "Meetings/A/meeting.json", "a");
  touch(data / "Meetings/B/meeting.json", "b");
  writeVoices(liveVoices, {voice("Rafi", 1), voice("Mina", 2), voice("Joy", 3)});
  const auto made = *archive.archive("rafi@example.com", march);
  // The lambda runs only after the first archive has taken A and B, so C lands in the second
  // archive alone.
  const auto other = *[&] {
    touch(data / "Meetings/C/meeting.json");
    return archive.archive("other@example.com", march);
  }();

  // Mina is now known on both sides. The live Mina with 9 wins over the archived one with 2, and
  // the archived voices with new names follow the live ones in their archived order.
  writeVoices(liveVoices, {voice("Mina", 9), voice("Zed", 4)});
  const auto restored = archive.restore(made);
  // Two meetings moved back, none skipped and two voices added: Rafi and Joy count, Mina does not.
  EXPECT_EQ(restored, (MeetingArchive::Restored{2, 0, 2}));
  EXPECT_EQ(testing::readFile(data / "Meetings/A/meeting.json"), "a");
  EXPECT_EQ(readVoices(liveVoices), (std::vector<KnownVoice>{voice("Mina", 9), voice("Zed", 4),
                                                             voice("Rafi", 1), voice("Joy", 3)}));
  EXPECT_FALSE(fs::exists(made.folder));
  // Another archive folder keeps the root; restoring the last one removes it.
  EXPECT_TRUE(fs::exists(root));
  archive.restore(other);
  EXPECT_FALSE(fs::exists(root));
}

TEST_F(MeetingArchiveTest, SkippedMeetingsStayArchivedAndPending) {
  touch(data / "Meetings/A/meeting.json", "archived");
  touch(data / "Meetings/B/meeting.json");
  const auto made = *archive.archive("rafi@example.com", march);
  // A live meeting now has the name of an archived one. Restoring must not overwrite it, so A is
  // skipped and both copies keep their own text.
  touch(data / "Meetings/A/meeting.json", "live");
  EXPECT_EQ(archive.restore(made), (MeetingArchive::Restored{1, 1, 0}));
  EXPECT_EQ(testing::readFile(data / "Meetings/A/meeting.json"), "live");
  EXPECT_EQ(testing::readFile(made.folder / "Meetings/A/meeting.json"), "archived");
  ASSERT_EQ(archive.pending("rafi@example.com").size(), 1u);
  // The entry counts what the folder holds now, which is 1, while the manifest below still says 2,
  // the number at the time of archiving.
  EXPECT_EQ(archive.pending("rafi@example.com")[0].meetings, 1);
  EXPECT_EQ(archive.pending("rafi@example.com")[0].manifest.meetings, 2);
}

TEST_F(MeetingArchiveTest, VoicesThatCannotBeMergedAreNeverLost) {
  struct Case {
    const char* name;
    bool archivedDamaged;
    std::optional<std::string> live;  // none: no live file
    std::int64_t voices;
    bool archiveKept;
  };
  const std::vector<Case> cases = {
      {"no live file", false, std::nullopt, 2, false},
      {"damaged live file", false, "{not json", 0, true},
      {"damaged archived file", true, std::nullopt, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own roots, so the last check, that the whole archive root is gone, is not
    // disturbed by an archive that another case kept.
    testing::TemporaryFolder scratch;
    MeetingArchive here(scratch.path() / "Archive", scratch.path() / "Data");
    const fs::path live = scratch.path() / "Data/Voices/voices.json";
    touch(scratch.path() / "Data/Meetings/A/meeting.json");
    if (c.archivedDamaged) {
      // Archiving moves this broken file like any other; the damage matters only when a restore
      // tries to read it.
      touch(live, "[{\"name\":");
    } else {
      writeVoices(live, {voice("Rafi", 1), voice("Mina", 2)});
    }
    const auto made = *here.archive("rafi@example.com", march);
    // Written after archiving, since archive() would otherwise have taken this file as the one to
    // store.
    if (c.live) touch(live, *c.live);
    const auto restored = here.restore(made);
    // The meeting comes back in every case: trouble with the voices does not hold it up, it only
    // leaves the voice count at 0.
    EXPECT_EQ(restored, (MeetingArchive::Restored{1, 0, c.voices}));
    EXPECT_TRUE(fs::exists(scratch.path() / "Data/Meetings/A"));
    EXPECT_EQ(fs::exists(made.folder / "Voices/voices.json"), c.archiveKept);
    // A live file that cannot be read is left byte for byte as it was, not replaced by the
    // archived voices.
    if (c.live) {
      EXPECT_EQ(testing::readFile(live), *c.live);
    }
    if (!c.archiveKept) {
      EXPECT_EQ(readVoices(live), (std::vector<KnownVoice>{voice("Rafi", 1), voice("Mina", 2)}));
      EXPECT_FALSE(fs::exists(scratch.path() / "Archive"));
    } else {
      // The only meeting is already back, so the voices file alone keeps this archive pending.
      EXPECT_EQ(here.pending("rafi@example.com").size(), 1u);
    }
  }
}

}  // namespace
}  // namespace nelva
