#pragma once

// The engines this host hands to the dictation pipeline on a Linux machine: the system speech
// engine (pocketsphinx with Debian's US English model) for English, the Zipformer recogniser in
// the speech sidecar for live Bangla, the Bangla second pass the machine's model tier lists first
// among the installed models (or its first candidate, which then reports itself missing), and
// the local Ollama text model for the merge. Constructing them starts nothing: models load when
// the pipeline prepares them, and a missing one is the pipeline's `failed` output.
//
//   BanglaStackPaths paths = BanglaStackPaths::fromEnvironment(processEnvironment());
//   auto pipeline = DictationPipeline::make(linuxEngines(paths), settings);

#include "NelvaCore/Dictation/DictationMachine.hpp"
#include "NelvaCore/Dictation/PipelineTypes.hpp"
#include "NelvaCore/Engines/BanglaStackPaths.hpp"

namespace nelva::host {

// The English final text waits for the full search's reading of the last utterance until this
// long after the key goes up; the rest of the insertion deadline is the pipeline's own finish. A
// microphone spends the first part of it on its tail.
inline constexpr double fullSearchDueAfterRelease = 0.65;
static_assert(fullSearchDueAfterRelease - DictationMachine::maxTail > 0 &&
              fullSearchDueAfterRelease < DictationMachine::cleanupDeadline);

struct EngineTiming {
  // The most an English utterance's final reading waits for the full search after the utterance
  // ended (once the final text is asked for: after it was asked for). By default the
  // microphone's share.
  double fullSearchBudgetSeconds = fullSearchDueAfterRelease - DictationMachine::maxTail;
};

PipelineEngines linuxEngines(const BanglaStackPaths& paths, EngineTiming timing = {});

}  // namespace nelva::host
