#pragma once

// The one exported C function of audio capture: installs the capture's tap on bus 0 of an
// engine's input (1024-frame buffers in the node's own format) and starts the engine, under a
// guard that turns the audio layer's exceptions into a false result.
//
//   nelva::AudioTapBlock tap = [](const nelva::AudioPCMBuffer& b, const nelva::AudioTime&) {};
//   bool started = NelvaStartInput(engine.get(), &tap);
//
// Blocks as long as the engine's start does (see the backend). The exported symbol is unmangled
// and visible in the shared NelvaCore library.

#include "NelvaCore/Platform/AudioEngine.hpp"

extern "C" {

// True when the tap is installed and the engine started. False when the start reports failure,
// when installing the tap or starting raised (then the line "Quennavale could not start the
// microphone tap (<exception name>)" goes to the system log), or when either pointer is null.
__attribute__((visibility("default"))) bool NelvaStartInput(nelva::AudioEngine* engine,
                                                            const nelva::AudioTapBlock* tap);
}
