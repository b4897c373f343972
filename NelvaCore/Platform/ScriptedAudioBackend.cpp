/*
 * Simulates audio input in memory: engines are made, tapped and started as usual, but devices,
 * start results and buffers come from the calls a test makes. An Engine is a thin handle on an
 * EngineState, and the backend keeps weak references to those states, so deliver and changeRoute
 * reach live engines without keeping them alive. One backend mutex guards the devices, the counts
 * and the engines' running, pin, tap and sample time fields. Taps and observers run after that
 * mutex is released, because they may call back into an engine that takes it.
 */
#include "NelvaCore/Platform/ScriptedAudioBackend.hpp"

#include <algorithm>

namespace nelva {

// Owned by its Engine and watched weakly through engines_. Its fields are used under the backend's
// mutex_, except observers, which is used without it.
struct ScriptedAudioBackend::EngineState {
  std::optional<std::uint32_t> pinned;
  bool running = false;
  // Shared so that deliver can keep a block alive while it runs, even if removeTap resets this
  // pointer meanwhile.
  std::shared_ptr<AudioTapBlock> tap;
  // Frames handed to this engine's taps so far. Neither stop nor removeTap sets it back, so
  // timestamps go on after a restart.
  std::int64_t sampleTime = 0;
  AudioObserverList observers;
};

class ScriptedAudioBackend::Engine : public AudioEngine {
 public:
  Engine(std::shared_ptr<ScriptedAudioBackend> backend, std::shared_ptr<EngineState> state)
      : backend_(std::move(backend)), state_(std::move(state)) {}

  // changeRoute may still hold the state for a moment after the engine is gone, so running and the
  // tap are cleared here and not left to the state's own end. This does not count as a stop.
  ~Engine() override {
    std::lock_guard guard(backend_->mutex_);
    state_->running = false;
    state_->tap.reset();
  }

  AudioFormat inputFormat(std::uint32_t bus) override {
    std::lock_guard guard(backend_->mutex_);
    return formatLocked(bus);
  }

  AudioFormat outputFormat(std::uint32_t bus) override {
    std::lock_guard guard(backend_->mutex_);
    return formatLocked(bus);
  }

  void installTap(std::uint32_t bus, std::uint32_t, std::optional<AudioFormat> format,
                  AudioTapBlock block) override {
    {
      std::lock_guard guard(backend_->mutex_);
      if (bus != 0) throw AudioEngineException("ScriptedBadBus", "the input has only bus 0");
      if (state_->tap) throw AudioEngineException("ScriptedTapInstalled", "bus 0 has a tap");
      // No format means the node's own. With a device at 48000 Hz and 2 channels, asking for 44100
      // Hz throws and leaves both the tap and the counts untouched.
      if (format && *format != formatLocked(bus)) {
        throw AudioEngineException("ScriptedBadFormat", "a tap takes the node's own format");
      }
      state_->tap = std::make_shared<AudioTapBlock>(std::move(block));
      ++backend_->counts_.tapsInstalled;
    }
    backend_->changed();
  }

  void removeTap(std::uint32_t bus) override {
    {
      std::lock_guard guard(backend_->mutex_);
      // Removing a tap that is not there is quiet and uncounted, so tapsRemoved counts real
      // removals.
      if (bus != 0 || !state_->tap) return;
      state_->tap.reset();
      ++backend_->counts_.tapsRemoved;
    }
    backend_->changed();
  }

  void prepare() override {
    {
      std::lock_guard guard(backend_->mutex_);
      ++backend_->counts_.prepares;
    }
    backend_->changed();
  }

  // A scripted success still needs a usable device: at a sample rate of 0, startAttempts goes up
  // by one, starts stays as it was and the result is false.
  bool start() override {
    StartOutcome outcome;
    {
      std::lock_guard guard(backend_->mutex_);
      ++backend_->counts_.startAttempts;
      outcome = backend_->startOutcome_;
      const AudioFormat format = formatLocked(0);
      const bool usable = format.sampleRate > 0 && format.channelCount > 0;
      if (outcome == StartOutcome::succeed && usable) {
        state_->running = true;
        ++backend_->counts_.starts;
      }
      if (outcome == StartOutcome::succeed && !usable) outcome = StartOutcome::fail;
    }
    backend_->changed();
    // Thrown only after the attempt is counted and waiters are woken, so a test can wait for a
    // start that raises.
    if (outcome == StartOutcome::raise) {
      throw AudioEngineException("ScriptedStartFailure", "the scripted start raised");
    }
    return outcome == StartOutcome::succeed;
  }

