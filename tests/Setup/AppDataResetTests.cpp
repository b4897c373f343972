// The data reset and the upgrade marker on real temporary folders: what survives a reset, that
// links are removed as links and never followed out of the data root, and the marker's reading
// and the reset decision.

#include <gtest/gtest.h>

#include "NelvaCore/Setup/AppDataReset.hpp"
#include "tests/Setup/SetupTestFiles.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva {
namespace {

namespace fs = std::filesystem;

using testing::touch;

TEST(AppDataReset, KeepsOnlyTheListedItemsAndNeverFollowsLinks) {
  testing::TemporaryFolder temporary;
  const fs::path root = temporary.path() / "Nelva";
  const fs::path outside = temporary.path() / "Outside";
  touch(outside / "precious.txt");
  touch(root / "Models/pack/weights.bin");
  touch(root / "Runtime/python/bin/python3");
  touch(root / "BrowserExtension/manifest.json");
  touch(root / "r2-links.json");
  touch(root / "data-version", "30");
  touch(root / "Meetings/A/meeting.json");
  touch(root / "Voices/voices.json");
  touch(root / "settings.json");
  touch(root / ".hidden");
  // This needs a file system that tells letter case apart; elsewhere it would be the same name as
  // the Models folder.
  touch(root / "models");  // letter case matters
  // One link lies directly in the root and one inside a folder that is removed with its contents,
  // since deleting recursively could follow a link too.
  fs::create_directory_symlink(outside, root / "Linked");
  fs::create_directory_symlink(outside, root / "Meetings/Escape");

  const auto removed = AppDataReset::clearFiles(root, AppDataReset::kept());
  // Only names directly under the root are returned, so Meetings/Escape is not listed. They are
  // sorted by byte value: the dot first, then capitals, then small letters.
  EXPECT_EQ(removed, (std::vector<std::string>{".hidden", "Linked", "Meetings", "Voices", "models",
                                               "settings.json"}));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(root)) left.push_back(entry.path().filename());
  // A directory is listed in no particular order, so the names are sorted before comparing.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"BrowserExtension", "Models", "Runtime", "data-version",
                                            "r2-links.json"}));
  EXPECT_TRUE(fs::exists(root / "Models/pack/weights.bin"));
  // The links went, what they pointed at did not.
  EXPECT_EQ(testing::readFile(outside / "precious.txt"), "x");
}

TEST(AppDataReset, ClearsNothingItCannotListOrReachThroughALink) {
  testing::TemporaryFolder temporary;
  // A missing root gives an empty list and does not throw.
  EXPECT_TRUE(AppDataReset::clearFiles(temporary.path() / "missing", {}).empty());
  touch(temporary.path() / "Real/file");
  fs::create_directory_symlink(temporary.path() / "Real", temporary.path() / "Root");
  // Nothing is on the keep list, so only the root being a link protects the file behind it.
  EXPECT_TRUE(AppDataReset::clearFiles(temporary.path() / "Root", {}).empty());
  EXPECT_TRUE(fs::exists(temporary.path() / "Real/file"));
}

TEST(AppDataReset, ClearsTheSettings) {
  testing::TemporaryFolder temporary;
  FileSettingsStore settings(temporary.path() / "settings.json");
  settings.set("analytics.installID", std::string("A"));
  settings.set("onboarded", true);
  touch(temporary.path() / "other.json", "{}");
  // A domain name selects the JSON file of that name beside the settings file and leaves the
  // store's own values alone. Without a name, the store itself is emptied.
  AppDataReset::clearDefaults(settings, "other");
  EXPECT_FALSE(fs::exists(temporary.path() / "other.json"));
  EXPECT_TRUE(settings.flag("onboarded"));
  AppDataReset::clearDefaults(settings);
  EXPECT_FALSE(settings.value("analytics.installID"));
  EXPECT_FALSE(settings.value("onboarded"));
  // A domain name is a name, not a path.
  touch(temporary.path().parent_path() / "escape.json", "{}");
  // Joined to the settings folder as a path, this name would lead exactly to the file just made,
  // so the file's survival shows that the name was refused.
  AppDataReset::clearDefaults(settings, "../escape");
  EXPECT_TRUE(fs::exists(temporary.path().parent_path() / "escape.json"));
  // This file lies outside the temporary folder, which therefore does not clean it up.
  fs::remove(temporary.path().parent_path() / "escape.json");
}

