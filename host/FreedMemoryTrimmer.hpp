#pragma once

// Gives the memory that ended phone sessions freed back to the system. Every connection and
// dictation of `nelva phone serve` runs on threads of its own, and glibc's allocator keeps what
// each thread's arena freed (a dictation loads and drops two recogniser models, about 80 MB
// each) for that arena to reuse: over many sessions the server's resident memory grew by a
// gigabyte and stayed there. malloc_trim hands the free pages of every arena back; it takes from
// under a millisecond to about 100 ms on a large heap, so it runs here, on a thread of its own,
// at most once a second however many sessions end, and once more a few seconds after the last
// request for what the ended sessions free late (their second decoder finishes on its own
// thread).
//
//   FreedMemoryTrimmer trimmer;
//   trimmer.request();                  // a session ended; returns at once
//
// Thread contract: request() may be called from any thread and never waits for the trim. The
// trims run on the trimmer's own task, stopped and joined when it goes; one mutex guards the
// schedule and is not held while trimming.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "NelvaCore/Foundation/OwnedTask.hpp"

namespace nelva::host {

class FreedMemoryTrimmer {
 public:
  using Clock = std::chrono::steady_clock;

  struct Timing {
    // The least time between two trims.
    Clock::duration interval = std::chrono::seconds(1);
    // When the follow-up trim comes after the last requested one.
    Clock::duration followUp = std::chrono::seconds(5);
  };

  FreedMemoryTrimmer() : FreedMemoryTrimmer(Timing{}) {}
  explicit FreedMemoryTrimmer(Timing timing);
  ~FreedMemoryTrimmer();
  FreedMemoryTrimmer(const FreedMemoryTrimmer&) = delete;
  FreedMemoryTrimmer& operator=(const FreedMemoryTrimmer&) = delete;

  void request();

 private:
  void run(std::stop_token stop);

  const Timing timing_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::optional<Clock::time_point> due_;
  bool requested_ = false;
  OwnedTask task_;  // last: stopped and joined first
};

}  // namespace nelva::host
