#include "NelvaCore/Foundation/SerialQueue.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <stop_token>
#include <thread>

#include "NelvaCore/Foundation/Deadline.hpp"
#include "NelvaCore/Foundation/TaskPool.hpp"

namespace nelva {

struct SerialQueue::State {
  std::mutex mutex;
  std::condition_variable_any closedChanged;
  std::deque<std::function<void()>> jobs;
  bool draining = false;
  bool closed = false;
  std::thread::id current;
};

SerialQueue::SerialQueue(std::string label)
    : label_(std::move(label)), state_(std::make_shared<State>()) {}

SerialQueue::~SerialQueue() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard guard(state_->mutex);
    state_->closed = true;
    dropped.swap(state_->jobs);
  }
  state_->closedChanged.notify_all();
  // The dropped jobs' captures are destroyed here, outside the lock.
}

void SerialQueue::async(std::function<void()> job) { enqueue(state_, std::move(job)); }

void SerialQueue::asyncAfter(std::chrono::duration<double> delay, std::function<void()> job) {
  const Deadline due = deadlineAfter(delay.count());
  TaskPool::shared().submit(
      [state = state_, due, job = std::move(job)](std::stop_token stop) mutable {
        {
          std::unique_lock guard(state->mutex);
          state->closedChanged.wait_until(guard, stop, due, [&] { return state->closed; });
          if (state->closed || stop.stop_requested()) return;
        }
        enqueue(state, std::move(job));
      });
}

bool SerialQueue::isCurrent() const {
  std::lock_guard guard(state_->mutex);
  return state_->draining && state_->current == std::this_thread::get_id();
}

void SerialQueue::enqueue(const std::shared_ptr<State>& state, std::function<void()> job) {
  {
    std::lock_guard guard(state->mutex);
    if (state->closed) return;
    state->jobs.push_back(std::move(job));
    if (state->draining) return;
    state->draining = true;
  }
  if (!TaskPool::shared().submit([state] { drain(state); })) {
    std::deque<std::function<void()>> dropped;
    std::lock_guard guard(state->mutex);
    state->draining = false;
    dropped.swap(state->jobs);
  }
}

// One pool job runs the queued jobs one after another until none is left, so two jobs of the
// queue never overlap.
void SerialQueue::drain(const std::shared_ptr<State>& state) {
  while (true) {
    std::function<void()> job;
    {
      std::lock_guard guard(state->mutex);
      if (state->closed || state->jobs.empty()) {
        state->draining = false;
        state->current = {};
        return;
      }
      job = std::move(state->jobs.front());
      state->jobs.pop_front();
      state->current = std::this_thread::get_id();
    }
    job();
  }
}

}  // namespace nelva
