#include "LinuxEngines.hpp"

#include <memory>
#include <vector>

#include "NelvaCore/Engines/AppleSpeechEngine.hpp"
#include "NelvaCore/Engines/IndicConformerEngine.hpp"
#include "NelvaCore/Engines/IndicTranscribeEngine.hpp"
#include "NelvaCore/Engines/MacHardware.hpp"
#include "NelvaCore/Engines/ModelCatalog.hpp"
#include "NelvaCore/Engines/OllamaTextModel.hpp"
#include "NelvaCore/Engines/ZipformerEngine.hpp"
#include "NelvaCore/Foundation/NelvaFolders.hpp"
#include "NelvaCore/Platform/Speech/PocketsphinxSpeechBackend.hpp"

namespace nelva::host {

namespace {

std::shared_ptr<BatchSpeechEngine> secondPassEngine(SpeechModel model,
                                                    const BanglaStackPaths& paths) {
  switch (model) {
    case SpeechModel::indicConformer120:
      return std::make_shared<IndicConformerEngine>(paths, IndicConformerEngine::Variant::bn120);
    case SpeechModel::indicConformer600:
      return std::make_shared<IndicConformerEngine>(paths, IndicConformerEngine::Variant::multi600);
    case SpeechModel::core:
      return IndicTranscribeEngine::dictation(paths, info(model).secondPassIsFinal);
    case SpeechModel::coreInt4: return IndicTranscribeEngine::dictationInt4(paths);
    case SpeechModel::flex:
    case SpeechModel::zipformerLongpass: return nullptr;  // no tier lists them for this role
  }
  return nullptr;
}

// The tier's second-pass candidates, best first: the first installed one, else the first.
std::shared_ptr<BatchSpeechEngine> banglaSecondPass(const BanglaStackPaths& paths) {
  const ModelTier tier =
      ModelTiers::detect(MacHardware::current(paths.models), /*respectPower=*/true);
  const std::vector<SpeechModel> candidates = ModelProfile::forTier(tier).secondPass;
  if (candidates.empty()) return nullptr;
  for (SpeechModel model : candidates) {
    if (isInstalled(model, paths.models)) return secondPassEngine(model, paths);
  }
  return secondPassEngine(candidates.front(), paths);
}

}  // namespace

PipelineEngines linuxEngines(const BanglaStackPaths& paths) {
  // The learnt cepstral means are kept in the data folder, so that the first dictation of a
  // process starts from what the last one learnt about the same microphone or phone. The full
  // search's reading of an utterance is waited for at most 0.4 s after its end: with the
  // pipeline's own finish that stays well inside the 0.9 s the host gives the final text. A
  // pause ends an utterance only once the utterance has lasted 10 s: a sentence spoken with
  // pauses inside is read as one, the language model going on across them, and a long dictation
  // is still cut at its pauses, so that the reading at its end covers only its last part.
  auto speech =
      std::make_shared<PocketsphinxSpeechBackend>(PocketsphinxSpeechBackend::Configuration{
          .fullSearchBudgetSeconds = 0.4,
          .shortestUtteranceSeconds = 10,
          .cepstralMeanFolder = NelvaFolders::root() / "Speech" / "CepstralMeans"});
  return PipelineEngines{
      .english = std::make_shared<AppleSpeechEngine>("en-US", std::move(speech)),
      .bangla = std::make_shared<ZipformerEngine>(ZipformerEngine::Configuration::fromPaths(paths)),
      .banglaSecondPass = banglaSecondPass(paths),
      .textModel = std::make_shared<OllamaTextModel>(paths.ollamaURL, paths.ollamaModel),
  };
}

}  // namespace nelva::host
