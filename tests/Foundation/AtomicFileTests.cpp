/*
 * Checks the file helpers against real temporary folders: atomic replacement, bounded reads, files
 * that may be absent, folder creation, owner-only saves and moving a damaged file aside. The tests
 * call a helper and then look at what stands on disk, such as contents, permission bits and
 * leftover names. Failures are expected as std::system_error, with the code or message checked
 * where it matters which failure it was. The umask belongs to the whole process, so tests that
 * change it restore it before their checks.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>

#include "NelvaCore/Foundation/AtomicFile.hpp"
#include "tests/Support/StoredFileTraps.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva {
namespace {

namespace fs = std::filesystem;
using nelva::testing::TemporaryFolder;

TEST(AtomicFile, WritesAndReplacesWholeFiles) {
  TemporaryFolder temp;
  const fs::path file = temp.path() / "hello.json";
  writeFileAtomically(file, "first");
  EXPECT_EQ(readWholeFile(file), "first");
  writeFileAtomically(file, "second, longer");
  EXPECT_EQ(readWholeFile(file), "second, longer");
  // Goes from 14 bytes to none, which shows that no tail of the earlier contents survives a
  // shorter save.
  writeFileAtomically(file, "");
  EXPECT_EQ(readWholeFile(file), "");
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 1);
}

TEST(AtomicFile, PermissionsCanBeChosen) {
  TemporaryFolder temp;
  const fs::path file = temp.path() / "pairings.json";
  writeFileAtomically(file, "{}", {.permissions = 0600});
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // st_mode also carries the file type, so the mask keeps just the permission bits.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(AtomicFile, NewFilesFollowTheUmask) {
  TemporaryFolder temp;
  // umask returns the previous mask, which is put back right after the save. A new file's usual
  // 0666 without the bits of 027 is 0640.
  const mode_t old = ::umask(027);
  writeFileAtomically(temp.path() / "f", "x");
  ::umask(old);
  struct stat info {};
  ASSERT_EQ(::stat((temp.path() / "f").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST(AtomicFile, FailedReplaceLeavesNoTemporaryFile) {
  // A folder in the file's place cannot be renamed over, whoever runs the test.
  TemporaryFolder temp;
  const fs::path target = temp.path() / "f";
  // Rename cannot put a regular file over a folder, so the save fails at its last step, when its
  // temporary file already exists.
  fs::create_directories(target / "inside");
  EXPECT_THROW(writeFileAtomically(target, "new"), std::system_error);
  EXPECT_TRUE(fs::is_directory(target / "inside"));
  // The one entry is the folder itself; a forgotten temporary would make it two.
  EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 1);
}

TEST(AtomicFile, MissingFolderIsAnError) {
  TemporaryFolder temp;
  // The atomic writer does not create missing parent folders; it throws.
  EXPECT_THROW(writeFileAtomically(temp.path() / "no" / "f", "x"), std::system_error);
  EXPECT_THROW(readWholeFile(temp.path() / "absent"), std::system_error);
}

// Runs one check for each trap listed in the instantiation below: things that open by path like a
// file but could block a reader or feed it without end.
class ReadWholeFileTrap : public ::testing::TestWithParam<testing::StoredFileTrap> {};

TEST_P(ReadWholeFileTrap, WhatIsNoRegularFileIsRefusedAtOnce) {
  TemporaryFolder temp;
  const fs::path file = temp.path() / "stored.json";
  testing::placeStoredFileTrap(file, GetParam());
  // Stays empty if the read returns without throwing, so the comparison at the end fails in that
  // case too.
  std::optional<std::error_code> refused;
  // Opening a FIFO for reading normally waits for a writer, and /dev/zero never reaches an end, so
  // the read runs under a bound that turns a hang into a failure.
  EXPECT_TRUE(testing::finishesWithin(std::chrono::seconds(10),
                                      [&] {
                                        try {
                                          readWholeFile(file);
                                        } catch (const std::system_error& error) {
                                          refused = error.code();
                                        }
                                      },
                                      {file}));
  // make_error_code yields a code of the generic category, so this asks for that category as well
  // as for the value.
  EXPECT_EQ(refused, std::make_error_code(std::errc::invalid_argument));
}

// The last argument names each case after its trap; GoogleTest accepts only letters, digits and
// underscores there, and the names must differ.
INSTANTIATE_TEST_SUITE_P(Traps, ReadWholeFileTrap,
                         ::testing::Values(testing::StoredFileTrap::fifo,
                                           testing::StoredFileTrap::linkToDevZero),
                         [](const auto& info) { return testing::toString(info.param); });

TEST(AtomicFile, ReadsAFileOfExactlyTheLimitAndRefusesOneByteMore) {
  TemporaryFolder temp;
  const fs::path file = temp.path() / "f";
  writeFileAtomically(file, "12345");
  // The limit is inclusive: five bytes pass with a limit of 5 and are refused with a limit of 4.
  EXPECT_EQ(readWholeFile(file, 5), "12345");
  try {
    readWholeFile(file, 4);
    ADD_FAILURE() << "a file past the limit was read";
  } catch (const std::system_error& error) {
    // Comparing with std::errc goes through an error condition, so a matching code of the system
    // category is accepted as well.
    EXPECT_EQ(error.code(), std::errc::file_too_large);
    EXPECT_NE(std::string(error.what()).find(file.string()), std::string::npos) << error.what();
  }
  // A link to a regular file is followed.
  fs::create_symlink(file, temp.path() / "link");
  EXPECT_EQ(readWholeFile(temp.path() / "link"), "12345");
}

TEST(AtomicFile, CreatedFoldersGetExactlyTheGivenPermissions) {
  TemporaryFolder temp;
  ::chmod(temp.path().c_str(), 0755);
  const mode_t old = ::umask(0277);  // would narrow 0700 to 0500
  // Three levels are missing, so the folders in between are checked as well as the last one.
  const fs::path deep = temp.path() / "Library" / "Nelva" / "LastRecording";
  // Under this mask a plain mkdir would leave 0500. The owner could not write there, so unless
  // root runs the test, each level needs its bits corrected before the next one can be made inside
  // it.
  createFolders(deep, 0700);
  createFolders(deep, 0700);  // existing folders are no error
  ::umask(old);
  for (const fs::path& folder :
       {temp.path() / "Library", temp.path() / "Library" / "Nelva", deep}) {
    SCOPED_TRACE(folder.string());
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
  }
  // A folder that was there keeps its own bits.
  struct stat info {};
  ASSERT_EQ(::stat(temp.path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
}

TEST(AtomicFile, AFileThatIsNotThereYetReadsAsNoneAndEveryOtherFailureThrows) {
  TemporaryFolder temp;
  writeFileAtomically(temp.path() / "present", "bytes");
  EXPECT_EQ(readFileIfPresent(temp.path() / "present"), "bytes");
  // Three kinds of absence read as none: a missing name, a missing folder on the way, and a path
  // that leads through a regular file.
  EXPECT_EQ(readFileIfPresent(temp.path() / "missing"), std::nullopt);
  EXPECT_EQ(readFileIfPresent(temp.path() / "no folder" / "file"), std::nullopt);
  EXPECT_EQ(readFileIfPresent(temp.path() / "present" / "file"), std::nullopt);
  fs::create_directory(temp.path() / "folder");
  // Something does stand at this path, so answering none would wrongly tell the caller that
  // nothing is stored. The same holds for the file over its limit below.
  EXPECT_THROW(readFileIfPresent(temp.path() / "folder"), std::system_error);
  EXPECT_THROW(readFileIfPresent(temp.path() / "present", 4), std::system_error);
}

TEST(AtomicFile, ADamagedFileIsKeptAsideUnderAFreeName) {
  TemporaryFolder temp;
  const fs::path file = temp.path() / "voices.json";
  const fs::path taken = temp.path() / "voices.json.corrupt-1700000000";
  writeFileAtomically(taken, "earlier");
  // This link points nowhere, so a check that follows links would call the name free. It is taken
  // all the same and must be skipped.
  fs::create_symlink(temp.path() / "nowhere", temp.path() / "voices.json.corrupt-1700000000-2");
  writeFileAtomically(file, "damaged");
  // The time is cut to whole seconds, not rounded: 1700000000.9 gives the suffix 1700000000. That
  // name and the one with -2 are taken, so the file lands on -3.
  const auto aside = keepFileAside(file, 1700000000.9, "the damaged voices file");
  ASSERT_TRUE(aside);
  EXPECT_EQ(*aside, temp.path() / "voices.json.corrupt-1700000000-3");
  EXPECT_EQ(readWholeFile(*aside), "damaged");
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(readWholeFile(taken), "earlier");
  // Gone already: nothing to keep.
  EXPECT_EQ(keepFileAside(file, 1700000000, "the damaged voices file"), std::nullopt);
  // A move that fails for another reason names what was to be kept.
  try {
    // taken is a regular file, so the path below it fails with ENOTDIR. Unlike readFileIfPresent,
    // keepFileAside does not treat that as an absent file.
    keepFileAside(taken / "inside", 1700000000, "the damaged history file");
    ADD_FAILURE() << "a file below a file cannot be moved";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::errc::not_a_directory);
    EXPECT_NE(std::string(error.what()).find("cannot move the damaged history file aside"),
              std::string::npos);
  }
}

TEST(AtomicFile, OwnerOnlyFilesAndTheirNewFoldersAreClosedToEveryoneElse) {
  TemporaryFolder temp;
  ::chmod(temp.path().c_str(), 0755);
  const mode_t old = ::umask(0);  // would leave a new file 0666 and a new folder 0777
  const fs::path file = temp.path() / "Nelva" / "Voices" / "voices.json";
  // Creates both missing folders itself, unlike writeFileAtomically, which throws when the parent
  // is absent.
  writeOwnerOnlyFile(file, "[]");
  writeOwnerOnlyFile(file, "[1]");  // replaced whole, still closed
  ::umask(old);
  EXPECT_EQ(readWholeFile(file), "[1]");
  struct Case {
    fs::path path;
    mode_t mode;
  };
  const Case cases[] = {{file, 0600},
                        {temp.path() / "Nelva" / "Voices", 0700},
                        {temp.path() / "Nelva", 0700},
                        {temp.path(), 0755}};  // a folder that was there keeps its bits
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    struct stat info {};
    ASSERT_EQ(::stat(c.path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, c.mode);
  }
  // Nothing but the file itself is left in its folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
}

TEST(AtomicFile, AFileInTheWayOfAFolderIsAnError) {
  TemporaryFolder temp;
  writeFileAtomically(temp.path() / "blocker", "x");
  // The file blocks the path in two places: here as a folder on the way, and below as the last
  // name, where an existing entry is accepted only if it is a folder.
  EXPECT_THROW(createFolders(temp.path() / "blocker" / "inside", 0700), std::system_error);
  EXPECT_THROW(createFolders(temp.path() / "blocker", 0700), std::system_error);
  EXPECT_EQ(readWholeFile(temp.path() / "blocker"), "x");
}

// A process id that no process can have: one above the kernel's largest.
pid_t pidThatNeverRuns() {
  // Remains as the fallback if the file cannot be opened, because reading from a failed stream
  // leaves its target untouched.
  long largest = 4194304;
  std::ifstream("/proc/sys/kernel/pid_max") >> largest;
  return static_cast<pid_t>(largest + 1);
}

std::set<std::string> namesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

TEST(AtomicFile, SaveRemovesTheTemporariesOfWritersThatDiedAndNothingElse) {
  TemporaryFolder temp;
  const fs::path file = temp.path() / "dictionary.json";
  const std::string dead = std::to_string(pidThatNeverRuns());
  struct Case {
    std::string name;
    bool removed;
  };
  // A name is swept if it consists of a dot, the target's name, a dot, the id of a process that is
  // gone, a dot and sixteen lowercase hex digits. Each row marked false departs from that in one
  // respect.
  const Case cases[] = {
      {".dictionary.json." + dead + ".0123456789abcdef", true},
      // A live writer: this process's own, and another process that runs.
      {".dictionary.json." + std::to_string(::getpid()) + ".0123456789abcdef", false},
      {".dictionary.json." + std::to_string(::getppid()) + ".0123456789abcdef", false},
      // Another file's temporaries, and names that only look alike.
      {".meeting.json." + dead + ".0123456789abcdef", false},
      {".dictionary.json." + dead + ".0123456789ABCDEF", false},
      {".dictionary.json." + dead + ".0123", false},
      {".dictionary.json.0123456789abcdef", false},
      {"dictionary.json." + dead + ".0123456789abcdef", false},
  };
  for (const Case& c : cases) nelva::testing::writeFile(temp.path() / c.name, "half a save");
  // A temporary whose writer is gone by its process id but still holds the lock (a writer in
  // another PID namespace) is left alone too.
  const std::string locked = ".dictionary.json." + dead + ".fedcba9876543210";
  nelva::testing::writeFile(temp.path() / locked, "half a save");
  // Read access is enough for flock. O_CLOEXEC keeps the descriptor out of programs started
  // meanwhile, which would otherwise hold the lock open.
  const int held = ::open((temp.path() / locked).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // A flock belongs to the open file description, not to the process, so the save below meets a
  // conflict when it opens the file anew, even though the same process holds the lock.
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  writeFileAtomically(file, "{}");
  // Taken while the lock is still held, so the locked temporary must be among these names.
  const auto names = namesIn(temp.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(names.count(c.name) == 0, c.removed);
  }
  EXPECT_EQ(names.count(locked), 1u);
  EXPECT_EQ(names.count("dictionary.json"), 1u);
  ::close(held);

  // Once the lock is gone, the next save takes that one too.
  writeFileAtomically(file, "{}");
  EXPECT_EQ(namesIn(temp.path()).count(locked), 0u);
  EXPECT_EQ(readWholeFile(file), "{}");
}

}  // namespace
}  // namespace nelva
