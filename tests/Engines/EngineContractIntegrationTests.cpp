// The engine contracts of tests/Support/SpeechEngineContract.hpp run against the sidecar engines
// of this folder, each on the python3 fake sidecar. The contract checks are defined by that header,
// so this is the one file of the program that includes it: every sidecar engine's subject is
// instantiated here, and the system speech engine's on the machine's recogniser with speech that
// flite synthesises.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "NelvaCore/Engines/AppleSpeechEngine.hpp"
#include "NelvaCore/Engines/ZipformerEngine.hpp"
#include "tests/Engines/FakeEngineSidecar.hpp"
#include "tests/Support/SpeechEngineContract.hpp"
#include "tests/Support/SynthesizedSpeech.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva::testing {
namespace {

// One model folder for every subject, made on first use and removed at exit.
const std::filesystem::path& modelsFolder() {
  static const TemporaryFolder folder;
  return folder.path();
}

StreamingEngineSubject zipformerSubject() {
  return StreamingEngineSubject{
      .name = "Zipformer",
      .make =
          [] {
            const auto folder = modelsFolder() / "zipformer-bn";
            std::filesystem::create_directories(folder);
            const auto script = fixturePath("fake_engine_sidecar.py");
            return std::make_shared<ZipformerEngine>(
                ZipformerEngine::Configuration{.modelDirectory = folder, .python = testPython()},
                [script] { return std::optional<std::filesystem::path>(script); });
          },
      // One batch of a chunk with sound: the fake hears one word in it.
      .speech = [] { return std::vector<std::vector<float>>{std::vector<float>(1600, 0.25f)}; },
      .context = {},
  };
}

// The header brings every contract; those without a sidecar subject yet are not run here.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(BatchEngineContract);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(TextModelContract);

INSTANTIATE_TEST_SUITE_P(Zipformer, StreamingEngineContract, ::testing::Values(zipformerSubject()),
                         subjectName<StreamingEngineSubject>);

StreamingEngineSubject appleSpeechSubject() {
  return StreamingEngineSubject{
      .name = "AppleSpeech",
      .make = [] { return std::make_shared<AppleSpeechEngine>("en-US"); },
      .speech =
          [] {
            static const std::vector<float> sentence =
                synthesizeSpeech("Thank you for your help with the project.");
            return std::vector<std::vector<float>>{sentence};
          },
      .context = {.hints = {"project"}},
  };
}

INSTANTIATE_TEST_SUITE_P(AppleSpeech, StreamingEngineContract,
                         ::testing::Values(appleSpeechSubject()),
                         subjectName<StreamingEngineSubject>);

}  // namespace
}  // namespace nelva::testing