  void stop() override {
    {
      std::lock_guard guard(backend_->mutex_);
      state_->running = false;
      // Counted even when the engine was not running, whereas changeRoute counts only the engines
      // it really stops.
      ++backend_->counts_.stops;
    }
    backend_->changed();
  }

  bool isRunning() override {
    std::lock_guard guard(backend_->mutex_);
    return state_->running;
  }

  std::optional<std::uint32_t> inputDeviceID() override {
    std::lock_guard guard(backend_->mutex_);
    // The pin is returned even if its device has since left the list; formatLocked then yields a
    // default AudioFormat.
    if (state_->pinned) return state_->pinned;
    return backend_->defaultDevice_;
  }

  bool setInputDeviceID(std::uint32_t device) override {
    {
      std::lock_guard guard(backend_->mutex_);
      const bool known = std::any_of(backend_->devices_.begin(), backend_->devices_.end(),
                                     [&](const Device& d) { return d.info.id == device; });
      // A refused pin keeps the previous one and is not counted.
      if (backend_->refusesPins_ || !known) return false;
      state_->pinned = device;
      ++backend_->counts_.devicePins;
    }
    backend_->changed();
    return true;
  }

  ObserverToken addConfigurationChangeObserver(std::function<void()> observer) override {
    return state_->observers.add(std::move(observer));
  }

  void removeConfigurationChangeObserver(ObserverToken token) override {
    state_->observers.remove(token);
  }

 private:
  AudioFormat formatLocked(std::uint32_t bus) const {
    if (bus != 0) return {};
    const Device* device = backend_->deviceLocked(state_->pinned);
    return device ? device->format : AudioFormat{};
  }