TEST(UpgradeReset, ReadsTheMarkerStrictly) {
  struct Case {
    std::string bytes;
    std::optional<std::int64_t> expected;
  };
  // White space around the number and a sign before it are allowed; anything else beside the
  // digits gives nullopt. So does a number too large for 64 bits, which is not clamped.
  const std::vector<Case> cases = {
      {"30", 30},   {"30\n", 30}, {" \t+31\r\n", 31}, {"-4", -4},   {"", {}},
      {"3o", {}},   {"30 1", {}}, {"+", {}},          {"0x1e", {}}, {"99999999999999999999", {}},
      {"\xff", {}},
  };
  testing::TemporaryFolder temporary;
  EXPECT_EQ(UpgradeReset::storedBuild(temporary.path()), std::nullopt);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    // Overwrites the marker of the row before, so one folder serves all rows.
    touch(UpgradeReset::marker(temporary.path()), c.bytes);
    EXPECT_EQ(UpgradeReset::storedBuild(temporary.path()), c.expected);
  }
}

TEST(UpgradeReset, DecidesFromMarkerSettingsFlagAndLeftoverData) {
  struct Case {
    const char* name;
    std::optional<std::string> marker;
    bool meetings;
    std::optional<std::map<std::string, SettingValue>> settings;
    bool signedIn;
    bool expected;
  };
  // The key's presence is what counts as a sign of earlier use, even with the value false.
  const std::map<std::string, SettingValue> onboarded{{"onboarded", false}};
  // A marker of 30 or more settles the matter whatever else is found. One that cannot be read
  // counts as missing, so the other signs decide: the empty marker beside meetings needs a reset,
  // the letters beside nothing do not.
  const std::vector<Case> cases = {
      {"fresh install", {}, false, {}, false, false},
      {"leftover meetings", {}, true, {}, false, true},
      {"onboarded false still counts", {}, false, onboarded, false, true},
      {"signed in", {}, false, {}, true, true},
      {"current marker", "30\n", true, onboarded, true, false},
      {"newer marker", "31", true, {}, true, false},
      {"older marker", "29", true, {}, false, true},
      {"empty marker", "", true, {}, false, true},
      {"letters", "abc", false, std::map<std::string, SettingValue>{}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TemporaryFolder temporary;
    const fs::path root = temporary.path();
    // These items are present in every row, including the fresh install, so they must not count as
    // leftover data.
    touch(root / "Models/a");
    touch(root / "Runtime/b");
    touch(root / "BrowserExtension/c");
    touch(root / "r2-links.json");
    touch(root / ".DS_Store");
    if (c.meetings) touch(root / "Meetings/A/meeting.json");
    if (c.marker) touch(UpgradeReset::marker(root), *c.marker);
    EXPECT_EQ(UpgradeReset::isNeeded(root, c.settings, c.signedIn), c.expected);
  }
}

TEST(UpgradeReset, MarkDoneCreatesTheRootAndWritesTheBuild) {
  testing::TemporaryFolder temporary;
  const fs::path root = temporary.path() / "a/b";
  UpgradeReset::markDone(root);
  EXPECT_EQ(testing::readFile(UpgradeReset::marker(root)), "30");
  EXPECT_EQ(UpgradeReset::storedBuild(root), 30);
  touch(root / "Meetings/A/meeting.json");
  // Meetings and a signed-in user would each ask for a reset; the marker just written overrules
  // both.
  EXPECT_FALSE(UpgradeReset::isNeeded(root, {}, true));
  // A root that cannot be made throws.
  touch(temporary.path() / "file");
  // A plain file stands where the parent folder would have to be, so the root cannot be created.
  EXPECT_THROW(UpgradeReset::markDone(temporary.path() / "file/root"), std::exception);
}

}  // namespace
}  // namespace nelva
