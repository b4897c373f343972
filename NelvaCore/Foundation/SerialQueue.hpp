#pragma once

// A serial queue of jobs: one job at a time, in the order they were queued, on a thread of the
// shared TaskPool (never a thread of its own, so that the queue's owner may be destroyed from one
// of its own jobs). Jobs may also be queued to run after a delay.
//
//   SerialQueue queue("app.nelva.audio");
//   queue.async([weak] { if (auto self = weak.lock()) self->step(); });
//   int value = queue.sync([&] { return state; });          // waits; rethrows what the job threw
//   queue.asyncAfter(std::chrono::milliseconds(200), job);  // queued 0.2 s from now
//
// Thread contract: every member may be called from any thread. sync waits for every job queued
// before it and for its own; called from a job of this queue it would wait for itself, so it
// throws std::logic_error instead. Jobs queued with async must not throw (an exception ends the
// process, as it would leaving a thread). Destroying the queue drops the jobs and timers that
// have not started (a sync caller waiting on one gets std::runtime_error); a job running then
// finishes on its own.

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

namespace nelva {

class SerialQueue {
 public:
  explicit SerialQueue(std::string label);
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  const std::string& label() const { return label_; }

  void async(std::function<void()> job);
  // Queues the job once the delay has passed (at once for a zero or negative delay).
  void asyncAfter(std::chrono::duration<double> delay, std::function<void()> job);

  // Runs the callable on the queue and returns its result, or rethrows its exception.
  template <class F>
  std::invoke_result_t<F&> sync(F&& callable) {
    using Result = std::invoke_result_t<F&>;
    using Stored = std::conditional_t<std::is_void_v<Result>, bool, Result>;
    if (isCurrent()) throw std::logic_error("sync on " + label_ + " from its own job");
    struct Handoff {
      std::mutex mutex;
      std::condition_variable done;
      bool finished = false;
      bool released = false;
      std::optional<Stored> result;
      std::exception_ptr error;
    };
    auto handoff = std::make_shared<Handoff>();
    // Fires when the job is gone, whether it ran or was dropped with the queue, so that a waiter
    // never waits for a job that will not run.
    std::shared_ptr<void> gone(nullptr, [handoff](void*) {
      {
        std::lock_guard guard(handoff->mutex);
        handoff->released = true;
      }
      handoff->done.notify_all();
    });
    async([handoff, gone = std::move(gone), &callable] {
      std::optional<Stored> result;
      std::exception_ptr error;
      try {
        if constexpr (std::is_void_v<Result>) {
          callable();
          result.emplace(true);
        } else {
          result.emplace(callable());
        }
      } catch (...) {
        error = std::current_exception();
      }
      // The result and the error change hands under the lock, after the catch has ended, so that
      // only the waiting caller touches them from here on.
      {
        std::lock_guard guard(handoff->mutex);
        handoff->result = std::move(result);
        handoff->error = std::move(error);
        handoff->finished = true;
      }
      handoff->done.notify_all();
    });
    std::unique_lock guard(handoff->mutex);
    handoff->done.wait(guard, [&] { return handoff->finished || handoff->released; });
    // Nothing of this object is touched after the wait: the queue may be gone by now.
    if (!handoff->finished) throw std::runtime_error("a serial queue went away before its job ran");
    if (handoff->error) std::rethrow_exception(std::move(handoff->error));
    if constexpr (!std::is_void_v<Result>) return std::move(*handoff->result);
  }

  // Whether the calling thread is running a job of this queue.
  bool isCurrent() const;

 private:
  struct State;
  static void enqueue(const std::shared_ptr<State>& state, std::function<void()> job);
  static void drain(const std::shared_ptr<State>& state);

  std::string label_;
  std::shared_ptr<State> state_;
};

}  // namespace nelva
