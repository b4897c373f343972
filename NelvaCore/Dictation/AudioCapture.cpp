/*
 * Runs one microphone engine for two kinds of listener: a dictation, whose samples fill a ring
 * buffer, and added consumers, who are handed the converted samples directly. Engine work is done
 * in steps on queue_, while the tap thread shares only atomics and the state behind ringMutex_ and
 * consumerMutex_. The engine starts for the first listener and is released when neither kind is
 * left. When a route or device change hits consumers, the engine is discarded, routeGeneration_
 * goes up so that older callbacks and retries lapse, and a new start is scheduled.
 */
#include "NelvaCore/Dictation/AudioCapture.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>

#include "NelvaCore/Dictation/NelvaStartInput.hpp"
#include "NelvaCore/Foundation/Diagnostics.hpp"
#include "NelvaCore/Foundation/NelvaError.hpp"
#include "NelvaCore/Foundation/TaskPool.hpp"
#include "NelvaCore/Foundation/UUID.hpp"

namespace nelva {
namespace {

constexpr std::string_view component = "AudioCapture";
constexpr std::uint32_t inputBus = 0;

bool usable(const AudioFormat& format) { return format.sampleRate > 0 && format.channelCount >= 1; }

}  // namespace

// Creation goes through a shared_ptr because the callbacks rely on weak_from_this, and the backend
// is checked before the constructor uses it. The capacity is read from a temporary ring buffer, so
// the duration is turned into samples by AudioRingBuffer's own rule.
std::shared_ptr<AudioCapture> AudioCapture::make(double maxDuration, AudioCaptureOptions options) {
  if (!options.backend) throw std::invalid_argument("audio capture needs an audio backend");
  const auto capacity =
      AudioRingBuffer::forDuration(maxDuration, SpeechFormatConverter::targetRate).capacity();
  return std::shared_ptr<AudioCapture>(new AudioCapture(capacity, std::move(options)));
}

// engine_ is made from backend_, so backend_ must stay declared before it in the class.
AudioCapture::AudioCapture(std::int64_t capacity, AudioCaptureOptions options)
    : backend_(std::move(options.backend)),
      retryTimer_(std::move(options.retryTimer)),
      engine_(backend_->makeEngine()),
      buffer_(capacity) {}

AudioCapture::~AudioCapture() {
  // The last reference may go on the engine's own tap or observer thread, where the engine cannot
  // stop itself (it would wait for that very thread), so it is released on the shared pool.
  if (engine_) TaskPool::shared().submit([engine = std::move(engine_)] {});
}

// ---- public operations ----

void AudioCapture::prepare() {
  queue_.sync([this] { prepareEngine(); });
}

void AudioCapture::useInputDevice(std::optional<std::uint32_t> device) {
  // The caller does not wait for the change. The queued step holds a weak reference, so it does
  // not keep a released capture alive.
  queue_.async([weak = weak_from_this(), device] {
    if (auto self = weak.lock()) self->changeInputDevice(device);
  });
}

void AudioCapture::start() {
  if (permissionRefused()) throw NelvaError::audio(AudioFailure::permissionDenied);
  queue_.sync([this] {
    {
      // The engine may already be running for consumers, so the buffer is emptied before
      // dictating_ is set; in the other order the tap thread could append samples that the reset
      // then wipes out.
      std::lock_guard guard(ringMutex_);
      buffer_.reset();
    }
    firstBufferSeen_.store(false, std::memory_order_relaxed);
    // Set before the engine starts, so that its first buffer already counts for the dictation.
    dictating_.store(true, std::memory_order_relaxed);
    try {
      startEngineIfNeeded();
    } catch (...) {
      // Taken back on failure, or releaseIfIdle would go on seeing a dictation and never release
      // the engine.
      dictating_.store(false, std::memory_order_relaxed);
      throw;
    }
  });
}

void AudioCapture::stop() {
  const bool released = queue_.sync([this] {
    dictating_.store(false, std::memory_order_relaxed);
    return releaseIfIdle();
  });
  // Readying the engine again is a queue step of its own, so a start that slips in between goes
  // first; prepareEngine then finds running_ set and returns.
  if (released) queue_.sync([this] { prepareEngine(); });
}

std::string AudioCapture::addConsumer(bool retryIfUnavailable, SampleHandler handler) {
  if (permissionRefused()) throw NelvaError::audio(AudioFailure::permissionDenied);
  std::string id = makeUUID();
  auto held = std::make_shared<const SampleHandler>(std::move(handler));
  {
    // Registered before the engine starts, so the consumer misses no early buffer and a retry
    // finds it present. The lock is dropped before the queue is entered, because queue steps take
    // the same mutex in hasConsumers.
    std::lock_guard guard(consumerMutex_);
    consumers_.emplace(id, std::move(held));
    rebuildConsumerSnapshotLocked();
  }
  try {
    queue_.sync([this, retryIfUnavailable] {
      try {
        startEngineIfNeeded();
      } catch (const NelvaError& error) {
        // With retrying allowed, the caller gets its id although no audio flows yet. Only a
        // NelvaError is put off this way; other exceptions still undo the registration.
        if (!retryIfUnavailable) throw;
        Diagnostics::report(component, "consumer start failed; retrying", error.what());
        scheduleRetry(0);
      }
    });
  } catch (...) {
    removeConsumerHandler(id);
    throw;
  }
  return id;
}

void AudioCapture::removeConsumer(const std::string& id) {
  // The handler goes first, because releaseIfIdle keeps the engine as long as a consumer is
  // registered.
  removeConsumerHandler(id);
  const bool released = queue_.sync([this] { return releaseIfIdle(); });
  if (released) queue_.sync([this] { prepareEngine(); });
}

std::vector<float> AudioCapture::read(std::int64_t from, std::int64_t count) const {
  std::lock_guard guard(ringMutex_);
  const std::int64_t written = buffer_.totalWritten();
  // written − from, where a start far below zero would not fit; such a start reads from 0 anyway.
  if (from >= 0 || from > written - std::numeric_limits<std::int64_t>::max()) {
    // Limits the request to what has been written: with 1000 samples written, from 900 and count
    // 500 leave 100.
    count = std::min(count, written - from);
  }
  return buffer_.read(from, count);
}

std::vector<float> AudioCapture::samples(AudioRange range) const {
  std::lock_guard guard(ringMutex_);
  return buffer_.samples(range, SpeechFormatConverter::targetRate);
}

std::int64_t AudioCapture::samplesWritten() const {
  std::lock_guard guard(ringMutex_);
  return buffer_.totalWritten();
}

// ---- engine control, on the queue ----

void AudioCapture::prepareEngine() {
  if (running_) return;
  if (backend_->microphonePermission() != MicrophonePermission::authorized) return;
  // The device is applied before the format is read, so the test concerns the device that will be
  // used.
  applyWantedDevice();
  if (usable(engine_->inputFormat(inputBus))) engine_->prepare();
}

void AudioCapture::applyWantedDevice() {
  // Without a wanted device the engine keeps the one it has; an equal one is not set again.
  if (!wantedDevice_ || engine_->inputDeviceID() == wantedDevice_) return;
  if (!engine_->setInputDeviceID(*wantedDevice_)) {
    // The device stays as it was; the engine runs on the current one.
    Diagnostics::report(component, "input device pin refused", std::to_string(*wantedDevice_));
  }
}

void AudioCapture::startEngineIfNeeded() {
  if (running_) return;
  applyWantedDevice();
  const AudioFormat input = engine_->inputFormat(inputBus);
  const AudioFormat output = engine_->outputFormat(inputBus);
  std::shared_ptr<SpeechFormatConverter> converter;
  // The tap delivers the node's output format, so the converter is made from that, and only when
  // its rate agrees with the input's.
  if (usable(input) && output.sampleRate == input.sampleRate && output.channelCount >= 1) {
    converter = SpeechFormatConverter::make(output);
  }
  if (!converter) {
    // A failed start leaves a fresh engine behind, so the next attempt does not inherit the state
    // of this one.
    replaceEngine();
    throw NelvaError::audio(AudioFailure::noDevice);
  }
  // One converter per engine start, from the node's format at this moment; it carries the
  // resampler's state from buffer to buffer.
  const AudioTapBlock tap = [weak = weak_from_this(), converter](const AudioPCMBuffer& buffer,
                                                                 const AudioTime&) {
    // The strong reference keeps the capture alive while the buffer is handled. Holding one
    // permanently would form a cycle, since the capture owns the engine and the engine its tap.
    if (auto self = weak.lock()) self->handle(buffer, *converter);
  };
  if (!NelvaStartInput(engine_.get(), &tap)) {
    replaceEngine();
    throw NelvaError::audio(AudioFailure::deviceBusy);
  }
  running_ = true;
  observeConfigurationChanges();
}

void AudioCapture::observeConfigurationChanges() {
  // Ties the notice to this engine run; once discardInput has raised the number, routeChanged
  // ignores it.
  const std::uint64_t generation = routeGeneration_;
  configurationObserver_ =
      engine_->addConfigurationChangeObserver([weak = weak_from_this(), generation] {
        // Posted by the engine on a thread of its own; the work belongs on the queue.
        if (auto self = weak.lock()) {
          self->queue_.async([weak, generation] {
            if (auto capture = weak.lock()) capture->routeChanged(generation);
          });
        }
      });
}

void AudioCapture::routeChanged(std::uint64_t generation) {
  if (generation != routeGeneration_ || !running_) return;
  if (onConfigurationChange) onConfigurationChange();
  // Without consumers the dictation carries on (or not) on its own; a later stop rebuilds the
  // engine if the change stopped it.
  if (!hasConsumers()) return;
  // Must come before scheduleRetry, which remembers the generation: a retry scheduled first would
  // be outdated at once.
  discardInput(true);
  scheduleRetry(0);
}

void AudioCapture::discardInput(bool rebuild) {
  // Raised even when the engine is not running, which cancels a retry still waiting for its time.
  ++routeGeneration_;
  if (configurationObserver_) {
    // The observer's token belongs to the present engine, so it is removed before that engine can
    // be replaced.
    engine_->removeConfigurationChangeObserver(*configurationObserver_);
    configurationObserver_.reset();
  }
  if (running_) {
    engine_->stop();
    engine_->removeTap(inputBus);
    running_ = false;
  }
  if (rebuild) replaceEngine();
}

bool AudioCapture::releaseIfIdle() {
  if (dictating_.load(std::memory_order_relaxed) || hasConsumers()) return false;
  // Taken before discardInput stops the engine. An engine that halted by itself while running_ is
  // still set, or one that was not running, is replaced; a healthy one is kept for the next start.
  const bool healthy = running_ && engine_->isRunning();
  discardInput(!healthy);
  return true;
}

void AudioCapture::scheduleRetry(int attempt) {
  double delay = 0;
  // The wait doubles from 0.2 seconds: attempts 0 to 4 give 0.2, 0.4, 0.8, 1.6 and 3.2, and from
  // attempt 5 on the 6.4 is cut to 5. Limiting the exponent keeps the power small however long the
  // retries go on.
  if (attempt >= 0) delay = std::min(0.2 * std::pow(2.0, std::min(attempt, 5)), 5.0);
  const std::uint64_t generation = routeGeneration_;
  auto step = [weak = weak_from_this(), generation, attempt] {
    if (auto self = weak.lock()) self->retry(generation, attempt);
  };
  const std::chrono::duration<double> wait(delay);
  if (!retryTimer_) {
    queue_.asyncAfter(wait, std::move(step));
    return;
  }
  // An injected timer may fire on another thread, so it only passes the step on to the queue.
  retryTimer_(wait, [weak = weak_from_this(), step = std::move(step)] {
    if (auto self = weak.lock()) self->queue_.async(step);
  });
}

void AudioCapture::retry(std::uint64_t generation, int attempt) {
  // A retry lapses when the engine was discarded since, when another start succeeded, or when the
  // last consumer left. Otherwise failures keep scheduling the next attempt, with no limit on
  // their number.
  if (generation != routeGeneration_ || running_ || !hasConsumers()) return;
  try {
    startEngineIfNeeded();
  } catch (const NelvaError& error) {
    Diagnostics::report(component, "consumer start retry failed", error.what());
    scheduleRetry(attempt + 1);
  }
}

void AudioCapture::changeInputDevice(std::optional<std::uint32_t> device) {
  const bool same = wantedDevice_ == device;
  wantedDevice_ = device;
  // The system default takes effect when the engine is next rebuilt.
  if (!device) return;
  const bool inUse = engine_->inputDeviceID() == device && engine_->isRunning();
  // Choosing the same device again needs no work when the engine is stopped, as the next start
  // applies it, or when it already runs on that device. It goes on when the running engine is on
  // another device, for instance after a refused pin.
  if (same && (!running_ || inUse)) return;
  if (hasConsumers()) {
    if (running_ && inUse) return;
    // A dictation sharing the engine with consumers is interrupted by the rebuild, so it is told
    // before the engine stops.
    if (dictating_.load(std::memory_order_relaxed) && onConfigurationChange) {
      onConfigurationChange();
    }
    discardInput(true);
    scheduleRetry(0);
    return;
  }
  // A running dictation is not cut off; the device applies at the next start.
  if (running_) return;
  // With the engine idle the device can be set right away, so the next start finds it in place.
  if (backend_->microphonePermission() == MicrophonePermission::authorized) applyWantedDevice();
}

// ---- the tap thread ----

void AudioCapture::handle(const AudioPCMBuffer& buffer, SpeechFormatConverter& converter) {
  // After a device or route change the node may deliver another format until it is rebuilt.
  if (buffer.format != converter.inputFormat()) {
    Diagnostics::report(component, "dropped a buffer in an unexpected format");
    return;
  }
  // Read once, so the first-buffer notice, the ring buffer and onSamples agree about this buffer
  // even if stop runs meanwhile.
  const bool dictating = dictating_.load(std::memory_order_relaxed);
  // The exchange lets only the first buffer after a start through. The notice marks the arrival of
  // audio, so it comes even when the converter yields no samples yet.
  if (dictating && !firstBufferSeen_.exchange(true, std::memory_order_relaxed)) {
    if (onFirstBuffer) onFirstBuffer(audioHostTime());
  }
  // Room for the converted frames, rounded up, plus 32 spare: 480 frames at twice the target rate
  // need 240, so 272 are reserved.
  const double exact =
      std::ceil(SpeechFormatConverter::targetRate / buffer.format.sampleRate * buffer.frameLength);
  // The negated comparison also catches NaN, and it stands before the cast because converting a
  // value outside the range of uint32 is undefined.
  if (!(exact + 32 <= double(std::numeric_limits<std::uint32_t>::max()))) {
    Diagnostics::report(component, "dropped a buffer too long to convert");
    return;
  }
  const auto capacity = static_cast<std::uint32_t>(exact) + 32;
  std::vector<float> samples;
  try {
    samples.resize(capacity);
  } catch (const std::bad_alloc&) {
    Diagnostics::report(component, "dropped a buffer: no memory for its conversion");
    return;
  }
  const auto produced = converter.convert(buffer, samples.data(), samples.size());
  if (!produced) {
    Diagnostics::report(component, "dropped a buffer the converter refused");
    return;
  }
  // The resampler's delay gives nothing for the first buffers; that is no failure.
  if (*produced == 0) return;
  samples.resize(*produced);

  if (dictating) {
    {
      // The lock covers only the append; onSamples is called after its release and may therefore
      // read the ring buffer.
      std::lock_guard guard(ringMutex_);
      buffer_.append(samples);
    }
    if (onSamples) onSamples(samples);
  }
  std::shared_ptr<const ConsumerList> consumers;
  {
    // Only the pointer is copied under the lock. The handlers run without it, so a slow one does
    // not hold up adding or removing consumers, but one removed meanwhile may still get this
    // buffer.
    std::lock_guard guard(consumerMutex_);
    consumers = consumerSnapshot_;
  }
  for (const auto& consumer : *consumers) (*consumer)(samples);
}

// ---- helpers ----

bool AudioCapture::permissionRefused() const {
  // Only these two states refuse; any other goes on to the engine start, which may still fail.
  const auto permission = backend_->microphonePermission();
  return permission == MicrophonePermission::restricted ||
         permission == MicrophonePermission::denied;
}

bool AudioCapture::hasConsumers() const {
  std::lock_guard guard(consumerMutex_);
  return !consumers_.empty();
}

// Called only when the engine is not running. The new engine does not know the wanted device,
// which applyWantedDevice sets before the next start.
void AudioCapture::replaceEngine() { engine_ = backend_->makeEngine(); }

void AudioCapture::removeConsumerHandler(const std::string& id) {
  std::lock_guard guard(consumerMutex_);
  // An unknown or already removed id changes nothing.
  if (consumers_.erase(id) > 0) rebuildConsumerSnapshotLocked();
}

// Call with consumerMutex_ held. A new list replaces the old one instead of changing it, because
// the tap thread may be walking the old one without a lock. With no consumers left the list is
// empty, not null, as handle dereferences it unchecked.
void AudioCapture::rebuildConsumerSnapshotLocked() {
  auto snapshot = std::make_shared<ConsumerList>();
  for (const auto& entry : consumers_) snapshot->push_back(entry.second);
  consumerSnapshot_ = std::move(snapshot);
}

}  // namespace nelva
