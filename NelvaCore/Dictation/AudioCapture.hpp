#pragma once

// The microphone for the whole application: one audio engine with one tap of 1024 frames on
// input bus 0, every tapped buffer converted to 16 kHz mono float and handed to two kinds of
// listener at once, the current dictation (between start and stop: the ring buffer and
// onSamples) and any number of sample consumers the host adds and removes on its own. The engine
// runs while a dictation or a consumer wants audio and is released when neither does; after a
// route change, or when the microphone is missing while consumers wait, it is rebuilt and
// retried with back-off (0.2 s doubling to 5 s, then every 5 s).
//
//   auto capture = AudioCapture::make(30 * 60, {.backend = std::make_shared<PulseAudioBackend>()});
//   capture->onSamples = [pipeline](const std::vector<float>& s) { pipeline->post(s); };
//   capture->prepare();
//   capture->start();                              // NelvaError::audio(...) when it cannot
//   ...
//   capture->stop();
//   auto audio = capture->read(0, capture->samplesWritten());
//
// Thread contract: engine control runs on one serial queue ("app.nelva.audio"). prepare, start,
// stop, addConsumer and removeConsumer wait for it (as long as the backend's engine calls take:
// the PulseAudio backend waits for its server up to its time-out); useInputDevice, route changes
// and retries are queued and return at once. read, samples and samplesWritten may be called from
// any thread at any time. The tap thread of the engine calls onFirstBuffer, onSamples and the
// consumers; onConfigurationChange runs on the queue. None of those callbacks may call prepare,
// start, stop, addConsumer or removeConsumer (they wait for the queue or for the tap thread):
// post such work elsewhere. The three callback members are set before the first start or
// addConsumer and left alone while audio flows. Timers, route observers and the tap hold the
// capture weakly, so dropping the last reference without stop is safe: a pending retry or a
// late buffer then does nothing, and the engine is stopped off the tap thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "NelvaCore/Dictation/AudioRingBuffer.hpp"
#include "NelvaCore/Dictation/DictationTypes.hpp"
#include "NelvaCore/Dictation/SpeechFormatConverter.hpp"
#include "NelvaCore/Foundation/SerialQueue.hpp"
#include "NelvaCore/Platform/AudioEngine.hpp"

namespace nelva {

struct AudioCaptureOptions {
  // Runs `fire` once, on any thread, after `delay`. Tests pass a manual clock.
  using RetryTimer =
      std::function<void(std::chrono::duration<double> delay, std::function<void()> fire)>;

  // Where engines, devices and the permission come from. Required.
  std::shared_ptr<AudioBackend> backend;
  // The back-off timer; none uses the capture's own queue.
  RetryTimer retryTimer;
};

class AudioCapture : public std::enable_shared_from_this<AudioCapture> {
 public:
  using SampleHandler = std::function<void(const std::vector<float>&)>;

  static constexpr std::uint32_t tapFrames = 1024;

  // A capture whose ring holds max(1, Int(maxDuration × 16000)) samples. Starts nothing. Throws
  // std::invalid_argument without a backend or when that product does not fit a 64-bit count.
  static std::shared_ptr<AudioCapture> make(double maxDuration, AudioCaptureOptions options);
  ~AudioCapture();
  AudioCapture(const AudioCapture&) = delete;
  AudioCapture& operator=(const AudioCapture&) = delete;

  // Each converted buffer while a dictation runs (tap thread).
  SampleHandler onSamples;
  // Once per dictation: the monotonic clock in seconds when its first buffer was handled (tap
  // thread).
  std::function<void(double)> onFirstBuffer;
  // The route or the device changed under a running engine (on the queue).
  std::function<void()> onConfigurationChange;

  // Warms the engine so that the next start is quick; nothing while running or without granted
  // permission (not determined counts as not granted here).
  void prepare();
  // Pins an input device (none: the system default) and applies it when that does not cut off a
  // running dictation. Returns at once; the work runs on the queue.
  void useInputDevice(std::optional<std::uint32_t> device);
  // Begins a dictation: empties the ring, arms onFirstBuffer and makes sure the engine runs.
  // Throws NelvaError::audio with permissionDenied (restricted or denied; not determined
  // proceeds), noDevice (no usable input format or converter) or deviceBusy (the tap or the
  // engine would not start).
  void start();
  // Ends the dictation; the ring keeps its audio. Releases the input when no consumer remains.
  void stop();
  // Registers a handler for every converted buffer, independent of dictation, and makes sure the
  // engine runs. With retryIfUnavailable a failed start is retried with back-off and the handler
  // stays registered; without, the handler is removed and the error thrown. Returns the
  // handler's identifier (an upper-case UUID). Throws like start.
  std::string addConsumer(bool retryIfUnavailable, SampleHandler handler);
  // Unregisters a handler (an unknown identifier is ignored) and releases the input when idle.
  void removeConsumer(const std::string& id);

  // The current dictation's samples with absolute indices from `from`, at most `count` of them,
  // as far as the ring still holds them.
  std::vector<float> read(std::int64_t from, std::int64_t count) const;
  // The current dictation's samples covering the range in seconds at 16 kHz.
  std::vector<float> samples(AudioRange range) const;
  // Samples appended since the last start.
  std::int64_t samplesWritten() const;

 private:
  using ConsumerList = std::vector<std::shared_ptr<const SampleHandler>>;

  AudioCapture(std::int64_t capacity, AudioCaptureOptions options);

  // All of these run on the queue.
  void prepareEngine();
  void applyWantedDevice();
  void startEngineIfNeeded();
  void observeConfigurationChanges();
  void routeChanged(std::uint64_t generation);
  void discardInput(bool rebuild);
  bool releaseIfIdle();
  void scheduleRetry(int attempt);
  void retry(std::uint64_t generation, int attempt);
  void changeInputDevice(std::optional<std::uint32_t> device);

  // On the tap thread.
  void handle(const AudioPCMBuffer& buffer, SpeechFormatConverter& converter);

  bool permissionRefused() const;
  bool hasConsumers() const;
  void replaceEngine();
  void removeConsumerHandler(const std::string& id);
  void rebuildConsumerSnapshotLocked();

  std::shared_ptr<AudioBackend> backend_;
  AudioCaptureOptions::RetryTimer retryTimer_;
  SerialQueue queue_{"app.nelva.audio"};

  // Queue only.
  std::shared_ptr<AudioEngine> engine_;
  std::uint64_t routeGeneration_ = 0;
  bool running_ = false;
  std::optional<AudioEngine::ObserverToken> configurationObserver_;
  std::optional<std::uint32_t> wantedDevice_;

  mutable std::mutex ringMutex_;
  AudioRingBuffer buffer_;

  std::atomic<bool> firstBufferSeen_{false};
  std::atomic<bool> dictating_{false};

  mutable std::mutex consumerMutex_;
  std::map<std::string, std::shared_ptr<const SampleHandler>> consumers_;
  // The handlers as the tap thread sees them, rebuilt on every change so that a buffer only
  // copies one pointer under the lock.
  std::shared_ptr<const ConsumerList> consumerSnapshot_ = std::make_shared<const ConsumerList>();
};

}  // namespace nelva
