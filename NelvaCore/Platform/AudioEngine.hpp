#pragma once

// The microphone side of the machine's audio system, as audio capture sees it: an engine with one
// input whose bus 0 can carry a tap (a callback that receives every captured buffer), a device
// the input is pinned to, a running state and notices when the route or device changes under it;
// and a backend that makes engines, lists the input devices and knows the microphone permission.
//
// Backends: PulseAudioBackend (the real one, also PipeWire's pulse server), ScriptedAudioBackend
// (tests: any format, route changes, failing starts) and FileAudioBackend (plays a sound file as
// if it were a microphone).
//
//   auto backend = std::make_shared<PulseAudioBackend>();
//   auto engine = backend->makeEngine();
//   engine->installTap(0, 1024, std::nullopt, [](const AudioPCMBuffer& b, AudioTime) { ... });
//   if (engine->start()) ...;   // buffers now arrive on the engine's own thread
//   engine->stop();
//
// Thread contract: an engine's control calls (formats, prepare, start, stop, taps, the device,
// observers) come from one thread at a time. Taps and configuration observers run on a thread of
// the engine's choosing; they must not call the engine's control operations (those may wait for
// that very thread), and must not destroy the engine. An engine may be destroyed on any other
// thread; it stops itself first. Backends may be used from any thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace nelva {

// A PCM format of 32-bit float samples, one plane per channel (non-interleaved).
struct AudioFormat {
  double sampleRate = 0;
  std::uint32_t channelCount = 0;

  bool operator==(const AudioFormat&) const = default;
};

// One captured buffer: frameLength frames of format.channelCount planes, stored one plane after
// the other.
struct AudioPCMBuffer {
  AudioFormat format;
  std::uint32_t frameLength = 0;
  std::vector<float> samples;

  // A zero-filled buffer of the given length.
  AudioPCMBuffer(AudioFormat format, std::uint32_t frameLength);
  // Builds a planar buffer from interleaved frames (channelCount samples per frame).
  static AudioPCMBuffer fromInterleaved(AudioFormat format, const float* interleaved,
                                        std::uint32_t frames);

  const float* channel(std::uint32_t index) const {
    return samples.data() + std::size_t(index) * frameLength;
  }
  float* channel(std::uint32_t index) { return samples.data() + std::size_t(index) * frameLength; }
};

// When a buffer was captured: its first frame's index in the engine's stream, and the monotonic
// clock in seconds when it was handed over.
struct AudioTime {
  std::int64_t sampleTime = 0;
  double hostTime = 0;
};

using AudioTapBlock = std::function<void(const AudioPCMBuffer&, const AudioTime&)>;

// What an engine raises where the platform would raise its own exception: a second tap on a bus,
// a bus that does not exist, a start that blew up. `name` says which, for logs.
class AudioEngineException : public std::runtime_error {
 public:
  AudioEngineException(std::string name, const std::string& reason)
      : std::runtime_error(reason), name_(std::move(name)) {}
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

// An input device as the system names it: `id` the system's device identifier (stable while the
// device stays connected), `uid` its persistent identifier, `name` its display name.
struct AudioDeviceInfo {
  std::uint32_t id = 0;
  std::string uid;
  std::string name;

  bool operator==(const AudioDeviceInfo&) const = default;
};

enum class MicrophonePermission { notDetermined, restricted, denied, authorized };

class AudioEngine {
 public:
  using ObserverToken = std::uint64_t;

  virtual ~AudioEngine() = default;

  // The device's format on the input side of bus 0 (the hardware format); a sample rate of 0 or
  // no channels when there is no usable input.
  virtual AudioFormat inputFormat(std::uint32_t bus) = 0;
  // The format a tap on bus 0 receives when it asks for no format of its own.
  virtual AudioFormat outputFormat(std::uint32_t bus) = 0;

  // Installs the one tap of a bus, asking for buffers of about bufferSize frames. Only the node's
  // own format is supported (format none or equal to outputFormat). Raises AudioEngineException
  // for another bus, another format or a second tap.
  virtual void installTap(std::uint32_t bus, std::uint32_t bufferSize,
                          std::optional<AudioFormat> format, AudioTapBlock block) = 0;
  // Removes the tap of a bus; nothing when it has none. When this returns the tap is not running
  // and is never called again.
  virtual void removeTap(std::uint32_t bus) = 0;

  // Gets the input ready so that start is quick. Never fails; a later start reports problems.
  virtual void prepare() = 0;
  // Starts capturing; false when the input cannot run (busy, gone, refused). May raise
  // AudioEngineException.
  virtual bool start() = 0;
  // Stops capturing; the tap stays installed.
  virtual void stop() = 0;
  // Whether the engine captures now. A route change or a vanished device may clear it.
  virtual bool isRunning() = 0;

  // The device the input uses (the pinned one, else the current default); none when unknown.
  virtual std::optional<std::uint32_t> inputDeviceID() = 0;
  // Pins the input to a device; false (and nothing changes) when the device is refused.
  virtual bool setInputDeviceID(std::uint32_t device) = 0;

  // Calls the observer when the audio route or the input device changes under this engine.
  virtual ObserverToken addConfigurationChangeObserver(std::function<void()> observer) = 0;
  // After this returns the observer is not called again (unless it is running right now).
  virtual void removeConfigurationChangeObserver(ObserverToken token) = 0;
};

class AudioBackend {
 public:
  virtual ~AudioBackend() = default;

  // A fresh engine, not yet connected to anything.
  virtual std::shared_ptr<AudioEngine> makeEngine() = 0;
  // The input devices, in the system's order.
  virtual std::vector<AudioDeviceInfo> inputDevices() = 0;
  // The system default input; none when there is none.
  virtual std::optional<AudioDeviceInfo> defaultInputDevice() = 0;
  // Whether this application may record. Linux has no such gate: the real backends always
  // answer authorized.
  virtual MicrophonePermission microphonePermission() = 0;
};

// The observers of one engine, keyed by token, shared by the backends' engines.
class AudioObserverList {
 public:
  AudioEngine::ObserverToken add(std::function<void()> observer);
  void remove(AudioEngine::ObserverToken token);
  // Calls every observer registered now, outside the list's lock.
  void notify();

 private:
  std::mutex mutex_;
  AudioEngine::ObserverToken next_ = 1;
  std::vector<std::pair<AudioEngine::ObserverToken, std::shared_ptr<std::function<void()>>>>
      observers_;
};

// Seconds on the monotonic clock (the system's uptime, sleep excluded).
double audioHostTime();

}  // namespace nelva

template <>
struct std::hash<nelva::AudioDeviceInfo> {
  std::size_t operator()(const nelva::AudioDeviceInfo& device) const noexcept {
    std::size_t seed = std::hash<std::uint32_t>{}(device.id);
    for (std::size_t part :
         {std::hash<std::string>{}(device.uid), std::hash<std::string>{}(device.name)}) {
      seed ^= part + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    }
    return seed;
  }
};
