#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "NelvaCore/Foundation/FolderMembers.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;

std::vector<std::string> sortedNames(const std::vector<fs::path>& members) {
  std::vector<std::string> names;
  for (const fs::path& member : members) names.push_back(member.filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(FolderMembers, ListsEveryDirectMemberHiddenOnesIncluded) {
  TemporaryFolder temp;
  fs::create_directories(temp.path() / "Sub" / "deeper");
  testing::writeFile(temp.path() / "a.json", "{}");
  testing::writeFile(temp.path() / ".hidden", "x");
  const auto members = folderMembers(temp.path());
  EXPECT_EQ(sortedNames(members), (std::vector<std::string>{".hidden", "Sub", "a.json"}));
  for (const fs::path& member : members) EXPECT_EQ(member.parent_path(), temp.path());
}

TEST(FolderMembers, WhatCannotBeListedHoldsNothing) {
  TemporaryFolder temp;
  testing::writeFile(temp.path() / "file", "x");
  for (const fs::path& folder : {temp.path() / "missing", temp.path() / "file", fs::path()}) {
    SCOPED_TRACE(folder.string());
    EXPECT_TRUE(folderMembers(folder).empty());
  }
}

}  // namespace
}  // namespace nelva
