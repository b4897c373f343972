// The batch-engine contract of tests/Support/SpeechEngineContract.hpp run against the sidecar
// batch engines (IndicTranscribe, both IndicConformer variants), each on the python3 fake
// sidecar. The header defines its checks, so it can be included by one file per program only:
// these subjects live in a program of their own beside the other engine suites.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "NelvaCore/Engines/IndicConformerEngine.hpp"
#include "NelvaCore/Engines/IndicTranscribeEngine.hpp"
#include "tests/Engines/BatchSidecarTesting.hpp"
#include "tests/Engines/FakeEngineSidecar.hpp"
#include "tests/Support/SpeechEngineContract.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva::testing {
namespace {

// One models folder with every batch model installed, made on first use and removed at exit.
const ModelsFolder& models() {
  struct Installed : ModelsFolder {
    Installed() {
      install("indic-transcribe-core/model.safetensors");
      install("indicconformer-bn/model.int8.onnx");
      install("indicconformer-600m/assets/encoder.onnx");
    }
  };
  static const Installed folder;
  return folder;
}

SidecarLifecycle::ScriptLookup fakeScript() {
  return [script = fixturePath("fake_engine_sidecar.py")] {
    return std::optional<std::filesystem::path>(script);
  };
}

BatchEngineSubject indicTranscribeSubject() {
  return BatchEngineSubject{
      .name = "IndicTranscribe",
      .make =
          [] {
            return std::make_shared<IndicTranscribeEngine>(
                IndicTranscribeEngine::Configuration{
                    .modelDirectory = models().path() / "indic-transcribe-core",
                    .python = testPython(),
                    .dtype = "fp16",
                    .gate = std::make_shared<LargeModelGate>(),
                },
                fakeScript());
          },
      .language = SpokenLanguage::bangla,
      // The fake reads any audio as the op's name: one word.
      .speech = [] { return someSpeech(); },
      .context = {},
  };
}

BatchEngineSubject indicConformerSubject(IndicConformerEngine::Variant variant) {
  return BatchEngineSubject{
      .name = std::string("IndicConformer_") + std::string(toString(variant)),
      .make =
          [variant] {
            const char* folder = variant == IndicConformerEngine::Variant::multi600
                                     ? "indicconformer-600m"
                                     : "indicconformer-bn";
            return std::make_shared<IndicConformerEngine>(
                IndicConformerEngine::Configuration{
                    .modelDirectory = models().path() / folder,
                    .python = testPython(),
                    .variant = variant,
                    .gate = std::make_shared<LargeModelGate>(),
                },
                fakeScript());
          },
      .language = SpokenLanguage::bangla,
      .speech = [] { return someSpeech(); },
      .context = {},
  };
}

INSTANTIATE_TEST_SUITE_P(
    SidecarBatch, BatchEngineContract,
    ::testing::Values(indicTranscribeSubject(),
                      indicConformerSubject(IndicConformerEngine::Variant::bn120),
                      indicConformerSubject(IndicConformerEngine::Variant::multi600)),
    subjectName<BatchEngineSubject>);

// The streaming and text-model contracts have their subjects in the other engine programs.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(StreamingEngineContract);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(TextModelContract);

}  // namespace
}  // namespace nelva::testing
