#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "NelvaCore/Foundation/NelvaFolders.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva {
namespace {

using nelva::testing::ScopedEnvironment;

std::string accountHome() {
  passwd* entry = getpwuid(getuid());
  return entry && entry->pw_dir ? entry->pw_dir : "/";
}

TEST(NelvaFolders, HomeFollowsHomeVariable) {
  ScopedEnvironment home("HOME", "/tmp/someone");
  EXPECT_EQ(NelvaFolders::home(), "/tmp/someone");
  EXPECT_EQ(NelvaFolders::root(), "/tmp/someone/Library/Application Support/Nelva");
  EXPECT_EQ(NelvaFolders::models(), "/tmp/someone/Library/Application Support/Nelva/Models");
  EXPECT_EQ(NelvaFolders::python(),
            "/tmp/someone/Library/Application Support/Nelva/Runtime/python/bin/python3");
}

TEST(NelvaFolders, EmptyOrMissingHomeFallsBackToTheAccount) {
  {
    ScopedEnvironment home("HOME", "");
    EXPECT_EQ(NelvaFolders::home(), accountHome());
  }
  {
    ScopedEnvironment home("HOME", std::nullopt);
    EXPECT_EQ(NelvaFolders::home(), accountHome());
  }
  // Blanks are a value like any other: only the empty text falls back.
  ScopedEnvironment home("HOME", "  ");
  EXPECT_EQ(NelvaFolders::home(), "  ");
}

TEST(NelvaFolders, ChangedEnvironmentTakesEffectAtTheNextCall) {
  ScopedEnvironment first("HOME", "/tmp/a");
  EXPECT_EQ(NelvaFolders::root(), "/tmp/a/Library/Application Support/Nelva");
  ScopedEnvironment second("HOME", "/tmp/b");
  EXPECT_EQ(NelvaFolders::root(), "/tmp/b/Library/Application Support/Nelva");
}

TEST(NelvaFolders, ModelsPathOverrides) {
  ScopedEnvironment home("HOME", "/h");
  struct Case {
    Environment environment;
    std::string expected;
  } cases[] = {
      {{}, "/h/Library/Application Support/Nelva/Models"},
      {{{"NELVA_MODELS", "/m2"}}, "/m2"},
      {{{"NELVA_MODELS_DIR", "/m1"}, {"NELVA_MODELS", "/m2"}}, "/m1"},
      {{{"NELVA_MODELS_DIR", ""}, {"NELVA_MODELS", "/m2"}}, ""},
      {{{"NELVA_MODELS_DIR", " /x "}}, " /x "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(NelvaFolders::modelsPath(c.environment), c.expected);
  }
}

TEST(NelvaFolders, PythonPathOverride) {
  ScopedEnvironment home("HOME", "/h");
  EXPECT_EQ(NelvaFolders::pythonPath({}),
            "/h/Library/Application Support/Nelva/Runtime/python/bin/python3");
  EXPECT_EQ(NelvaFolders::pythonPath({{"NELVA_PYTHON", "/usr/bin/python3"}}), "/usr/bin/python3");
  EXPECT_EQ(NelvaFolders::pythonPath({{"NELVA_PYTHON", ""}}), "");
}

}  // namespace
}  // namespace nelva
