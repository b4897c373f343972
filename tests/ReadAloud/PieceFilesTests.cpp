/*
 * Tests the way rendered audio travels from the sidecar to the engine: raw little-endian floats in
 * files, named by a JSON reply, which are decoded and then deleted. Paths in a reply are accepted
 * only for files of the current job directly in the scratch folder, because accepting one means
 * deleting it. The scratch folder's lifetime and the removal of a model subfolder are tested here
 * too, both with real files in temporary folders.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>

#include "NelvaCore/ReadAloud/IndicSpeakEngine.hpp"
#include "NelvaCore/ReadAloud/PieceFiles.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;

// Writes the lowest byte first by shifting, so the result is the same on any host: 1.0 is
// 0x3F800000 and becomes 00 00 80 3F.
std::string bytesOf(const std::vector<float>& samples) {
  std::string bytes;
  for (float value : samples) {
    const auto word = std::bit_cast<std::uint32_t>(value);
    for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<char>(word >> (8 * b)));
  }
  return bytes;
}

std::vector<float> decode(const std::string& bytes) {
  return IndicSpeakEngine::samples(
      {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

TEST(PieceSamples, DecodesWholeLittleEndianFloatsAndZeroesNonFiniteOnes) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Ten bytes hold two whole floats; the two bytes left over are ignored, not treated as an error.
  EXPECT_EQ(decode(bytesOf({0.5f, -0.25f}) + "\x01\x02"), (std::vector<float>{0.5f, -0.25f}));
  EXPECT_EQ(decode(bytesOf({1.0f}) + "xyz"), std::vector<float>{1.0f});
  // Non-finite samples become 0 instead of being left out, so the piece keeps its length and
  // timing.
  EXPECT_EQ(decode(bytesOf({nan, 0.75f, inf, -inf})), (std::vector<float>{0, 0.75f, 0, 0}));
  EXPECT_EQ(decode("abc"), std::vector<float>{});
  // Byte order is fixed, not the machine's: 0x3F800000 is 1.0.
  EXPECT_EQ(decode(std::string("\x00\x00\x80\x3F", 4)), std::vector<float>{1.0f});
}

TEST(ScratchFolders, ArePrivateFreshAndRemovedWithTheirOwner) {
  fs::path made;
  {
    ScratchFolder first("nelva-speak");
    ScratchFolder second("nelva-speak");
    // The constructor creates nothing. The folder appears at the first ensure, and later calls
    // return the same one.
    EXPECT_EQ(first.path(), std::nullopt);
    made = first.ensure();
    EXPECT_EQ(first.ensure(), made);
    // Two owners with the same prefix get different folders, so neither removes the other's files.
    EXPECT_NE(second.ensure(), made);
    EXPECT_EQ(testing::permissionsOf(made), 0700u);
    EXPECT_EQ(made.parent_path(), fs::temp_directory_path());
    EXPECT_EQ(made.filename().string().rfind("nelva-speak-", 0), 0u);
    // Leaves a file behind, so the removal at the end of the scope has to cope with a folder that
    // isn't empty.
    testing::writeFile(made / "read-1-0.f32", "1234");
  }
  EXPECT_FALSE(fs::exists(made));
}

class PolledPieces : public ::testing::Test {
 protected:
  SidecarProcess::Reply reply(const Json& whole) {
    // The reply holds the whole JSON as text under one key, which readPolledPieces has to parse
    // again.
    return {{SidecarProcess::jsonKey, whole.dump()}};
  }
  fs::path piece(const std::string& name, const std::vector<float>& samples) {
    const fs::path path = folder.path() / name;
    testing::writeFile(path, bytesOf(samples));
    return path;
  }
  TemporaryFolder folder;
  TemporaryFolder elsewhere;
};

TEST_F(PolledPieces, ReadsAndDeletesTheJobsPiecesInOrder) {
  const fs::path a = piece("read-3-1.f32", {0.5f});
  const fs::path b = piece("read-3-0.f32", {0.25f, 0.125f});
  // Pieces come back in the order of the reply, not sorted by index. The index 0.9 is cut to 0,
  // not rounded to 1.
  const PiecePoll polled = readPolledPieces(
      reply({{"done", {{{"index", 1}, {"f32", a.string()}}, {{"index", 0.9}, {"f32", b.string()}}}},
             {"left", 2}}),
      folder.path(), "read-3");
  EXPECT_EQ(polled, (PiecePoll{.done = {{1, {0.5f}}, {0, {0.25f, 0.125f}}}, .left = 2}));
  EXPECT_FALSE(fs::exists(a));
  EXPECT_FALSE(fs::exists(b));
}

TEST_F(PolledPieces, MalformedElementsAndRepliesGiveNothingForThem) {
  const fs::path a = piece("read-1-0.f32", {1.0f});
  struct Case {
    const char* name;
    Json whole;
    PiecePoll expected;
  };
  // One bad element voids the whole list: in "done not all objects" the first element is sound,
  // yet no piece is taken. A "left" that is a number is still used when the list is refused.
  const std::vector<Case> cases = {
      {"no done, no left", Json::object(), {}},
      {"left alone", {{"left", 4}}, {.left = 4}},
      {"left not a number", {{"done", Json::array()}, {"left", "3"}}, {}},
      {"done not all objects", {{"done", {{{"index", 0}, {"f32", a.string()}}, 7}}}, {}},
      {"index missing", {{"done", {{{"f32", a.string()}}}}, {"left", 1}}, {.left = 1}},
      {"f32 not text", {{"done", {{{"index", 0}, {"f32", 5}}}}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(readPolledPieces(reply(c.whole), folder.path(), "read-1"), c.expected);
  }
  EXPECT_TRUE(fs::exists(a));  // never taken by a malformed element
}

TEST_F(PolledPieces, FilesOutsideTheJobAreNeitherReadNorDeleted) {
  const fs::path outside = elsewhere.path() / "read-1-0.f32";
  testing::writeFile(outside, bytesOf({1.0f}));
  const fs::path otherJob = piece("read-2-0.f32", {1.0f});
  // As text this path starts with the scratch folder, but the ".." leads out of it, so comparing
  // prefixes would not be enough.
  const fs::path sneaky = folder.path() / ".." / elsewhere.path().filename() / "read-1-0.f32";
  const fs::path link = folder.path() / "read-1-5.f32";
  // The link has a proper name and place, but reading it would reach a file outside the folder.
  fs::create_symlink(outside, link);
  const fs::path valid = piece("read-1-1.f32", {0.5f});

  Json done = Json::array();
  for (const fs::path& path : {outside, otherJob, sneaky, link, fs::path("read-1-0.f32"), valid}) {
    // The index is the list's length before the element is added, so the six paths get 0 to 5 and
    // the valid one, being last, gets 5.
    done.push_back({{"index", done.size()}, {"f32", path.string()}});
  }
  const PiecePoll polled = readPolledPieces(reply({{"done", done}}), folder.path(), "read-1");
  ASSERT_EQ(polled.done.size(), 1u);
  EXPECT_EQ(polled.done[0].index, 5);
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::exists(otherJob));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_FALSE(fs::exists(valid));
  // Without a job nothing is taken.
  EXPECT_TRUE(readPolledPieces(reply({{"done", done}}), folder.path(), "").done.empty());
}

TEST_F(PolledPieces, AnUnreadablePieceFailsThePollAndLeavesTheRest) {
  const fs::path later = piece("read-1-1.f32", {0.5f});
  // The name and place fit the job, so the path is accepted and it's the reading that fails.
  const fs::path gone = folder.path() / "read-1-0.f32";  // never written
  const Json whole = {
      {"done", {{{"index", 0}, {"f32", gone.string()}}, {{"index", 1}, {"f32", later}}}},
      {"left", 0}};
  EXPECT_THROW(readPolledPieces(reply(whole), folder.path(), "read-1"), std::system_error);
  // The second piece had not been reached when the first one threw, so its file is still on disk.
  EXPECT_TRUE(fs::exists(later));
}

TEST(ModelSubfolderRemoval, RemovesOnlyThatFolderAndFollowsNoLink) {
  TemporaryFolder models;
  TemporaryFolder outside;
  testing::writeFile(outside.path() / "keep.txt", "precious");
  const fs::path mlx = models.path() / "indic-speak-mlx";
  fs::create_directories(mlx / "nested" / "deeper");
  testing::writeFile(mlx / "weights.bin", "w");
  testing::writeFile(mlx / "nested" / "deeper" / "part.bin", "p");
  // Both links point out of the folder. A removal that followed them would delete keep.txt, which
  // is checked below.
  fs::create_symlink(outside.path(), mlx / "nested" / "to-outside");
  fs::create_symlink(outside.path() / "keep.txt", mlx / "file-link");
  fs::create_directories(models.path() / "indic-speak");
  testing::writeFile(models.path() / "indic-speak" / "model.safetensors", "m");

  removeModelSubfolder(models.path(), "indic-speak-mlx");
  // symlink_status looks at the entry itself. A plain exists follows links and would miss a
  // dangling one left in place.
  EXPECT_FALSE(fs::exists(fs::symlink_status(mlx)));
  EXPECT_EQ(testing::readFile(outside.path() / "keep.txt"), "precious");
  EXPECT_TRUE(fs::exists(models.path() / "indic-speak" / "model.safetensors"));

  // A link in the folder's place is removed as a link; its target stays whole.
  fs::create_symlink(outside.path(), mlx);
  removeModelSubfolder(models.path(), "indic-speak-mlx");
  EXPECT_FALSE(fs::exists(fs::symlink_status(mlx)));
  EXPECT_TRUE(fs::exists(outside.path() / "keep.txt"));

  // Missing folders are no failure; names that climb or descend are refused.
  removeModelSubfolder(models.path(), "indic-speak-mlx");
  removeModelSubfolder(models.path() / "absent", "indic-speak-mlx");
  // Joined to the models folder, an empty name or "." would mean that folder itself and ".." its
  // parent, so the whole store or more would be deleted. The name must be a single plain
  // component.
  for (const char* name : {"", ".", "..", "../x", "a/b"}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(removeModelSubfolder(models.path(), name), std::invalid_argument);
  }
  EXPECT_TRUE(fs::exists(models.path() / "indic-speak"));
}

}  // namespace
}  // namespace nelva
