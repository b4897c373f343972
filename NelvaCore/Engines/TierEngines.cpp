/*
 * Builds speech engines as nested fallback chains: each stronger model is the primary of a wrapper
 * whose fallback is built by calling secondPass again for a weaker model. The recursion ends at
 * the plain 120M engine. With the 600M model on disk, core therefore gives core, then 600M, then
 * 120M.
 */
#include "NelvaCore/Engines/TierEngines.hpp"

#include "NelvaCore/Engines/DeadlineFallbackEngine.hpp"
#include "NelvaCore/Engines/IndicConformerEngine.hpp"

namespace nelva::TierEngines {
namespace {

using Variant = IndicConformerEngine::Variant;

// The model must be the one the primary runs, since the budget is looked up from it; in a nested
// chain each level so keeps its own budget.
std::shared_ptr<BatchSpeechEngine> wrapped(std::shared_ptr<BatchSpeechEngine> primary,
                                           std::shared_ptr<BatchSpeechEngine> fallback,
                                           SpeechModel model) {
  return std::make_shared<DeadlineFallbackEngine>(DeadlineFallbackEngine::Configuration{
      .primary = std::move(primary),
      .fallback = std::move(fallback),
      .budgetMs = static_cast<double>(info(model).secondPassBudgetMs),
      .strikes = strikes,
  });
}

// What a core model falls back to: the 600M chain when that model is on disk now.
std::shared_ptr<BatchSpeechEngine> coreFallback(const BanglaStackPaths& paths) {
  // Decided while the chain is built, so a 600M model installed later is used only by engines made
  // after that.
  const SpeechModel next = isInstalled(SpeechModel::indicConformer600, paths.models)
                               ? SpeechModel::indicConformer600
                               : SpeechModel::indicConformer120;
  return secondPass(next, paths);
}

}  // namespace

std::shared_ptr<BatchSpeechEngine> secondPass(SpeechModel model, const BanglaStackPaths& paths) {
  switch (model) {
    case SpeechModel::indicConformer600:
      return wrapped(std::make_shared<IndicConformerEngine>(paths, Variant::multi600),
                     secondPass(SpeechModel::indicConformer120, paths), model);
    case SpeechModel::core:
      return wrapped(IndicTranscribeEngine::dictation(paths, /*useWithoutMerge=*/true),
                     coreFallback(paths), model);
    case SpeechModel::coreInt4:
      return wrapped(IndicTranscribeEngine::dictationInt4(paths), coreFallback(paths), model);
    // These models leave the switch and share the 120M engine below, which has no fallback and so
    // stops the recursion.
    case SpeechModel::indicConformer120:
    case SpeechModel::flex:
    case SpeechModel::zipformerLongpass: break;
  }
  return std::make_shared<IndicConformerEngine>(paths, Variant::bn120);
}

std::shared_ptr<BatchSpeechEngine> meetingSecondPass(const BanglaStackPaths& paths) {
  return std::make_shared<IndicConformerEngine>(paths, Variant::bn120);
}

std::shared_ptr<IndicTranscribeEngine> afterCall(SpeechModel model, const BanglaStackPaths& paths) {
  return IndicTranscribeEngine::afterCall(paths, model);
}

}  // namespace nelva::TierEngines
