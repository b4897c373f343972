// The engines every dictation caller gets: the Bangla second pass is the model plan's choice on
// the models folder, built by TierEngines; the other roles are always filled. Building them loads
// nothing, so marker files in a temporary models folder stand for installed models.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "NelvaCore/Dictation/DictationEngines.hpp"
#include "NelvaCore/Engines/AppleSpeechEngine.hpp"
#include "NelvaCore/Engines/DeadlineFallbackEngine.hpp"
#include "NelvaCore/Engines/IndicConformerEngine.hpp"
#include "NelvaCore/Engines/IndicTranscribeEngine.hpp"
#include "NelvaCore/Engines/OllamaTextModel.hpp"
#include "NelvaCore/Engines/ZipformerEngine.hpp"
#include "tests/Engines/BatchSidecarTesting.hpp"

namespace nelva {
namespace {

// "fallback(<primary> | <fallback>)", "conformer(<variant>)" or "transcribe(<folder>[ final])".
std::string describe(const std::shared_ptr<BatchSpeechEngine>& engine) {
  // A failed cast gives null and falls through to the next type. The wrapper calls describe again
  // for both of its engines, so a chain of any depth prints in full, primary first.
  if (auto wrapper = std::dynamic_pointer_cast<DeadlineFallbackEngine>(engine)) {
    return "fallback(" + describe(wrapper->primary()) + " | " + describe(wrapper->fallback()) + ")";
  }
  if (auto conformer = std::dynamic_pointer_cast<IndicConformerEngine>(engine)) {
    return "conformer(" + std::string(toString(conformer->variant())) + ")";
  }
  if (auto transcribe = std::dynamic_pointer_cast<IndicTranscribeEngine>(engine)) {
    // Takes just the last part of the path, because the folder above it is temporary and could not
    // be written into an expected string.
    return "transcribe(" + transcribe->modelDirectory().filename().string() +
           (transcribe->useWithoutMerge() ? " final" : "") + ")";
  }
  // Casting a null pointer gives null, so an empty role passes every cast above and ends here as
  // "none".
  return engine ? "other" : "none";
}

TEST(DictationEngines, TheSecondPassIsThePlansChoiceOnTheModelsFolder) {
  struct Case {
    const char* name;
    // The tier, plus any model chosen by hand for a role.
    ModelOverrides overrides;
    // Paths inside the models folder; a model counts as installed when its marker file is there.
    std::vector<const char*> markers;
    std::string expected;
  };
  const std::string chain600 = "fallback(conformer(multi600) | conformer(bn120))";
  const Case cases[] = {
      {"base tier, nothing installed", ModelOverrides(ModelTier::base, {}), {}, "conformer(bn120)"},
      {"pro tier, nothing installed: the base tier's model",
       ModelOverrides(ModelTier::pro, {}),
       {},
       "conformer(bn120)"},
      {"pro tier, core installed: its fallback chain, its reading final",
       ModelOverrides(ModelTier::pro, {}),
       {"indic-transcribe-core/model.safetensors"},
       "fallback(transcribe(indic-transcribe-core final) | conformer(bn120))"},
      {"pro tier, core missing, 600M installed: the next candidate",
       ModelOverrides(ModelTier::pro, {}),
       {"indicconformer-600m/assets/encoder.onnx"},
       chain600},
      {"base tier, an installed override",
       ModelOverrides(ModelTier::base, {{ModelRole::secondPass,
                                         std::string(toString(SpeechModel::indicConformer600))}}),
       {"indicconformer-600m/assets/encoder.onnx"},
       chain600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, so a marker from one case cannot make a model look installed in the
    // next.
    testing::ModelsFolder models;
    // Markers go in before make, which picks the second pass by what it finds in the folder.
    for (const char* marker : c.markers) models.install(marker);
    const PipelineEngines engines = DictationEngines::make(models.paths(), c.overrides);
    EXPECT_EQ(describe(engines.banglaSecondPass), c.expected);
    // The cast gives null for an empty role as well as for another engine type, so one check
    // covers both. These three roles must not change with tier or markers.
    EXPECT_NE(std::dynamic_pointer_cast<AppleSpeechEngine>(engines.english), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<ZipformerEngine>(engines.bangla), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<OllamaTextModel>(engines.textModel), nullptr);
  }
}

}  // namespace
}  // namespace nelva
