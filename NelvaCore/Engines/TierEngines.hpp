#pragma once

// The engines the model plan's choices stand for. secondPass gives dictation's Bangla second pass
// for a speech model: the stronger models wrapped in a DeadlineFallbackEngine whose fallback is
// the next model down the chain (core and core INT4 fall back to the 600M IndicConformer when it
// is installed, the 600M model to the 120M one), the others the plain 120M engine. Every call
// makes new engines; nothing is loaded until their first prepare or transcribe.
//
//   auto plan = ModelPlan::current(paths, overrides);
//   auto secondPass = TierEngines::secondPass(plan.secondPass(), paths);
//   auto afterCall = TierEngines::afterCall(plan.afterCall(), paths);  // IndicTranscribeEngine
//   if (!afterCall) ...                                   // the Zipformer long pass instead
//
// Thread contract: pure functions, safe from any thread; the only input is whether the 600M
// model's marker exists, looked at once when a core or INT4 engine is built.

#include <array>
#include <memory>

#include "NelvaCore/Engines/BanglaStackPaths.hpp"
#include "NelvaCore/Engines/IndicTranscribeEngine.hpp"
#include "NelvaCore/Engines/ModelCatalog.hpp"
#include "NelvaCore/Foundation/SpeechEngines.hpp"

namespace nelva::TierEngines {

// The second-pass fallback chain, strongest first.
inline constexpr std::array<SpeechModel, 2> fallbacks{SpeechModel::indicConformer600,
                                                      SpeechModel::indicConformer120};
// Late or failed sentences in a row after which a wrapper moves to its fallback.
inline constexpr int strikes = 3;

// Never fails. The wrappers' budgets are the models' second-pass budgets.
std::shared_ptr<BatchSpeechEngine> secondPass(SpeechModel model, const BanglaStackPaths& paths);
// Bangla meeting chunks: always the plain 120M engine.
std::shared_ptr<BatchSpeechEngine> meetingSecondPass(const BanglaStackPaths& paths);
// core: the after-meeting core engine; flex: the flex engine in mode "mixed"; any other model:
// none (a null pointer).
std::shared_ptr<IndicTranscribeEngine> afterCall(SpeechModel model, const BanglaStackPaths& paths);

}  // namespace nelva::TierEngines
