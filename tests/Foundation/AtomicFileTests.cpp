#include <gtest/gtest.h>
#include <sys/stat.h>

#include "NelvaCore/Foundation/AtomicFile.hpp"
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
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(AtomicFile, NewFilesFollowTheUmask) {
  TemporaryFolder temp;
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
  fs::create_directories(target / "inside");
  EXPECT_THROW(writeFileAtomically(target, "new"), std::system_error);
  EXPECT_TRUE(fs::is_directory(target / "inside"));
  EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 1);
}

TEST(AtomicFile, MissingFolderIsAnError) {
  TemporaryFolder temp;
  EXPECT_THROW(writeFileAtomically(temp.path() / "no" / "f", "x"), std::system_error);
  EXPECT_THROW(readWholeFile(temp.path() / "absent"), std::system_error);
}

TEST(AtomicFile, CreatedFoldersGetExactlyTheGivenPermissions) {
  TemporaryFolder temp;
  ::chmod(temp.path().c_str(), 0755);
  const mode_t old = ::umask(0277);  // would narrow 0700 to 0500
  const fs::path deep = temp.path() / "Library" / "Nelva" / "LastRecording";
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

TEST(AtomicFile, AFileInTheWayOfAFolderIsAnError) {
  TemporaryFolder temp;
  writeFileAtomically(temp.path() / "blocker", "x");
  EXPECT_THROW(createFolders(temp.path() / "blocker" / "inside", 0700), std::system_error);
  EXPECT_THROW(createFolders(temp.path() / "blocker", 0700), std::system_error);
  EXPECT_EQ(readWholeFile(temp.path() / "blocker"), "x");
}

}  // namespace
}  // namespace nelva
