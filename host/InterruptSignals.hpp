#pragma once

// The user's ways of saying "that's it" to a command that runs until told: SIGINT (Ctrl-C) or
// SIGTERM, and for the commands that listen to it the end of standard input or, on a terminal,
// Enter. The signals are blocked for the whole process (make this before any thread starts, so
// that no other thread takes them) and read by a watcher thread of its own: the first requests
// stop on the token (and says so through the callback given), a second one ends the process at
// once with 128 + its number, for a user who does not want to wait for the current step. The
// destructor stops the watcher and unblocks the signals, so that one that comes later ends the
// process as usual.
//
//   InterruptSignals signals([](int signal) { say("stopping ..."); });
//   while (!signals.token().stop_requested()) work();
//   if (signals.received()) return signals.exitStatus();   // 130 for SIGINT, 143 for SIGTERM
//   signals.wait();                                         // a signal or the end of input
//   bool ended = signals.wait({.lines = true}, deadline, token);
//
// Thread contract: the callback runs on the watcher thread, once; the accessors may be called
// from any thread; wait may run on any one thread at a time and blocks until one of the ends,
// the deadline or its stop token (looked at every 50 ms).

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>

#include "NelvaCore/Foundation/OwnedTask.hpp"

namespace nelva::host {

class InterruptSignals {
 public:
  explicit InterruptSignals(std::function<void(int signal)> onFirst = {});
  ~InterruptSignals();
  InterruptSignals(const InterruptSignals&) = delete;
  InterruptSignals& operator=(const InterruptSignals&) = delete;

  struct Watch {
    bool input = true;   // the end of standard input ends the wait
    bool lines = false;  // so does a line on it (Enter)
  };

  std::stop_token token() const { return stop_.get_token(); }
  // Until a signal or the end of standard input.
  void wait() const;
  // Until a signal, what `watch` names on standard input, or the deadline: true; false when
  // `stop` was requested first.
  bool wait(Watch watch, std::optional<std::chrono::steady_clock::time_point> deadline,
            std::stop_token stop) const;
  // The first signal that came, if any.
  std::optional<int> received() const;
  // 128 + the first signal's number; 0 when none came.
  int exitStatus() const;

 private:
  std::stop_source stop_;
  std::atomic<int> first_{0};
  std::function<void(int)> onFirst_;
  int fd_ = -1;
  OwnedTask watcher_;
};

}  // namespace nelva::host
