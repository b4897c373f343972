#pragma once

// What the audio capture suites share: a scripted 48 kHz stereo microphone, a retry timer on a
// manual clock, collectors for the samples that come out, and a capture wired to them.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "NelvaCore/Dictation/AudioCapture.hpp"
#include "NelvaCore/Platform/ScriptedAudioBackend.hpp"
#include "tests/Support/AudioSignals.hpp"

namespace nelva::testing {

using namespace std::chrono_literals;

// Timers that fire only when the test says so, on a clock that starts at 0 and jumps to each
// timer's due time as it fires.
class ManualRetryTimer {
 public:
  AudioCaptureOptions::RetryTimer timer() {
    return [this](std::chrono::duration<double> delay, std::function<void()> fire) {
      std::lock_guard guard(mutex_);
      pending_.push_back({now_ + delay.count(), std::move(fire)});
      changed_.notify_all();
    };
  }

  // Waits for a timer, moves the clock to its due time and fires it; the time, or none when no
  // timer came within the bound.
  std::optional<double> fireNext(std::chrono::milliseconds bound = 10s) {
    std::function<void()> fire;
    double due = 0;
    {
      std::unique_lock guard(mutex_);
      if (!changed_.wait_for(guard, bound, [this] { return !pending_.empty(); })) {
        return std::nullopt;
      }
      auto earliest = pending_.begin();
      for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        if (it->due < earliest->due) earliest = it;
      }
      due = earliest->due;
      fire = std::move(earliest->fire);
      pending_.erase(earliest);
      now_ = due;
    }
    fire();
    return due;
  }

  std::size_t pending() const {
    std::lock_guard guard(mutex_);
    return pending_.size();
  }

 private:
  struct Pending {
    double due;
    std::function<void()> fire;
  };
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  double now_ = 0;
  std::vector<Pending> pending_;
};

// Everything a callback received, in order, safe to read while the callback runs elsewhere.
class Collector {
 public:
  AudioCapture::SampleHandler handler() {
    return [this](const std::vector<float>& samples) { add(samples); };
  }
  void add(const std::vector<float>& samples) {
    std::lock_guard guard(mutex_);
    samples_.insert(samples_.end(), samples.begin(), samples.end());
    sizes_.push_back(samples.size());
    changed_.notify_all();
  }
  std::vector<float> samples() const {
    std::lock_guard guard(mutex_);
    return samples_;
  }
  std::vector<std::size_t> sizes() const {
    std::lock_guard guard(mutex_);
    return sizes_;
  }
  std::size_t calls() const {
    std::lock_guard guard(mutex_);
    return sizes_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<float> samples_;
  std::vector<std::size_t> sizes_;
};

// A count that tests can wait on.
class Counter {
 public:
  void bump() {
    std::lock_guard guard(mutex_);
    ++count_;
    changed_.notify_all();
  }
  int count() const {
    std::lock_guard guard(mutex_);
    return count_;
  }
  bool waitFor(int count, std::chrono::milliseconds bound = 10s) const {
    std::unique_lock guard(mutex_);
    return changed_.wait_for(guard, bound, [&] { return count_ >= count; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  int count_ = 0;
};

class AudioCaptureTest : public ::testing::Test {
 protected:
  static constexpr AudioFormat stereo48{.sampleRate = 48000, .channelCount = 2};

  AudioCaptureTest() {
    capture->onSamples = dictated.handler();
    capture->onFirstBuffer = [this](double) { firstBuffers.bump(); };
    capture->onConfigurationChange = [this] { configurationChanges.bump(); };
  }

  // Sends buffers of 1024 frames of a 440 Hz sine (0.5 left, 0.3 right: 0.4 once mixed down),
  // continuing the stream where the last call left it.
  void deliver(int buffers, AudioFormat format = stereo48) {
    for (int i = 0; i < buffers; ++i) {
      audio->deliver(sineBuffer(format, AudioCapture::tapFrames, framesSent, 440, {0.5f, 0.3f}));
      framesSent += AudioCapture::tapFrames;
    }
  }

  // prepare() waits for the capture's queue, so every job queued before it has run. While the
  // engine runs it does nothing else.
  void settle() { capture->prepare(); }

  bool capturing() const { return audio->capturingFormat().has_value(); }

  // Declared before the capture, whose callbacks and timers point at them.
  std::shared_ptr<ScriptedAudioBackend> audio = ScriptedAudioBackend::make(stereo48);
  ManualRetryTimer timer;
  Collector dictated;
  Counter firstBuffers;
  Counter configurationChanges;
  std::int64_t framesSent = 0;
  std::shared_ptr<AudioCapture> capture =
      AudioCapture::make(10, {.backend = audio, .retryTimer = timer.timer()});
};

}  // namespace nelva::testing
