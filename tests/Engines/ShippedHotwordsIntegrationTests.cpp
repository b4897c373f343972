// The Bangla streaming recogniser, made from the default model paths, hands the shipped hotword
// list to its sidecar when it loads (a python3 fake sidecar that logs every request).

#include <gtest/gtest.h>

#include "NelvaCore/Engines/BanglaStackPaths.hpp"
#include "NelvaCore/Engines/ZipformerEngine.hpp"
#include "NelvaCore/Foundation/NelvaResources.hpp"
#include "tests/Engines/FakeEngineSidecar.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva {
namespace {

namespace fs = std::filesystem;
using nelva::testing::FakeEngineSidecar;
using nelva::testing::TemporaryFolder;
using nelva::testing::testPython;

TEST(ShippedHotwordsIntegration, TheLoadOfTheBanglaRecogniserNamesTheShippedList) {
  const auto shipped = NelvaResources::url("office-en-bn", "txt");
  ASSERT_TRUE(shipped.has_value());

  TemporaryFolder models;
  fs::create_directories(models.path() / "zipformer-bn");
  auto paths = BanglaStackPaths::fromEnvironment(
      {{"NELVA_MODELS_DIR", models.path().string()}, {"NELVA_PYTHON", testPython()}});
  FakeEngineSidecar fake;
  auto engine = std::make_shared<ZipformerEngine>(ZipformerEngine::Configuration::fromPaths(paths),
                                                  fake.lookup());
  engine->prepare(RecognitionContext{});

  const auto loads = fake.requestsOf("load");
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_EQ(loads[0].line.value("hotwords_file", ""), shipped->string());
  EXPECT_TRUE(fs::is_regular_file(loads[0].line.value("hotwords_file", "")));
  engine->shutdown();
}

}  // namespace
}  // namespace nelva
