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

#include "NelvaCore/Dictation/PipelineTypes.hpp"
#include "NelvaCore/Engines/BanglaStackPaths.hpp"

namespace nelva::host {

PipelineEngines linuxEngines(const BanglaStackPaths& paths);

}  // namespace nelva::host
