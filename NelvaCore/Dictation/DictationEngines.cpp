/*
 * Builds the dictation pipeline's engine set in one place: englishSpeech supplies the recogniser
 * tuning, and make wraps it in the English engine and fills the other members from the paths and
 * the model plan.
 */
#include "NelvaCore/Dictation/DictationEngines.hpp"

#include <memory>
#include <utility>

#include "NelvaCore/Engines/AppleSpeechEngine.hpp"
#include "NelvaCore/Engines/OllamaTextModel.hpp"
#include "NelvaCore/Engines/TierEngines.hpp"
#include "NelvaCore/Engines/ZipformerEngine.hpp"
#include "NelvaCore/Foundation/NelvaFolders.hpp"

namespace nelva::DictationEngines {

PocketsphinxSpeechBackend::Configuration englishSpeech() {
  // Designated initialisers must follow the order in which Configuration declares its fields, or
  // this stops compiling.
  return {.warmUpPauseBudgetSeconds = warmUpPauseBudgetSeconds,
          .fullSearchBudgetSeconds = fullSearchBudgetSeconds,
          .shortestUtteranceSeconds = shortestUtteranceSeconds,
          .cepstralMeanFolder = NelvaFolders::root() / "Speech" / "CepstralMeans"};
}

PipelineEngines make(const BanglaStackPaths& paths, const ModelOverrides& overrides) {
  auto speech = std::make_shared<PocketsphinxSpeechBackend>(englishSpeech());
  const ModelPlan plan = ModelPlan::current(paths, overrides);
  // The overrides reach only the second pass, through plan; live Bangla and the text model are set
  // from paths alone.
  return PipelineEngines{
      .english = std::make_shared<AppleSpeechEngine>("en-US", std::move(speech)),
      .bangla = std::make_shared<ZipformerEngine>(ZipformerEngine::Configuration::fromPaths(paths)),
      .banglaSecondPass = TierEngines::secondPass(plan.secondPass(), paths),
      .textModel = std::make_shared<OllamaTextModel>(paths.ollamaURL, paths.ollamaModel),
  };
}

}  // namespace nelva::DictationEngines
