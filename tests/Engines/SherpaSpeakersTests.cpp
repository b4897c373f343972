// The speaker backend without a sidecar: where its models are, the fields of a diarization, the
// lenient reading of replies, and the failures that come before anything is started.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "NelvaCore/Engines/SherpaSpeakers.hpp"
#include "NelvaCore/Foundation/NelvaError.hpp"
#include "NelvaCore/Foundation/NelvaFolders.hpp"
#include "tests/Engines/BatchSidecarTesting.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva {

// Has to stay in nelva itself, beside the type. GoogleTest finds it by argument-dependent lookup,
// which does not look into the unnamed namespace below.
void PrintTo(const LocalDiarization& found, std::ostream* out) {
  *out << "segments [";
  for (const auto& s : found.segments)
    *out << "(" << s.start << " " << s.end << " " << s.speaker << ")";
  *out << "] embeddings {";
  for (const auto& [speaker, vector] : found.embeddings) {
    *out << speaker << ": [";
    for (float v : vector) *out << v << " ";
    *out << "] ";
  }
  *out << "}";
}

namespace {

using testing::ScopedEnvironment;
using testing::TemporaryFolder;

// Both names are relative to the speaker model folder; the first includes a subfolder.
constexpr const char* segmentationFile = "sherpa-onnx-pyannote-segmentation-3-0/model.onnx";
constexpr const char* embeddingFile = "3dspeaker_speech_eres2net_base_sv_zh-cn_3dspeaker_16k.onnx";

// The order of precedence is the constructor's argument, then NELVA_SPEAKER_MODELS, then
// "speakers" under the general models folder. Each block sets or clears the variables it depends
// on, so the settings of the machine running the tests do not decide the outcome.
TEST(SpeakerModelPaths, TheFolderIsGivenOrFromTheEnvironmentOrUnderTheModels) {
  {
    ScopedEnvironment speakers("NELVA_SPEAKER_MODELS", std::nullopt);
    ScopedEnvironment models("NELVA_MODELS_DIR", "/data/models");
    EXPECT_EQ(SpeakerModelPaths().folder, "/data/models/speakers");
    EXPECT_EQ(SpeakerModelPaths::defaultFolder(), "/data/models/speakers");
  }
  {
    TemporaryFolder home;
    // With HOME in a temporary folder and the other variables cleared, the default is worked out
    // without the user's real folders. The expected value comes from NelvaFolders::models() under
    // the same environment.
    ScopedEnvironment homeVariable("HOME", home.path().string());
    ScopedEnvironment speakers("NELVA_SPEAKER_MODELS", std::nullopt);
    ScopedEnvironment modelsDir("NELVA_MODELS_DIR", std::nullopt);
    ScopedEnvironment models("NELVA_MODELS", std::nullopt);
    EXPECT_EQ(SpeakerModelPaths().folder, (NelvaFolders::models() / "speakers").string());
  }
  {
    ScopedEnvironment speakers("NELVA_SPEAKER_MODELS", "/opt/speakers");
    EXPECT_EQ(SpeakerModelPaths().folder, "/opt/speakers");
    EXPECT_EQ(SpeakerModelPaths("/given").folder, "/given");
    // An empty string that is passed in is still an argument, so the variable set above does not
    // replace it.
    EXPECT_EQ(SpeakerModelPaths(std::string()).folder, "");
  }
  {
    // Present with an empty value counts as set.
    ScopedEnvironment speakers("NELVA_SPEAKER_MODELS", "");
    EXPECT_EQ(SpeakerModelPaths().folder, "");
  }
  EXPECT_EQ(SpeakerModelPaths("/a"), SpeakerModelPaths("/a"));
  EXPECT_FALSE(SpeakerModelPaths("/a") == SpeakerModelPaths("/b"));
}

TEST(SpeakerModelPaths, AvailableOnlyWithBothModels) {
  struct Case {
    const char* name;
    bool segmentation;
    bool embedding;
    bool expected;
  };
  const Case cases[] = {
      {"neither", false, false, false},
      {"only the segmentation model", true, false, false},
      {"only the embedding model", false, true, false},
      {"both", true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case keeps the models of one case from making the next one available.
    testing::ModelsFolder folder;
    const SpeakerModelPaths paths(folder.path().string());
    // The two paths are put together from the folder alone, so they can be asked for before either
    // model exists.
    EXPECT_EQ(paths.segmentation(), folder.path() / segmentationFile);
    EXPECT_EQ(paths.embedding(), folder.path() / embeddingFile);
    if (c.segmentation) folder.install(segmentationFile);
    // Any item counts, a folder too.
    if (c.embedding) std::filesystem::create_directories(folder.path() / embeddingFile);
    // paths was made before the models were installed, so available() has to look at the disk when
    // it is called and not when the object is built.
    EXPECT_EQ(paths.available(), c.expected);
  }
}

TEST(SherpaSpeakers, TheDiarizeFieldsCarryTheFileTheThresholdAndAClampedCount) {
  struct Case {
    std::optional<int> speakers;
    int sent;
  };
  // An absent count is sent as -1, while a given one is never sent below 1: 0 and -4 both become
  // 1.
  const Case cases[] = {{std::nullopt, -1}, {3, 3}, {1, 1}, {0, 1}, {-4, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.speakers ? std::to_string(*c.speakers) : "none");
    EXPECT_EQ(
        SherpaSpeakers::diarizeRequest("/tmp/x/nelva-spk-1.f32", 0.65, c.speakers),
        (Json{{"f32", "/tmp/x/nelva-spk-1.f32"}, {"threshold", 0.65}, {"num_speakers", c.sent}}));
  }
}

TEST(SherpaSpeakers, RepliesAreReadPartByPart) {
  struct Case {
    const char* name;
    const char* reply;
    LocalDiarization expected;
  };
  using S = LocalDiarization::Segment;
  // A segment needs exactly three numbers, so [0,1,0,7] and [2,3,true] are dropped while [4,5,2]
  // beside them is kept. Speaker 3.9 is cut to 3, but 1e12 does not fit an int and loses its
  // segment. An embedding key is digits with at most one sign: "+2" gives 2 and "007" gives 7,
  // while " 3" and "--5" are skipped. In a list, items that are not numbers fall out, so
  // [1,"x",null,2.5] leaves 1 and 2.5.
  const Case cases[] = {
      {"segments in the reply's order",
       R"({"segments":[[1.5,2.0,1],[0,1.25,0]],"embeddings":{"0":[0.5,-1],"1":[2]}})",
       {{S{1.5, 2.0, 1}, S{0, 1.25, 0}}, {{0, {0.5f, -1.0f}}, {1, {2.0f}}}}},
      {"elements of another shape are skipped one by one",
       R"({"segments":[[0,1,0,7],[0,"1",0],[0,1],"x",null,{"start":0},[2,3,true],[4,5,2]]})",
       {{S{4, 5, 2}}, {}}},
      {"a real speaker number is cut to an integer",
       R"({"segments":[[0,1,2.0],[1,2,3.9]]})",
       {{S{0, 1, 2}, S{1, 2, 3}}, {}}},
      {"a speaker number beyond an integer is skipped",
       R"({"segments":[[0,1,1e12],[0,1,-3]]})",
       {{S{0, 1, -3}}, {}}},
      {"signed decimal keys",
       R"({"embeddings":{"+2":[1],"-1":[2],"007":[3]}})",
       {{}, {{2, {1.0f}}, {-1, {2.0f}}, {7, {3.0f}}}}},
      {"other keys and values are skipped",
       R"({"embeddings":{"x":[1],"2.0":[1],"":[1],"+":[1]," 3":[1],"4 ":[1],"--5":[1],
                         "99999999999":[1],"6":{"a":1},"8":"1,2","9":[1,"x",null,2.5]}})",
       {{}, {{9, {1.0f, 2.5f}}}}},
      {"members of the wrong type give nothing",
       R"({"segments":{"0":[0,1,0]},"embeddings":[[1]]})",
       {}},
      {"an empty reply", R"({})", {}},
      {"a reply that is no object", R"([[0,1,0]])", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No shape of reply makes parse() throw; what cannot be read is simply absent from the result.
    EXPECT_EQ(SherpaSpeakers::parse(Json::parse(c.reply)), c.expected);
  }
}

