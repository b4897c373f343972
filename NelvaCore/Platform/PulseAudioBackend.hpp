#pragma once

// The microphone through libpulse: a PulseAudio server, or PipeWire's pulse server. Each engine
// holds its own connection and one record stream of 32-bit float samples in the source's own
// rate and channel count (so the server converts nothing), delivers the captured frames to its
// tap in buffers of the requested size, and reports route changes from the server's
// subscription events: a new default source (when not pinned), the stream's source removed, the
// stream moved or killed, the connection lost. Input devices are the server's sources without
// the monitors of its sinks: id the source index, uid the source name, name its description.
//
//   auto backend = std::make_shared<PulseAudioBackend>();        // libpulse's default server
//   auto mics = backend->inputDevices();
//   auto engine = backend->makeEngine();
//
// Thread contract: as AudioEngine. Taps and configuration observers run on the engine's
// connection thread. Every call that talks to the server (formats, prepare, start, stop, the
// device, inputDevices, defaultInputDevice) blocks until the server answers, at most `timeout`
// per request; a server that is missing or too slow gives no usable format, a failed start, an
// empty device list. A server is never started on demand.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "NelvaCore/Platform/AudioEngine.hpp"

namespace nelva {

struct PulseAudioOptions {
  // A server address ("unix:/run/user/1000/pulse/native"); none for libpulse's own choice
  // (PULSE_SERVER, the client configuration, the user's runtime folder).
  std::optional<std::string> server;
  // The client name the server shows.
  std::string clientName = "Nelva";
  // The longest wait for one answer of the server.
  std::chrono::milliseconds timeout{5000};
};

class PulseAudioBackend : public AudioBackend {
 public:
  explicit PulseAudioBackend(PulseAudioOptions options = {});

  std::shared_ptr<AudioEngine> makeEngine() override;
  std::vector<AudioDeviceInfo> inputDevices() override;
  std::optional<AudioDeviceInfo> defaultInputDevice() override;
  // Linux asks no permission to record: always authorized.
  MicrophonePermission microphonePermission() override;

 private:
  PulseAudioOptions options_;
};

}  // namespace nelva
