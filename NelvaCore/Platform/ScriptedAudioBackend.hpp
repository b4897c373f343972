#pragma once

// An audio backend that plays a script instead of a sound card, for tests and benchmarks: devices
// of any sample rate and channel count, a permission answer, starts that succeed, fail (a busy
// device) or raise, refused device pins, route changes, and buffers that the test hands to the
// taps itself. It counts what the engines were asked to do.
//
//   auto audio = ScriptedAudioBackend::make({.sampleRate = 48000, .channelCount = 2});
//   auto engine = audio->makeEngine();         // usually made by the code under test
//   ...
//   audio->deliver(AudioPCMBuffer({48000, 2}, 1024));   // runs the taps on this thread
//   audio->setStartOutcome(ScriptedAudioBackend::StartOutcome::fail);
//   audio->changeRoute();                      // running engines stop, observers are told
//   audio->waitUntil([](auto& c) { return c.startAttempts >= 3; }, 10s);
//
// Thread contract: every member may be called from any thread. Taps run on the thread that
// calls deliver, observers on the thread that calls changeRoute, both outside the backend's lock.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "NelvaCore/Platform/AudioEngine.hpp"

namespace nelva {

class ScriptedAudioBackend : public AudioBackend,
                             public std::enable_shared_from_this<ScriptedAudioBackend> {
 public:
  // What an engine's start does: succeed, return false (the device is busy) or raise an
  // AudioEngineException named "ScriptedStartFailure".
  enum class StartOutcome { succeed, fail, raise };

  struct Device {
    AudioDeviceInfo info;
    // The device's hardware format; a sample rate of 0 or no channels makes it unusable.
    AudioFormat format;
  };

  // What the engines were asked to do, summed over every engine of this backend.
  struct Counts {
    std::size_t enginesMade = 0;
    std::size_t prepares = 0;
    std::size_t startAttempts = 0;
    std::size_t starts = 0;  // successful ones
    std::size_t stops = 0;
    std::size_t tapsInstalled = 0;
    std::size_t tapsRemoved = 0;
    std::size_t devicePins = 0;  // accepted setInputDeviceID calls
    std::size_t buffersDelivered = 0;
  };

  // One device, id 1, uid "scripted-microphone", named "Scripted Microphone", with the given
  // format; it is the system default.
  static std::shared_ptr<ScriptedAudioBackend> make(AudioFormat format);

  std::shared_ptr<AudioEngine> makeEngine() override;
  std::vector<AudioDeviceInfo> inputDevices() override;
  std::optional<AudioDeviceInfo> defaultInputDevice() override;
  MicrophonePermission microphonePermission() override;

  void setMicrophonePermission(MicrophonePermission permission);
  // Replaces the device list. Engines that are not pinned use the default device; with none,
  // they have no usable input.
  void setDevices(std::vector<Device> devices, std::optional<std::uint32_t> defaultDevice);
  // Changes one device's format; engines read it at their next format query.
  void setDeviceFormat(std::uint32_t device, AudioFormat format);
  void setStartOutcome(StartOutcome outcome);
  // While set, every setInputDeviceID is refused.
  void setRefusesDevicePins(bool refuses);

  // The route changed: every running engine stops (its tap stays installed), then the
  // configuration observers of every engine run on this thread.
  void changeRoute();

  // Hands the buffer to the tap of every running engine, on this thread. Returns how many taps
  // received it.
  std::size_t deliver(const AudioPCMBuffer& buffer);

  Counts counts() const;
  // The output format of a running engine with a tap; none when no engine captures.
  std::optional<AudioFormat> capturingFormat() const;
  // The device of a running engine with a tap; none when no engine captures.
  std::optional<std::uint32_t> capturingDevice() const;
  // Waits until the condition holds on the counts, or the time runs out (false).
  bool waitUntil(const std::function<bool(const Counts&)>& condition,
                 std::chrono::milliseconds timeout) const;

 private:
  class Engine;
  friend class Engine;
  struct EngineState;

  ScriptedAudioBackend() = default;
  const Device* deviceLocked(std::optional<std::uint32_t> pinned) const;
  void changed();

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  MicrophonePermission permission_ = MicrophonePermission::authorized;
  std::vector<Device> devices_;
  std::optional<std::uint32_t> defaultDevice_;
  StartOutcome startOutcome_ = StartOutcome::succeed;
  bool refusesPins_ = false;
  Counts counts_;
  std::vector<std::weak_ptr<EngineState>> engines_;
};

}  // namespace nelva
