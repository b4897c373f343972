// The Whisper engine without a sidecar: the installation test by entry names, the folder made
// from the paths, and every answer that must be none (and start nothing) when the model or the
// audio is missing.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "NelvaCore/Engines/WhisperEngine.hpp"
#include "tests/Engines/BatchSidecarTesting.hpp"

namespace nelva {
namespace {

namespace fs = std::filesystem;
using nelva::testing::failureOf;
using nelva::testing::ModelsFolder;

TEST(WhisperEngineInstallation, NeedsAnEncoderADecoderAndTokensByTheEndsOfEntryNames) {
  struct Case {
    const char* name;
    std::vector<std::string> entries;
    bool installed;
  };
  const Case cases[] = {
      {"plain encoder, int8 decoder, tokens",
       {"encoder.onnx", "decoder.int8.onnx", "tokens.txt"},
       true},
      {"prefixed names",
       {"small-encoder.int8.onnx", "small-decoder.onnx", "small-tokens.txt"},
       true},
      {"without tokens", {"encoder.onnx", "decoder.int8.onnx"}, false},
      {"without a decoder", {"encoder.int8.onnx", "tokens.txt"}, false},
      {"without an encoder", {"decoder.onnx", "tokens.txt", "joiner.onnx"}, false},
      {"names that only contain the endings",
       {"encoder.onnx.bak", "decoder.onnx.part", "tokens.txt~"},
       false},
      {"entries that are folders count by their names",
       {"encoder.onnx/", "decoder.onnx/", "tokens.txt/"},
       true},
      {"empty folder", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModelsFolder models;
    const fs::path folder = models.path() / "whisper-small";
    fs::create_directories(folder);
    for (const std::string& entry : c.entries) {
      if (entry.back() == '/') {
        fs::create_directories(folder / entry);
      } else {
        models.install(fs::path("whisper-small") / entry);
      }
    }
    EXPECT_EQ(WhisperEngine::isInstalled(folder), c.installed);
    EXPECT_EQ(WhisperEngine(folder, "/py").installed(), c.installed);
  }
  // A folder that cannot be listed holds nothing: a missing one, or a file in its place.
  ModelsFolder models;
  models.install("whisper-small");
  EXPECT_FALSE(WhisperEngine::isInstalled(models.path() / "whisper-small"));
  EXPECT_FALSE(WhisperEngine::isInstalled(models.path() / "absent"));
}

TEST(WhisperEngineMaking, PathsGiveTheWhisperSmallFolderAndTheirInterpreter) {
  BanglaStackPaths paths;
  paths.python = "/runtime/bin/python3";
  paths.models = "/data/Models";
  const WhisperEngine engine(paths);
  EXPECT_EQ(engine.modelDirectory(), fs::path("/data/Models/whisper-small"));
  EXPECT_EQ(engine.python(), "/runtime/bin/python3");
  EXPECT_EQ(engine.sidecar(), nullptr);
}

TEST(WhisperEngineMissingModel, AnswersNothingAndPrepareNamesTheFolder) {
  ModelsFolder models;
  models.install("whisper-small/encoder.onnx");
  models.install("whisper-small/decoder.int8.onnx");
  int lookups = 0;
  WhisperEngine engine(models.path() / "whisper-small", "/py", [&]() -> std::optional<fs::path> {
    ++lookups;
    return std::nullopt;
  });
  const std::vector<float> speech(1600, 0.25f);
  EXPECT_EQ(engine.language(speech), std::nullopt);
  EXPECT_EQ(engine.english(speech), std::nullopt);
  EXPECT_EQ(engine.english(speech, "prompt"), std::nullopt);
  EXPECT_EQ(failureOf([&] { engine.prepare(); }), "modelMissing(whisper-small)");
  EXPECT_EQ(lookups, 0);

  // Installed, but without the script: still no answer, and prepare says what is missing.
  models.install("whisper-small/tokens.txt");
  EXPECT_EQ(engine.language(speech), std::nullopt);
  EXPECT_EQ(engine.english(speech, std::nullopt), std::nullopt);
  EXPECT_EQ(failureOf([&] { engine.prepare(); }), "modelMissing(nelva_sidecar.py)");
  EXPECT_EQ(lookups, 3);
  EXPECT_EQ(engine.sidecar(), nullptr);
}

}  // namespace
}  // namespace nelva