  std::shared_ptr<ScriptedAudioBackend> backend_;
  std::shared_ptr<EngineState> state_;
};

std::shared_ptr<ScriptedAudioBackend> ScriptedAudioBackend::make(AudioFormat format) {
  // The constructor is private, so std::make_shared cannot reach it. The shared pointer is needed
  // because makeEngine calls shared_from_this.
  std::shared_ptr<ScriptedAudioBackend> backend(new ScriptedAudioBackend());
  backend->devices_.push_back(
      {.info = {.id = 1, .uid = "scripted-microphone", .name = "Scripted Microphone"},
       .format = format});
  backend->defaultDevice_ = 1;
  return backend;
}

std::shared_ptr<AudioEngine> ScriptedAudioBackend::makeEngine() {
  auto state = std::make_shared<EngineState>();
  {
    std::lock_guard guard(mutex_);
    // States of destroyed engines are dropped here, which keeps the list from growing with each
    // engine ever made.
    std::erase_if(engines_, [](const auto& weak) { return weak.expired(); });
    engines_.push_back(state);
    ++counts_.enginesMade;
  }
  changed();
  // The engine holds the backend strongly, so its mutex and devices outlive the engine.
  return std::make_shared<Engine>(shared_from_this(), std::move(state));
}

std::vector<AudioDeviceInfo> ScriptedAudioBackend::inputDevices() {
  std::lock_guard guard(mutex_);
  std::vector<AudioDeviceInfo> infos;
  for (const auto& device : devices_) infos.push_back(device.info);
  return infos;
}

std::optional<AudioDeviceInfo> ScriptedAudioBackend::defaultInputDevice() {
  std::lock_guard guard(mutex_);
  const Device* device = deviceLocked(std::nullopt);
  if (!device) return std::nullopt;
  return device->info;
}

MicrophonePermission ScriptedAudioBackend::microphonePermission() {
  std::lock_guard guard(mutex_);
  return permission_;
}

void ScriptedAudioBackend::setMicrophonePermission(MicrophonePermission permission) {
  std::lock_guard guard(mutex_);
  permission_ = permission;
}

void ScriptedAudioBackend::setDevices(std::vector<Device> devices,
                                      std::optional<std::uint32_t> defaultDevice) {
  // Pins are kept and no observer is told; a test that wants engines to react calls changeRoute
  // afterwards.
  std::lock_guard guard(mutex_);
  devices_ = std::move(devices);
  defaultDevice_ = defaultDevice;
}

void ScriptedAudioBackend::setDeviceFormat(std::uint32_t device, AudioFormat format) {
  std::lock_guard guard(mutex_);
  for (auto& d : devices_) {
    if (d.info.id == device) d.format = format;
  }
}

void ScriptedAudioBackend::setStartOutcome(StartOutcome outcome) {
  std::lock_guard guard(mutex_);
  startOutcome_ = outcome;
}

void ScriptedAudioBackend::setRefusesDevicePins(bool refuses) {
  std::lock_guard guard(mutex_);
  refusesPins_ = refuses;
}

// Engines that are not running are collected too, since their observers are also told; only
// running ones add to stops.
void ScriptedAudioBackend::changeRoute() {
  std::vector<std::shared_ptr<EngineState>> engines;
  {
    std::lock_guard guard(mutex_);
    for (const auto& weak : engines_) {
      if (auto state = weak.lock()) {
        if (state->running) {
          state->running = false;
          ++counts_.stops;
        }
        engines.push_back(std::move(state));
      }
    }
  }
  changed();
  // The strong references keep the observer lists alive during the calls. The mutex must be free
  // here, as an observer that asks isRunning or calls start locks it again.
  for (const auto& state : engines) state->observers.notify();
}

std::size_t ScriptedAudioBackend::deliver(const AudioPCMBuffer& buffer) {
  std::vector<std::pair<std::shared_ptr<AudioTapBlock>, AudioTime>> taps;
  {
    std::lock_guard guard(mutex_);
    for (const auto& weak : engines_) {
      auto state = weak.lock();
      if (!state || !state->running || !state->tap) continue;
      // The stamp is the position before this buffer: with buffers of 1024 frames the first tap
      // call gets 0, the second 1024.
      taps.emplace_back(state->tap, AudioTime{state->sampleTime, audioHostTime()});
      state->sampleTime += buffer.frameLength;
    }
    // One buffer reaching two capturing engines adds 2, and deliver returns 2. This happens before
    // the taps run, so a tap that reads counts sees itself included.
    counts_.buffersDelivered += taps.size();
  }
  for (const auto& [tap, time] : taps) (*tap)(buffer, time);
  changed();
  return taps.size();
}

ScriptedAudioBackend::Counts ScriptedAudioBackend::counts() const {
  std::lock_guard guard(mutex_);
  return counts_;
}

std::optional<AudioFormat> ScriptedAudioBackend::capturingFormat() const {
  std::lock_guard guard(mutex_);
  for (const auto& weak : engines_) {
    auto state = weak.lock();
    if (!state || !state->running || !state->tap) continue;
    const Device* device = deviceLocked(state->pinned);
    // A default format means the capturing engine has no listed device, while none means that no
    // engine captures. The oldest capturing engine answers.
    return device ? device->format : AudioFormat{};
  }
  return std::nullopt;
}

std::optional<std::uint32_t> ScriptedAudioBackend::capturingDevice() const {
  std::lock_guard guard(mutex_);
  for (const auto& weak : engines_) {
    auto state = weak.lock();
    if (!state || !state->running || !state->tap) continue;
    if (state->pinned) return state->pinned;
    return defaultDevice_;
  }
  return std::nullopt;
}

bool ScriptedAudioBackend::waitUntil(const std::function<bool(const Counts&)>& condition,
                                     std::chrono::milliseconds timeout) const {
  std::unique_lock guard(mutex_);
  // The condition is checked before any waiting and runs with the mutex held, so it must judge the
  // counts it is given and not call the backend.
  return changed_.wait_for(guard, timeout, [&] { return condition(counts_); });
}

// Call with mutex_ held; the pointer leads into devices_ and is good only until the lock is
// released. A pinned id missing from the list gives null and does not fall back to the default
// device.
const ScriptedAudioBackend::Device* ScriptedAudioBackend::deviceLocked(
    std::optional<std::uint32_t> pinned) const {
  const auto wanted = pinned ? pinned : defaultDevice_;
  if (!wanted) return nullptr;
  for (const auto& device : devices_) {
    if (device.info.id == *wanted) return &device;
  }
  return nullptr;
}

// Every change is made under the lock before this runs, so a waiter cannot miss it.
void ScriptedAudioBackend::changed() { changed_.notify_all(); }

}  // namespace nelva
