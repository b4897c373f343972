#pragma once

// A serial queue with a thread of its own that also waits on file descriptors and timers: the
// place where a network connection or listener does its socket work and calls its handlers, so
// that one connection's state (its TLS object above all) is only ever touched by one thread.
//
//   auto queue = std::make_shared<NetworkQueue>("nelva.offload.client");
//   queue->async([] { ... });                          // runs later, in submission order
//   int sent = queue->sync([&] { return counter; });   // runs on the queue and waits for it
//   queue->watch(fd, POLLIN, [](short revents) { ... });
//   queue->after(std::chrono::seconds(3), [] { ... });
//
// Thread contract: every member may be called from any thread, the queue's own included. Work
// runs one item at a time on the queue's thread, in the order it was submitted; sync() called on
// the queue runs its work at once instead of waiting for itself. Work must not block for long:
// everything else on the queue waits meanwhile. Work that throws is reported to Diagnostics and
// dropped. Destroying the queue drops the work not yet started and joins the thread (from the
// queue's own thread it cannot wait for itself: the thread is joined by the shared task pool
// once the running work has returned).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace nelva {

class NetworkQueue {
 public:
  using Work = std::function<void()>;
  using Duration = std::chrono::steady_clock::duration;

  explicit NetworkQueue(std::string label);
  ~NetworkQueue();
  NetworkQueue(const NetworkQueue&) = delete;
  NetworkQueue& operator=(const NetworkQueue&) = delete;

  const std::string& label() const;

  // Queues the work; it runs after everything submitted before it.
  void async(Work work);

  // Runs the work on the queue and returns its result (or rethrows what it threw).
  template <class F>
  std::invoke_result_t<F&> sync(F&& work) {
    using Result = std::invoke_result_t<F&>;
    if (isCurrent()) return work();
    struct Outcome {
      std::mutex lock;
      std::condition_variable done;
      bool finished = false;
      std::exception_ptr error;
      std::optional<std::conditional_t<std::is_void_v<Result>, bool, Result>> value;
    };
    auto outcome = std::make_shared<Outcome>();
    async([outcome, &work] {
      std::exception_ptr error;
      try {
        if constexpr (std::is_void_v<Result>) {
          work();
        } else {
          outcome->value.emplace(work());
        }
      } catch (...) {
        error = std::current_exception();
      }
      {
        std::lock_guard guard(outcome->lock);
        outcome->error = error;
        outcome->finished = true;
      }
      outcome->done.notify_all();
    });
    std::unique_lock guard(outcome->lock);
    outcome->done.wait(guard, [&] { return outcome->finished; });
    if (outcome->error) std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<Result>) return std::move(*outcome->value);
  }

  // Whether the caller runs on this queue's thread.
  bool isCurrent() const;

  // Calls handler(revents) on the queue whenever poll() reports one of the events (POLLERR and
  // POLLHUP are always reported) for the descriptor. Watching a descriptor again replaces its
  // events and handler. The caller keeps the descriptor open while it is watched.
  void watch(int fd, short events, std::function<void(short)> handler);
  // Changes the events of a watched descriptor; nothing when it is not watched.
  void setEvents(int fd, short events);
  // No handler runs for the descriptor after this returns on the queue (from another thread a
  // handler that has already started may still be running).
  void unwatch(int fd);

  // Runs the work on the queue once the delay has passed (monotonic clock). The id cancels it.
  std::uint64_t after(Duration delay, Work work);
  // The timer's work does not run if it has not started yet.
  void cancelTimer(std::uint64_t id);

  // How many queues' threads are still running their loop in this process. A queue destroyed by
  // its own work hands its thread to the shared task pool before its loop ends, so once this is 0
  // and the pool is idle every queue thread has ended (what a test program waits for at its end).
  static std::size_t runningThreads();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace nelva