TEST(SherpaSpeakers, AReplyMapIsOpenedThroughItsWholeLine) {
  const std::string line = R"({"id":3,"ok":true,"segments":[[0,0.5,1]],"embeddings":{"1":[0.25]}})";
  // The map holds single values such as id and ok, with ok's true as 1.0. The nested segments and
  // embeddings are reached by parsing the line kept under jsonKey.
  const SidecarProcess::Reply reply{{"id", 3.0}, {"ok", 1.0}, {SidecarProcess::jsonKey, line}};
  EXPECT_EQ(SherpaSpeakers::parse(reply), (LocalDiarization{{{0, 0.5, 1}}, {{1, {0.25f}}}}));
  // A map without that line gives an empty diarization, not an error.
  EXPECT_EQ(SherpaSpeakers::parse(SidecarProcess::Reply{{"id", 3.0}}), LocalDiarization{});
}

TEST(SherpaSpeakers, AnEmbeddingKeepsItsNumbersInOrder) {
  struct Case {
    const char* reply;
    std::vector<float> expected;
  };
  // Items that are not numbers are dropped and the rest close up, so [1,"x",null,true,2] becomes
  // {1, 2}; true does not count as 1. A missing or wrongly shaped list gives an empty vector.
  const Case cases[] = {
      {R"({"embedding":[0.5,-2,3]})", {0.5f, -2.0f, 3.0f}},
      {R"({"embedding":[1,"x",null,true,2]})", {1.0f, 2.0f}},
      {R"({"embedding":{"0":1}})", {}},
      {R"({"vector":[1]})", {}},
      {R"("embedding")", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(SherpaSpeakers::parseEmbedding(Json::parse(c.reply)), c.expected);
  }
}

// For calls that have to fail before a child exists. The models folder starts without models, and
// each test chooses the script lookup and the Python path, so it can decide which check is the
// first to fail.
class SpeakersBeforeAnyChild : public ::testing::Test {
 protected:
  // Sample files would go here: nothing may be left, or even made, by a call that fails early.
  testing::ModelsFolder models;
  TemporaryFolder temp;
  ScopedEnvironment tmpdir{"TMPDIR", temp.path().string()};
  const std::vector<float> samples = std::vector<float>(1600, 0.5f);

  std::unique_ptr<SherpaSpeakers> make(SidecarLifecycle::ScriptLookup script, std::string python) {
    return std::make_unique<SherpaSpeakers>(
        SherpaSpeakers::Configuration{.python = std::move(python),
                                      .paths = SpeakerModelPaths(models.path().string())},
        std::move(script));
  }
  bool tempIsEmpty() const { return std::filesystem::is_empty(temp.path()); }
};

TEST_F(SpeakersBeforeAnyChild, MissingModelsOrScriptFailBeforeAnythingStarts) {
  // This lookup succeeds although the file does not exist, which is enough to get past the script
  // check and reach the one for Python.
  const auto script = [] { return std::optional<std::filesystem::path>("/no/such/script.py"); };
  const auto noScript = [] { return std::optional<std::filesystem::path>(); };
  auto speakers = make(script, testing::testPython());
  // The message names the folder and not a single file, so it is the same whether one model is
  // missing or both.
  const std::string missing = "modelMissing(speaker models in " + models.path().string() + ")";
  EXPECT_EQ(testing::failureOf([&] { speakers->diarize(samples); }), missing);
  EXPECT_EQ(testing::failureOf([&] { speakers->embed(samples); }), missing);

  // One model of the two is not enough, and giving a speaker count changes nothing about the
  // check.
  models.install(segmentationFile);
  EXPECT_EQ(testing::failureOf([&] { speakers->diarize(samples, 2); }), missing);

  models.install(embeddingFile);
  // With both models in place the next check is the script. The backend below has a script path
  // too, so only its Python is left to fail.
  auto withoutScript = make(noScript, testing::testPython());
  EXPECT_EQ(testing::failureOf([&] { withoutScript->embed(samples); }),
            "modelMissing(nelva_sidecar.py)");
  auto withoutPython = make(script, "/no/such/python3");
  EXPECT_EQ(testing::failureOf([&] { withoutPython->embed(samples); }),
            std::string("modelMissing(") + SidecarProcess::pythonMissing + ")");
  EXPECT_EQ(speakers->sidecar(), nullptr);
  EXPECT_EQ(withoutPython->sidecar(), nullptr);
  // The sample file must not be written before these checks, since a call that fails here would
  // have no child to use it.
  EXPECT_TRUE(tempIsEmpty());
  // Shutting a backend down that never started does nothing.
  speakers->shutdown();
  // The shutdown neither failed nor started a child.
  EXPECT_EQ(speakers->sidecar(), nullptr);
}

TEST(SherpaSpeakersConfiguration, KeepsItsSettingsAndRefusesAThresholdThatCannotBeSent) {
  const SherpaSpeakers speakers("/usr/bin/python3", SpeakerModelPaths("/m"), 4, 0.7);
  EXPECT_EQ(speakers.python(), "/usr/bin/python3");
  EXPECT_EQ(speakers.paths().folder, "/m");
  EXPECT_EQ(speakers.threads(), 4);
  EXPECT_EQ(speakers.clusterThreshold(), 0.7);
  EXPECT_EQ(speakers.sidecar(), nullptr);
  // JSON has no way to write NaN or infinity. The constructor refuses them, so the mistake shows
  // up at once and not in the first diarization request.
  for (double threshold :
       {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    EXPECT_THROW(SherpaSpeakers("/usr/bin/python3", SpeakerModelPaths("/m"), 1, threshold),
                 std::invalid_argument);
  }
}

}  // namespace
}  // namespace nelva
