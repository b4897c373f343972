#pragma once

// The microphone on the command line: `nelva devices` lists the inputs as the microphone picker
// shows them (the system default first, then each microphone, "uid<TAB>title" a line, the uid
// being what `--device` takes), and `nelva dictate --mic` records from the default input or the
// one chosen, through PulseAudio (PipeWire's pulse server included), until the user ends it.
//
//   const InterruptSignals stop;                        // before any thread
//   auto backend = std::make_shared<PulseAudioBackend>();
//   auto chosen = chooseMicrophone(*backend, request.device);
//   DictationSource source = microphoneSource(backend, chosen.device, stop, watch, seconds);
//
// Blocking: listing and choosing wait for the sound server (up to its time-out per request); the
// source's release waits on the InterruptSignals.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "InterruptSignals.hpp"
#include "NelvaCore/Dictation/DictationSession.hpp"
#include "NelvaCore/Platform/AudioEngine.hpp"

namespace nelva::host {

// The uid that `nelva devices` prints for the system default, and `--device` takes for it.
inline constexpr const char* defaultDeviceName = "default";

struct ChosenMicrophone {
  std::optional<std::uint32_t> device;  // none: the system default, followed as it changes
  std::string title;                    // as the picker shows it
  bool connected = true;                // false: the one asked for is not there
};

// The microphone a --device text names: a uid or a title of the backend's inputs, or the
// default. One that is not connected gives the system default, as the picker does.
ChosenMicrophone chooseMicrophone(AudioBackend& backend, const std::string& asked);

// The picker's rows on `out`; 1 with a line on `err` when there is no input at all.
int listMicrophones(AudioBackend& backend, std::FILE* out, std::FILE* err);

// The microphone as a dictation's source: released by the InterruptSignals's watch, or after
// `seconds` when given.
DictationSource microphoneSource(std::shared_ptr<AudioBackend> backend,
                                 std::optional<std::uint32_t> device, const InterruptSignals& stop,
                                 InterruptSignals::Watch watch, std::optional<double> seconds);

}  // namespace nelva::host
