// The engines the plan's choices stand for, described as trees: which engine, on which model
// folder, wrapped how. Building them loads nothing, so no sidecar is involved.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "NelvaCore/Engines/DeadlineFallbackEngine.hpp"
#include "NelvaCore/Engines/IndicConformerEngine.hpp"
#include "NelvaCore/Engines/IndicTranscribeEngine.hpp"
#include "NelvaCore/Engines/TierEngines.hpp"
#include "tests/Engines/BatchSidecarTesting.hpp"

namespace nelva {
namespace {

// "fallback(<budget> ms x<strikes>: <primary> | <fallback>)", "conformer(<variant> <folder>)" or
// "transcribe(<folder> <dtype>[ <mode>][ waits][ final])".
std::string describe(const std::shared_ptr<BatchSpeechEngine>& engine) {
  // The wrapper describes its two engines by recursion, so nested chains come out as nested text.
  // A null pointer fails each cast and reaches the last line as "none".
  if (auto wrapper = std::dynamic_pointer_cast<DeadlineFallbackEngine>(engine)) {
    // The cast to int keeps decimals out of the text, so a budget reads "650 ms".
    return "fallback(" + std::to_string(static_cast<int>(wrapper->budgetMs())) + " ms x" +
           std::to_string(wrapper->strikes()) + ": " + describe(wrapper->primary()) + " | " +
           describe(wrapper->fallback()) + ")";
  }
  if (auto conformer = std::dynamic_pointer_cast<IndicConformerEngine>(engine)) {
    return "conformer(" + std::string(toString(conformer->variant())) + " " +
           conformer->modelDirectory().filename().string() + ")";
  }
  if (auto transcribe = std::dynamic_pointer_cast<IndicTranscribeEngine>(engine)) {
    // The optional parts follow in a fixed order, mode, "waits", "final", so that expected texts
    // can be compared literally, as in "transcribe(indic-transcribe-flex fp32 mixed waits final)".
    std::string text = "transcribe(" + transcribe->modelDirectory().filename().string() + " " +
                       transcribe->dtype();
    if (transcribe->mode()) text += " " + *transcribe->mode();
    if (transcribe->waitForGate()) text += " waits";
    if (transcribe->useWithoutMerge()) text += " final";
    return text + ")";
  }
  return engine ? "other" : "none";
}

constexpr const char* plain120 = "conformer(bn120 indicconformer-bn)";
// The 600M model gets 250 ms and three strikes before the 120M model stands in. This whole chain
// also serves as the fallback of the larger models below.
constexpr const char* chain600 =
    "fallback(250 ms x3: conformer(multi600 indicconformer-600m) | "
    "conformer(bn120 indicconformer-bn))";

TEST(TierEngines, SecondPassWrapsTheStrongModelsInTheirFallbackChain) {
  struct Case {
    SpeechModel model;
    bool with600M;
    std::string expected;
  };
  // Neither text has "waits": in the second pass these engines are built with waitForGate off.
  const std::string core = "transcribe(indic-transcribe-core fp16 final)";
  const std::string int4 = "transcribe(indic-transcribe-core-int4 fp32 final)";
  // For core and coreInt4 the installed 600M encoder decides the fallback: plain120 without it,
  // the nested chain600 with it. Choosing indicConformer600 itself gives the chain in both cases,
  // whether or not its file is there. Flex gets the plain 120M engine here, as its own model is
  // used only after the call.
  const Case cases[] = {
      {SpeechModel::indicConformer120, true, plain120},
      {SpeechModel::flex, true, plain120},
      {SpeechModel::zipformerLongpass, false, plain120},
      {SpeechModel::indicConformer600, false, chain600},
      {SpeechModel::indicConformer600, true, chain600},
      {SpeechModel::core, false, "fallback(650 ms x3: " + core + " | " + plain120 + ")"},
      {SpeechModel::core, true, "fallback(650 ms x3: " + core + " | " + chain600 + ")"},
      {SpeechModel::coreInt4, false, "fallback(400 ms x3: " + int4 + " | " + plain120 + ")"},
      {SpeechModel::coreInt4, true, "fallback(400 ms x3: " + int4 + " | " + chain600 + ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(toString(c.model)) + (c.with600M ? " with 600M" : " without 600M"));
    // A new folder for each row keeps an encoder installed for one case from changing the fallback
    // of the next.
    testing::ModelsFolder models;
    if (c.with600M) models.install("indicconformer-600m/assets/encoder.onnx");
    EXPECT_EQ(describe(TierEngines::secondPass(c.model, models.paths())), c.expected);
  }
}

TEST(TierEngines, EveryEngineIsItsOwnOnTheGivenPaths) {
  testing::ModelsFolder models;
  models.install("indicconformer-600m/assets/encoder.onnx");
  const BanglaStackPaths paths = models.paths();
  auto first = std::dynamic_pointer_cast<DeadlineFallbackEngine>(
      TierEngines::secondPass(SpeechModel::core, paths));
  auto second = std::dynamic_pointer_cast<DeadlineFallbackEngine>(
      TierEngines::secondPass(SpeechModel::core, paths));
  ASSERT_TRUE(first && second);
  // Two calls with equal arguments must share no engine, from the outer wrapper down to the
  // innermost fallback. A wrapper has state of its own, seen in usingFallback(), which one caller
  // would otherwise pass on to another.
  EXPECT_NE(first, second);
  EXPECT_NE(first->primary(), second->primary());
  // The fallback is itself a wrapper only because the 600M encoder was installed above. Without it
  // the cast would give null and the assertion below would stop the test.
  auto firstChain = std::dynamic_pointer_cast<DeadlineFallbackEngine>(first->fallback());
  auto secondChain = std::dynamic_pointer_cast<DeadlineFallbackEngine>(second->fallback());
  ASSERT_TRUE(firstChain && secondChain);
  EXPECT_NE(firstChain->fallback(), secondChain->fallback());

  auto primary = std::dynamic_pointer_cast<IndicTranscribeEngine>(first->primary());
  ASSERT_TRUE(primary);
  EXPECT_EQ(primary->modelDirectory(), paths.coreDirectory());
  EXPECT_EQ(primary->python(), paths.python);
  // The gate is the exception to separate objects: it is the one shared by the whole process.
  EXPECT_EQ(primary->gate(), LargeModelGate::shared());
  EXPECT_FALSE(first->usingFallback());
  EXPECT_EQ(primary->sidecar(), nullptr);  // nothing loaded yet
}

TEST(TierEngines, MeetingChunksAlwaysGetThePlain120MEngine) {
  testing::ModelsFolder models;
  // Both larger models are put in place to show that their presence does not change the choice for
  // meetings.
  models.install("indic-transcribe-core/model.safetensors");
  models.install("indicconformer-600m/assets/encoder.onnx");
  EXPECT_EQ(describe(TierEngines::meetingSecondPass(models.paths())), plain120);
}

TEST(TierEngines, AfterCallEnginesForTheIndicTranscribeModelsOnly) {
  // The folder stays empty, so the engines below are chosen by model alone and not by installed
  // files.
  testing::ModelsFolder models;
  struct Case {
    SpeechModel model;
    std::string expected;
  };
  // Compared with the second pass, core runs as fp32 instead of fp16, waits for the gate and has
  // no fallback around it. Flex also carries the mode "mixed". The other models give a null
  // pointer, so a caller must check the result before using it.
  const Case cases[] = {
      {SpeechModel::core, "transcribe(indic-transcribe-core fp32 waits final)"},
      {SpeechModel::flex, "transcribe(indic-transcribe-flex fp32 mixed waits final)"},
      {SpeechModel::indicConformer600, "none"},
      {SpeechModel::indicConformer120, "none"},
      {SpeechModel::coreInt4, "none"},
      {SpeechModel::zipformerLongpass, "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(toString(c.model));
    EXPECT_EQ(describe(TierEngines::afterCall(c.model, models.paths())), c.expected);
  }
}

}  // namespace
}  // namespace nelva
