#pragma once

// The one place for detached work: jobs that nobody waits for (a prewarm, a best-effort save,
// a follow-up that outlives its caller's call). The library starts no detached threads; what
// would be one is a job here, and tests wait until the pool is idle before they look at the
// outcome.
//
//   TaskPool::shared().submit([weak = weak_from_this()] {
//     if (auto self = weak.lock()) self->prewarm();
//   });
//   ASSERT_TRUE(TaskPool::shared().waitUntilIdle(deadlineAfter(10)));   // in a test
//
// Thread contract: submit may be called from any thread, jobs included; waitUntilIdle from any
// thread but a job's own (a job would wait for itself). The pool grows a thread whenever a job
// would otherwise wait for a free one (up to maxThreads), so a job may block on work submitted
// after it. A job must handle its own failures: a CancellationError leaving a job is a normal end,
// any other exception ends the process, as it would from a std::thread. Jobs that take a
// std::stop_token see it requested when the pool is destroyed; jobs still queued then never run.

#include <concepts>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "NelvaCore/Foundation/Deadline.hpp"

namespace nelva {

// What the pool runs: a callable taking nothing or a std::stop_token.
template <class F>
concept PoolJob = (std::invocable<std::decay_t<F>&> ||
                   std::invocable<std::decay_t<F>&, std::stop_token>);

class TaskPool {
 public:
  static constexpr std::size_t defaultMaxThreads = 64;

  explicit TaskPool(std::size_t maxThreads = defaultMaxThreads);
  // Requests stop, drops the jobs that have not started and joins every thread.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // The process-wide pool, made on first use.
  static TaskPool& shared();

  // Queues a job: a callable taking nothing or a std::stop_token. Move-only callables are fine.
  // False when the pool is being destroyed: the job was dropped.
  template <PoolJob F>
  bool submit(F&& job) {
    auto held = std::make_shared<std::decay_t<F>>(std::forward<F>(job));
    return enqueue([held](std::stop_token stop) {
      if constexpr (std::invocable<std::decay_t<F>&, std::stop_token>) {
        (*held)(std::move(stop));
      } else {
        (*held)();
      }
    });
  }

  // Waits until no job is queued or running; false when the deadline passed first. A job that
  // submits another before it ends keeps the pool busy, so a true answer means all of it ran.
  // Never call it from a job.
  bool waitUntilIdle(Deadline deadline);

  // Threads made so far (they stay until the pool is destroyed).
  std::size_t threadCount() const;

 private:
  using Job = std::function<void(std::stop_token)>;

  bool enqueue(Job job);
  void work(std::stop_token stop);

  const std::size_t maxThreads_;
  mutable std::mutex mutex_;
  std::condition_variable jobsChanged_;
  std::condition_variable idleChanged_;
  std::deque<Job> queue_;
  std::size_t idle_ = 0;
  std::size_t running_ = 0;
  bool stopping_ = false;
  std::stop_source stopSource_;
  std::vector<std::jthread> threads_;
};

}  // namespace nelva
