#pragma once

// The engines of a dictation on this machine, for every caller that runs the dictation pipeline
// (a dictation, a meeting's Bangla chunks, the phone server): the system speech engine
// (pocketsphinx with Debian's US English model, tuned for live dictation) for English, the
// Zipformer recogniser in the speech sidecar for live Bangla, the Bangla second pass the model
// plan chooses (TierEngines builds it, with its fallback chain), and the local Ollama text model
// for the merge. Constructing them starts nothing: models load when the pipeline prepares them,
// and a missing one is the pipeline's `failed` output.
//
//   BanglaStackPaths paths = BanglaStackPaths::fromEnvironment(processEnvironment());
//   auto overrides = ModelOverrides::fromEnvironment(processEnvironment());
//   auto pipeline = DictationPipeline::make(DictationEngines::make(paths, overrides), settings);
//
// Thread contract: pure functions, safe from any thread; the only input is the model plan's look
// at the models folder and the hardware, which does not block for long.

#include "NelvaCore/Dictation/PipelineTypes.hpp"
#include "NelvaCore/Engines/BanglaStackPaths.hpp"
#include "NelvaCore/Engines/ModelPlan.hpp"
#include "NelvaCore/Platform/Speech/PocketsphinxSpeechBackend.hpp"

namespace nelva::DictationEngines {

// The English recogniser's tuning for live dictation. The learnt cepstral means are kept in the
// data folder (Speech/CepstralMeans), so that the first dictation of a process starts from what
// the last one learnt about the same microphone or phone. The full search's reading of an
// utterance is waited for at most fullSearchBudgetSeconds after its end: with the pipeline's own
// finish that stays well inside the 0.9 s a host gives the final text. A pause ends an utterance
// once the utterance has lasted shortestUtteranceSeconds: a sentence spoken with a pause inside is
// still read as one, the language model going on across it, while the full search's pass at the
// end of a longer one (about 0.05 s per second of speech, more on a busy machine) still fits its
// budget. A cold first utterance is heard a second time at a pause only within
// warmUpPauseBudgetSeconds, as at the end: the key may go up while that runs, and the final then
// waits for it and for the audio held up behind it.
inline constexpr double warmUpPauseBudgetSeconds = 0.25;
inline constexpr double fullSearchBudgetSeconds = 0.4;
inline constexpr double shortestUtteranceSeconds = 5;

// The pocketsphinx configuration of the English recogniser: the tuning above.
PocketsphinxSpeechBackend::Configuration englishSpeech();

// Every engine of the pipeline; the Bangla second pass is TierEngines::secondPass of the plan's
// choice (ModelPlan::current with the overrides). Never null members; never fails.
PipelineEngines make(const BanglaStackPaths& paths, const ModelOverrides& overrides);

}  // namespace nelva::DictationEngines
