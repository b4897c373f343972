// The learnt cepstral means per model and source: kept in owner-only files that a new store reads
// back, damaged files ignored and replaced, one session's reach bounded, sources kept apart.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "NelvaCore/Foundation/Json.hpp"
#include "NelvaCore/Platform/Speech/CepstralMeanStore.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;

const std::string model = "en-us";
const std::string phone = "phone 5F3A";

std::vector<float> mean(float c0, float rest = 1.0f) {
  std::vector<float> values(13, rest);
  values[0] = c0;
  return values;
}

class CepstralMeans : public ::testing::Test {
 protected:
  fs::path folder() const { return temporary_.path() / "Speech"; }
  TemporaryFolder temporary_;
};

TEST_F(CepstralMeans, AStoredMeanIsReadBackByTheNextProcessFromAnOwnerOnlyFile) {
  {
    CepstralMeanStore store(folder());
    EXPECT_FALSE(store.mean(model, phone));
    store.learn(model, phone, mean(43, 2));
  }
  CepstralMeanStore later(folder());
  const auto stored = later.mean(model, phone);
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, mean(43, 2));

  const auto file = later.file(model, phone);
  ASSERT_TRUE(file);
  EXPECT_TRUE(fs::is_regular_file(*file));
  EXPECT_EQ(file->parent_path().parent_path(), folder());
  EXPECT_EQ(testing::permissionsOf(*file), 0600u);
  EXPECT_EQ(testing::permissionsOf(file->parent_path()), 0700u);
  EXPECT_EQ(testing::permissionsOf(folder()), 0700u);
}

TEST_F(CepstralMeans, WithoutAFolderTheMeansLastAsLongAsTheStore) {
  CepstralMeanStore store;
  store.learn(model, phone, mean(42));
  EXPECT_EQ(store.mean(model, phone), mean(42));
  EXPECT_FALSE(store.file(model, phone));
}

struct Damage {
  const char* name;
  std::string bytes;
};

class DamagedMeanFile : public CepstralMeans, public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedMeanFile, IsIgnoredAndReplacedByTheNextSessionThatLearns) {
  const fs::path file = *CepstralMeanStore(folder()).file(model, phone);
  fs::create_directories(file.parent_path());
  testing::writeFile(file, GetParam().bytes);

  CepstralMeanStore store(folder());
  EXPECT_FALSE(store.mean(model, phone)) << "a damaged file was used";
  store.learn(model, phone, mean(42));

  const auto replaced = CepstralMeanStore(folder()).mean(model, phone);
  ASSERT_TRUE(replaced) << testing::readFile(file);
  EXPECT_EQ(*replaced, mean(42));
  EXPECT_EQ(testing::permissionsOf(file), 0600u);
}

INSTANTIATE_TEST_SUITE_P(
    Files, DamagedMeanFile,
    ::testing::Values(Damage{"torn", R"({"mean":[54.1,2.2,)"}, Damage{"notJson", "\x01\x02garbage"},
                      Damage{"noMean", R"({"means":[1,2,3]})"},
                      Damage{"wrongType", R"({"mean":"54 2 10"})"},
                      Damage{"emptyMean", R"({"mean":[]})"}, Damage{"notAnObject", R"([54.1,2.2])"},
                      Damage{"oversized", std::string(CepstralMeanStore::maxFileBytes + 1, ' ')}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CepstralMeans, ASessionMovesTheStoredMeanAtMostMaxStepPerCoefficient) {
  CepstralMeanStore store(folder());
  const float step = CepstralMeanStore::maxStep;
  // The first session gives the source its mean.
  store.learn(model, phone, mean(44, -3));
  EXPECT_EQ(store.mean(model, phone), mean(44, -3));
  // Within reach, the session's mean is taken.
  store.learn(model, phone, mean(44 + step - 1, -3 - step));
  EXPECT_EQ(store.mean(model, phone), mean(44 + step - 1, -3 - step));
  // Five sessions of something far away move it five steps at most.
  for (int i = 0; i < 5; ++i) store.learn(model, phone, mean(200, -100));
  EXPECT_EQ(store.mean(model, phone), mean(44 + 6 * step - 1, -3 - 6 * step));
  EXPECT_EQ(CepstralMeanStore(folder()).mean(model, phone), mean(44 + 6 * step - 1, -3 - 6 * step));
}

TEST_F(CepstralMeans, UnusableMeansAreIgnored) {
  CepstralMeanStore store(folder());
  store.learn(model, phone, mean(42));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  store.learn(model, phone, {});
  store.learn(model, phone, mean(nan));
  store.learn(model, phone, std::vector<float>(12, 40.0f));
  EXPECT_EQ(store.mean(model, phone), mean(42));
  EXPECT_EQ(CepstralMeanStore(folder()).mean(model, phone), mean(42));
}

TEST_F(CepstralMeans, EachSourceAndModelKeepsItsOwnMean) {
  CepstralMeanStore store(folder());
  const std::vector<std::string> sources = {"microphone",    "phone A",   "phone B",
                                            "phone ../../x", "phone a/b", "phone a_2fb"};
  for (std::size_t i = 0; i < sources.size(); ++i) {
    store.learn(model, sources[i], mean(40 + static_cast<float>(i) / 4));
  }
  store.learn("en-gb", "microphone", mean(39));
  CepstralMeanStore later(folder());
  for (std::size_t i = 0; i < sources.size(); ++i) {
    SCOPED_TRACE(sources[i]);
    EXPECT_EQ(later.mean(model, sources[i]), mean(40 + static_cast<float>(i) / 4));
    // Every file lies in the model's folder, whatever the source's name holds.
    EXPECT_EQ(later.file(model, sources[i])->parent_path(), folder() / model);
  }
  EXPECT_EQ(later.mean("en-gb", "microphone"), mean(39));
}

}  // namespace
}  // namespace nelva
