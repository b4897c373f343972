#pragma once

// Reads an AsyncStream on a task of its own, as a consumer would, and keeps what arrived and how
// the stream ended, so that a test can drive the producer on its own thread and then look.
//
//   StreamRecorder<TranscriptEvent> recorder(engine->start());
//   engine->append(samples);
//   engine->finish();
//   ASSERT_TRUE(recorder.waitUntilEnded());
//   EXPECT_FALSE(recorder.endError());

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <stop_token>
#include <vector>

#include "NelvaCore/Foundation/AsyncStream.hpp"
#include "NelvaCore/Foundation/Cancellation.hpp"
#include "NelvaCore/Foundation/Deadline.hpp"
#include "NelvaCore/Foundation/OwnedTask.hpp"

namespace nelva::testing {

// The generous bound of every wait in the tests: long enough for a loaded sanitizer run, short
// enough that a hang fails instead of stalling the suite.
inline Deadline testDeadline() { return deadlineAfter(20.0); }

template <class T>
class StreamRecorder {
 public:
  explicit StreamRecorder(AsyncStream<T> stream)
      : reader_([this, stream](std::stop_token stop) { read(stream, stop); }) {}

  StreamRecorder(const StreamRecorder&) = delete;
  StreamRecorder& operator=(const StreamRecorder&) = delete;

  // Waits until the stream has ended; false when the deadline passed first.
  bool waitUntilEnded(Deadline deadline = testDeadline()) {
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, deadline, [this] { return ended_; });
  }

  // Waits until at least `count` elements have arrived or the stream has ended.
  bool waitForCount(std::size_t count, Deadline deadline = testDeadline()) {
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, deadline, [&] {
      return elements_.size() >= count || ended_;
    }) && elements_.size() >= count;
  }

  // Waits until the elements that arrived satisfy the predicate (called with the lock held, on
  // the list so far) or the stream has ended; whether they do.
  template <class Predicate>
  bool waitUntil(Predicate predicate, Deadline deadline = testDeadline()) {
    std::unique_lock lock(mutex_);
    changed_.wait_until(lock, deadline, [&] { return ended_ || predicate(elements_); });
    return predicate(elements_);
  }

  std::vector<T> elements() const {
    std::lock_guard lock(mutex_);
    return elements_;
  }

  bool ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
  }

  // The error that ended the stream; null for a normal end.
  std::exception_ptr endError() const {
    std::lock_guard lock(mutex_);
    return error_;
  }

  // Whether the stream ended by throwing CancellationError.
  bool endedByCancellation() const {
    const std::exception_ptr error = endError();
    if (!error) return false;
    try {
      std::rethrow_exception(error);
    } catch (const CancellationError&) {
      return true;
    } catch (...) {
      return false;
    }
  }

 private:
  void read(const AsyncStream<T>& stream, const std::stop_token& stop) {
    std::exception_ptr error;
    try {
      while (auto element = stream.next(stop)) {
        std::lock_guard lock(mutex_);
        elements_.push_back(std::move(*element));
        changed_.notify_all();
      }
    } catch (...) {
      // A stop requested by the recorder's own end is not an outcome of the stream.
      if (stop.stop_requested()) return;
      error = std::current_exception();
    }
    std::lock_guard lock(mutex_);
    ended_ = true;
    error_ = error;
    changed_.notify_all();
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<T> elements_;
  bool ended_ = false;
  std::exception_ptr error_;
  OwnedTask reader_;  // last: stopped and joined before the rest goes away
};

}  // namespace nelva::testing
