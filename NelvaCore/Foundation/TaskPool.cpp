#include "NelvaCore/Foundation/TaskPool.hpp"

#include <pthread.h>

#include <algorithm>

#include "NelvaCore/Foundation/Cancellation.hpp"

namespace nelva {

TaskPool::TaskPool(std::size_t maxThreads) : maxThreads_(std::max<std::size_t>(maxThreads, 1)) {}

TaskPool::~TaskPool() {
  std::vector<std::jthread> threads;
  std::deque<Job> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(queue_);
    threads.swap(threads_);
  }
  stopSource_.request_stop();
  jobsChanged_.notify_all();
  idleChanged_.notify_all();
  // The jthreads join here, before the members they use go away; the dropped jobs are destroyed
  // outside the lock, since their captures may run arbitrary destructors.
  threads.clear();
}

TaskPool& TaskPool::shared() {
  static TaskPool pool;
  return pool;
}

bool TaskPool::enqueue(Job job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    queue_.push_back(std::move(job));
    // Every queued job needs an idle thread of its own, or it would wait behind a job that may be
    // waiting for it.
    if (queue_.size() > idle_ && threads_.size() < maxThreads_) {
      threads_.emplace_back([this](std::stop_token) { work(stopSource_.get_token()); });
    }
  }
  jobsChanged_.notify_one();
  return true;
}

void TaskPool::work(std::stop_token stop) {
  // Idle pool threads stay for the next jobs; a name of their own tells them from a thread that
  // outlived what it was made for (unnamed, they would carry the name of whichever thread grew
  // the pool).
  ::pthread_setname_np(::pthread_self(), "nelva.pool");
  std::unique_lock lock(mutex_);
  while (true) {
    ++idle_;
    jobsChanged_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (stopping_) return;
    Job job = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    lock.unlock();
    try {
      job(stop);
    } catch (const CancellationError&) {
      // A job that was told to stop has ended; nothing more to report.
    }
    job = nullptr;  // its captures die outside the lock too
    lock.lock();
    --running_;
    if (queue_.empty() && running_ == 0) idleChanged_.notify_all();
  }
}

bool TaskPool::waitUntilIdle(Deadline deadline) {
  std::unique_lock lock(mutex_);
  const auto idle = [this] { return queue_.empty() && running_ == 0; };
  if (deadline == noDeadline) {
    idleChanged_.wait(lock, idle);
    return true;
  }
  return idleChanged_.wait_until(lock, deadline, idle);
}

std::size_t TaskPool::threadCount() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

}  // namespace nelva
