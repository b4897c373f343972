#pragma once

// An unbounded asynchronous stream: producers yield without ever waiting, a consumer takes the
// elements in order with a blocking next(), and the producer ends the stream once, normally or
// with an error. It is how results flow out of every service: engine events, pipeline outputs,
// meeting updates.
//
//   AsyncStream<TranscriptEvent> events;              // a handle; copies share one stream
//   events.yield(event);                              // producer side, never blocks
//   events.finish();                                  // or events.finish(NelvaError::...)
//   while (auto event = events.next()) handle(*event); // consumer; rethrows the error at the end
//
// Thread contract: every member may be called from any thread at any time; one internal mutex
// guards the queue and is never held while the caller's code runs. Elements yielded before the
// end are all delivered, in yield order, before the end is seen; the error of finish(error) is
// thrown by exactly one next() call, after which next() reports the end (none). The first
// finish wins; later yields and finishes are ignored.
//
// The producer must finish the stream: a consumer blocked in next() without a stop token or a
// deadline waits until it does. Owners therefore finish their streams before they join the
// tasks that read them.

#include <concepts>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include "NelvaCore/Foundation/Cancellation.hpp"
#include "NelvaCore/Foundation/Deadline.hpp"
#include "NelvaCore/Foundation/NelvaError.hpp"

namespace nelva {

template <class T>
class AsyncStream {
 public:
  using Element = T;

  // A new open, empty stream.
  AsyncStream() : state_(std::make_shared<State>()) {}

  // Appends an element. False (and the element is dropped) once the stream has been finished.
  bool yield(T value) const {
    {
      std::lock_guard lock(state_->mutex);
      if (state_->finished) return false;
      state_->buffer.push_back(std::move(value));
    }
    state_->changed.notify_all();
    return true;
  }

  // Ends the stream normally after the elements already yielded.
  void finish() const { end(nullptr); }
  // Ends the stream with an error, thrown to the consumer after the elements already yielded.
  // A null pointer ends it normally.
  void finish(std::exception_ptr error) const { end(std::move(error)); }
  template <std::derived_from<std::exception> E>
  void finish(E error) const {
    end(std::make_exception_ptr(std::move(error)));
  }

  // Whether the producer has ended the stream (elements may still be waiting to be read).
  bool isFinished() const {
    std::lock_guard lock(state_->mutex);
    return state_->finished;
  }

  // The next element, waiting as long as it takes; none once the stream has ended and every
  // element has been read. Throws the stream's error once, where the end would be.
  std::optional<T> next() const { return take(std::stop_token(), noDeadline); }

  // As next(), but throws NelvaError::deadlineExceeded when the deadline passes with nothing to
  // deliver. An element or the end that is already there is delivered even after the deadline.
  std::optional<T> next(Deadline deadline) const { return take(std::stop_token(), deadline); }

  // As next(), but throws CancellationError when stop is requested, before or during the wait;
  // a requested stop wins over elements still buffered.
  std::optional<T> next(std::stop_token stop) const { return take(std::move(stop), noDeadline); }

  std::optional<T> next(std::stop_token stop, Deadline deadline) const {
    return take(std::move(stop), deadline);
  }

  // How many next() calls are waiting right now. Lets a test act at the moment a consumer is
  // known to be blocked; the answer may be stale by the time the caller reads it.
  std::size_t waitingConsumers() const {
    std::lock_guard lock(state_->mutex);
    return state_->waiting;
  }

  // Whether two handles are the same stream.
  bool operator==(const AsyncStream& other) const { return state_ == other.state_; }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable_any changed;
    std::deque<T> buffer;
    bool finished = false;
    std::exception_ptr error;  // thrown once, after the buffer has been read
    std::size_t waiting = 0;
  };

  void end(std::exception_ptr error) const {
    {
      std::lock_guard lock(state_->mutex);
      if (state_->finished) return;
      state_->finished = true;
      state_->error = std::move(error);
    }
    state_->changed.notify_all();
  }

  std::optional<T> take(std::stop_token stop, Deadline deadline) const {
    std::unique_lock lock(state_->mutex);
    const auto ready = [this] { return !state_->buffer.empty() || state_->finished; };
    if (stop.stop_requested()) throw CancellationError();
    if (!ready()) {
      ++state_->waiting;
      bool arrived;
      if (deadline == noDeadline) {
        arrived = state_->changed.wait(lock, stop, ready);
      } else {
        arrived = state_->changed.wait_until(lock, stop, deadline, ready);
      }
      --state_->waiting;
      if (stop.stop_requested()) throw CancellationError();
      if (!arrived) throw NelvaError::deadlineExceeded();
    }
    if (!state_->buffer.empty()) {
      std::optional<T> value(std::move(state_->buffer.front()));
      state_->buffer.pop_front();
      return value;
    }
    if (state_->error) {
      std::exception_ptr error = std::exchange(state_->error, nullptr);
      lock.unlock();
      std::rethrow_exception(error);
    }
    return std::nullopt;
  }

  std::shared_ptr<State> state_;
};

}  // namespace nelva
