#include "FreedMemoryTrimmer.hpp"

#include <malloc.h>
#include <pthread.h>

#include <utility>

namespace nelva::host {

FreedMemoryTrimmer::FreedMemoryTrimmer(Timing timing)
    : timing_(timing), task_([this](std::stop_token stop) { run(std::move(stop)); }) {}

FreedMemoryTrimmer::~FreedMemoryTrimmer() {
  task_.requestStop();
  task_.join();
}

void FreedMemoryTrimmer::request() {
  std::lock_guard lock(mutex_);
  requested_ = true;
  // A trim already due is not put off: under a steady stream of sessions it still comes.
  if (!due_ || *due_ > Clock::now() + timing_.interval) due_ = Clock::now() + timing_.interval;
  changed_.notify_all();
}

void FreedMemoryTrimmer::run(std::stop_token stop) {
  ::pthread_setname_np(::pthread_self(), "nelva.trim");
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    if (!changed_.wait(lock, stop, [this] { return due_.has_value(); })) return;
    const Clock::time_point due = *due_;
    // Woken early only by a stop or by an earlier due time.
    if (changed_.wait_until(lock, stop, due, [&] { return !due_ || *due_ < due; })) continue;
    if (stop.stop_requested()) return;
    const bool requested = std::exchange(requested_, false);
    due_.reset();
    lock.unlock();
    ::malloc_trim(0);
    lock.lock();
    if (requested && !due_) due_ = Clock::now() + timing_.followUp;
  }
}

}  // namespace nelva::host
