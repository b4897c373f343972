// The IndicTranscribe engine without a sidecar: what each maker sets, the folder-derived values
// (INT4, label, installation, gate id), which engine the after-meeting makers choose, and the
// model-missing error that comes before anything is looked up or started.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "NelvaCore/Engines/IndicTranscribeEngine.hpp"
#include "NelvaCore/Foundation/NelvaError.hpp"
#include "tests/Engines/BatchSidecarTesting.hpp"

namespace nelva {
namespace {

namespace fs = std::filesystem;
using nelva::testing::failureOf;
using nelva::testing::ModelsFolder;

// Fixed folders that need not exist, for tests that only look at the values an engine derives from
// its paths and never load a model. The makers join these with their folder names, so an expected
// folder can be written out in full.
BanglaStackPaths somePaths() {
  BanglaStackPaths paths;
  paths.python = "/runtime/bin/python3";
  paths.models = "/data/Models";
  return paths;
}

TEST(IndicTranscribeEngineMakers, EachMakerSetsItsFolderModeDtypeGateWaitAndMerge) {
  using Engine = IndicTranscribeEngine;
  struct Case {
    const char* name;
    std::function<std::shared_ptr<Engine>()> make;
    std::string folder;
    // No value means that the engine has no mode, and then the label is the folder name alone.
    std::optional<std::string> mode;
    std::string dtype;
    bool waitForGate;
    bool useWithoutMerge;
    std::string label;
  };
  const BanglaStackPaths paths = somePaths();
  // The flag given to dictation() is passed on as useWithoutMerge. The INT4 maker leaves the dtype
  // at "fp32", and flex takes any mode it is given and shows it in the label.
  const Case cases[] = {
      {"dictationInt4", [&] { return Engine::dictationInt4(paths); }, "indic-transcribe-core-int4",
       std::nullopt, "fp32", false, true, "indic-transcribe-core-int4"},
      {"dictation, merged", [&] { return Engine::dictation(paths, false); },
       "indic-transcribe-core", std::nullopt, "fp16", false, false, "indic-transcribe-core"},
      {"dictation, without merge", [&] { return Engine::dictation(paths, true); },
       "indic-transcribe-core", std::nullopt, "fp16", false, true, "indic-transcribe-core"},
      {"flex", [&] { return Engine::flex(paths, "mixed"); }, "indic-transcribe-flex", "mixed",
       "fp32", true, true, "indic-transcribe-flex (mixed)"},
      {"flex with another mode", [&] { return Engine::flex(paths, "english"); },
       "indic-transcribe-flex", "english", "fp32", true, true, "indic-transcribe-flex (english)"},
      {"init(paths)", [&] { return std::make_shared<Engine>(paths); }, "indic-transcribe-core",
       std::nullopt, "fp32", true, true, "indic-transcribe-core"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto engine = c.make();
    EXPECT_EQ(engine->modelDirectory(), fs::path("/data/Models") / c.folder);
    EXPECT_EQ(engine->python(), "/runtime/bin/python3");
    EXPECT_EQ(engine->mode(), c.mode);
    EXPECT_EQ(engine->dtype(), c.dtype);
    EXPECT_EQ(engine->waitForGate(), c.waitForGate);
    EXPECT_EQ(engine->useWithoutMerge(), c.useWithoutMerge);
    // readingIsFinal has no setting of its own: a reading is final just when it may be used
    // without a merge, hence the same expected value.
    EXPECT_EQ(engine->readingIsFinal(), c.useWithoutMerge);
    EXPECT_EQ(engine->label(), c.label);
    EXPECT_EQ(engine->gate(), LargeModelGate::shared());
    // Making an engine must stay cheap: the process belongs to the first prepare or transcribe.
    EXPECT_EQ(engine->sidecar(), nullptr) << "a maker started something";
  }
}

TEST(IndicTranscribeEngineFolder, Int4LabelAndGateIDComeFromTheFolderName) {
  struct Case {
    fs::path folder;
    std::optional<std::string> mode;
    bool isInt4;
    std::string label;
  };
  // Only the last part of the path counts, and it must end in "-int4" in small letters. So
  // "my-own-int4" is an INT4 build, while "int4-core", "core-INT4" and a folder inside "core-int4"
  // are not.
  const Case cases[] = {
      {"/m/indic-transcribe-core-int4", std::nullopt, true, "indic-transcribe-core-int4"},
      {"/m/my-own-int4", "mixed", true, "my-own-int4 (mixed)"},
      {"/m/indic-transcribe-core", std::nullopt, false, "indic-transcribe-core"},
      {"/m/int4-core", std::nullopt, false, "int4-core"},
      {"/m/core-INT4", std::nullopt, false, "core-INT4"},
      {"/m/core-int4/inner", std::nullopt, false, "inner"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder.string());
    IndicTranscribeEngine engine({.modelDirectory = c.folder, .python = "/py", .mode = c.mode});
    EXPECT_EQ(engine.isInt4(), c.isInt4);
    EXPECT_EQ(engine.label(), c.label);
    // The id is built from the folder name and not from the label: "my-own-int4" with the mode
    // "mixed" gives "my-own-int4-" and a number, without the mode.
    const std::string prefix = c.folder.filename().string() + "-";
    // Position 0 is the only place this search can match. The test stops here if it does not,
    // because the substr below relies on the prefix.
    ASSERT_EQ(engine.gateID().rfind(prefix, 0), 0u) << engine.gateID();
    const std::string number = engine.gateID().substr(prefix.size());
    EXPECT_FALSE(number.empty());
    EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << engine.gateID();
    // The gate finds its holders by this id, so an engine must give the same one when it takes its
    // place and when it leaves.
    EXPECT_EQ(engine.gateID(), engine.gateID()) << "the id changed between two uses";
  }
}

TEST(IndicTranscribeEngineFolder, TwoEnginesOnOneModelHaveDifferentGateIDs) {
  const auto first = IndicTranscribeEngine::dictation(somePaths(), true);
  const auto second = IndicTranscribeEngine::dictation(somePaths(), true);
  // With one id for both, the gate would take the second engine for the first and let it in
  // without unloading anything.
  EXPECT_NE(first->gateID(), second->gateID());
  // A freed engine's number is not handed out again.
  std::string freed = IndicTranscribeEngine::dictation(somePaths(), true)->gateID();
  // The engine above was a temporary and is gone by the end of its statement, so a number that
  // could be reused would come back here.
  EXPECT_NE(IndicTranscribeEngine::dictation(somePaths(), true)->gateID(), freed);
}

TEST(IndicTranscribeEngineFolder, InstallationLooksForTheMarkerOfTheFolderKind) {
  struct Case {
    const char* name;
    std::string folder;
    std::vector<std::string> files;
    bool installed;
  };
  // Weights count only for core and flex, the ONNX data file only for INT4 and only inside its
  // onnx folder. The marker of the other kind does not help, and neither does the folder alone.
  const Case cases[] = {
      {"core with weights", "indic-transcribe-core", {"model.safetensors"}, true},
      {"core without weights", "indic-transcribe-core", {"config.json"}, false},
      {"core with only the INT4 marker",
       "indic-transcribe-core",
       {"onnx/encoder.onnx.data"},
       false},
      {"INT4 with its marker", "indic-transcribe-core-int4", {"onnx/encoder.onnx.data"}, true},
      {"INT4 with safetensors only", "indic-transcribe-core-int4", {"model.safetensors"}, false},
      {"INT4 marker outside onnx", "indic-transcribe-core-int4", {"encoder.onnx.data"}, false},
      {"flex with weights", "indic-transcribe-flex", {"model.safetensors"}, true},
      {"no folder at all", "indic-transcribe-flex", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case; otherwise the weights of the first case would make the second one
    // count as installed.
    ModelsFolder models;
    // An empty list installs nothing, so in the last case even the model folder is absent.
    for (const auto& file : c.files) models.install(fs::path(c.folder) / file);
    IndicTranscribeEngine engine({.modelDirectory = models.path() / c.folder, .python = "/py"});
    EXPECT_EQ(engine.isInstalled(), c.installed);
  }
}

TEST(IndicTranscribeEngineAfterCall, ChoosesFlexOnlyWhenInstalledAndOnlyForCoreOrFlex) {
  ModelsFolder models;
  const BanglaStackPaths paths = models.paths();

  // Neither model installed: the core engine all the same.
  auto chosen = IndicTranscribeEngine::afterCall(paths);
  // A missing model is no reason to return null: the caller gets an engine, and the error comes
  // when it is used.
  ASSERT_NE(chosen, nullptr);
  EXPECT_EQ(chosen->modelDirectory(), paths.coreDirectory());
  EXPECT_EQ(chosen->mode(), std::nullopt);
  EXPECT_TRUE(chosen->waitForGate());

  models.install("indic-transcribe-flex/model.safetensors");
  // Asked again after the install, the same paths now give flex, so the choice is made at each
  // call and not kept from the first.
  chosen = IndicTranscribeEngine::afterCall(paths);
  EXPECT_EQ(chosen->modelDirectory(), paths.flexDirectory());
  EXPECT_EQ(chosen->label(), "indic-transcribe-flex (mixed)");

  // Flex is installed by now, yet a model asked for by name is not replaced by it.
  const auto core = IndicTranscribeEngine::afterCall(paths, SpeechModel::core);
  ASSERT_NE(core, nullptr);
  EXPECT_EQ(core->modelDirectory(), paths.coreDirectory());
  EXPECT_EQ(core->dtype(), "fp32");
  EXPECT_TRUE(core->waitForGate());
  const auto flex = IndicTranscribeEngine::afterCall(paths, SpeechModel::flex);
  ASSERT_NE(flex, nullptr);
  EXPECT_EQ(flex->mode(), "mixed");
  // These models are not served by this engine; null tells the caller to look elsewhere instead of
  // getting core in their place.
  for (SpeechModel other : {SpeechModel::indicConformer120, SpeechModel::indicConformer600,
                            SpeechModel::coreInt4, SpeechModel::zipformerLongpass}) {
    SCOPED_TRACE(std::string(toString(other)));
    EXPECT_EQ(IndicTranscribeEngine::afterCall(paths, other), nullptr);
  }
}

TEST(IndicTranscribeEngineAfterCall, CoreChosenWithoutAnyModelReportsTheCoreFolderMissing) {
  ModelsFolder models;
  auto chosen = IndicTranscribeEngine::afterCall(models.paths());
  EXPECT_EQ(failureOf([&] { chosen->prepare(); }), "modelMissing(indic-transcribe-core)");
  // Going straight to transcribe gives the same error as prepare, since it checks for the model as
  // well.
  EXPECT_EQ(failureOf([&] { chosen->transcribe(std::vector<float>(16, 0.1f)); }),
            "modelMissing(indic-transcribe-core)");
  // The gate is shared by the whole process and may hold engines of other tests, so only this
  // engine's own id is looked for, not an empty list.
  for (const auto& id : LargeModelGate::shared()->resident()) {
    EXPECT_NE(id, chosen->gateID()) << "the gate was taken for a missing model";
  }
  EXPECT_EQ(chosen->sidecar(), nullptr);
}

TEST(IndicTranscribeEngineShutdown, AnEngineThatNeverLoadedSendsNothingAndReleasesItsID) {
  auto gate = std::make_shared<LargeModelGate>();
  // The folder does not exist, and shutdown must not mind: it needs neither the model nor a
  // sidecar.
  IndicTranscribeEngine engine(
      {.modelDirectory = "/m/indic-transcribe-core", .python = "/py", .gate = gate});
  // The test takes the place under the engine's id itself, because an engine that never loaded has
  // not done so. No release action is given, as giving a place back does not call one.
  ASSERT_TRUE(gate->acquire(engine.gateID(), false, nullptr));
  EXPECT_NO_THROW(engine.shutdown());
  EXPECT_TRUE(gate->resident().empty()) << "shutdown did not give the gate id back";
  EXPECT_EQ(engine.sidecar(), nullptr);
}

}  // namespace
}  // namespace nelva
