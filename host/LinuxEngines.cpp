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
  // pipeline's own finish that stays well inside the 0.9 s the host gives the final text. A pause
  // ends an utterance once the utterance has lasted 5 s: a sentence spoken with a pause inside is
  // still read as one, the language model going on across it, while the full search's pass at the
  // end of a longer one (about 0.05 s per second of speech here, more on a busy machine) still fits
  // its 0.4 s. A cold first utterance is heard a second time at a pause only within the same 0.25 s
  // as at the end: the key may go up while that runs, and the final then waits for it and for the
  // audio held up behind it.
  auto speech =
      std::make_shared<PocketsphinxSpeechBackend>(PocketsphinxSpeechBackend::Configuration{
          .warmUpPauseBudgetSeconds = 0.25,
          .fullSearchBudgetSeconds = 0.4,
          .shortestUtteranceSeconds = 5,
          .cepstralMeanFolder = NelvaFolders::root() / "Speech" / "CepstralMeans"});
  return PipelineEngines{
      .english = std::make_shared<AppleSpeechEngine>("en-US", std::move(speech)),
      .bangla = std::make_shared<ZipformerEngine>(ZipformerEngine::Configuration::fromPaths(paths)),
      .banglaSecondPass = banglaSecondPass(paths),
      .textModel = std::make_shared<OllamaTextModel>(paths.ollamaURL, paths.ollamaModel),
  };
}

}  // namespace nelva::host
