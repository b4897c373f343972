#pragma once

// One connection to a PulseAudio server (or PipeWire's pulse server): a threaded main loop with
// its own thread and a context on it, plus waits on that loop that always end by a deadline. Used
// by the PulseAudio backend; nothing else needs it.
//
//   PulseAudioConnection connection(std::nullopt, "Nelva");
//   if (connection.connect(deadlineAfter(5))) {
//     PulseAudioConnection::Lock lock(connection);
//     auto info = connection.serverInfo(deadline);
//   }
//
// Thread contract: the loop thread runs every libpulse callback with the loop lock held. Every
// other use of the context takes the lock (Lock); waits release it while they wait. Never wait,
// connect or destroy the connection on the loop thread itself.

#include <pulse/pulseaudio.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "NelvaCore/Platform/AudioEngine.hpp"

namespace nelva {

class PulseAudioConnection {
 public:
  using Deadline = std::chrono::steady_clock::time_point;

  struct SourceInfo {
    std::uint32_t index = 0;
    std::string name;
    std::string description;
    pa_sample_spec spec{};
    pa_channel_map channelMap{};
    bool isMonitor = false;
  };

  class Lock {
   public:
    explicit Lock(PulseAudioConnection& connection) : loop_(connection.loop_) {
      pa_threaded_mainloop_lock(loop_);
    }
    ~Lock() { pa_threaded_mainloop_unlock(loop_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* loop_;
  };

  // Makes the loop and the context and starts the loop's thread; connects nothing yet. server:
  // none for libpulse's own choice (PULSE_SERVER, the client configuration, the user's runtime
  // folder). A server is never started on demand.
  PulseAudioConnection(const std::optional<std::string>& server, const std::string& clientName);
  ~PulseAudioConnection();
  PulseAudioConnection(const PulseAudioConnection&) = delete;
  PulseAudioConnection& operator=(const PulseAudioConnection&) = delete;

  // Connects the context; true once it is ready, false when it failed or the deadline passed.
  // Takes the lock itself.
  bool connect(Deadline deadline);
  // Whether the context is connected and ready. With the lock held.
  bool ready() const;

  pa_context* context() const { return context_; }
  pa_threaded_mainloop* loop() const { return loop_; }
  // Wakes a waiter; every callback that changes what a wait looks at calls it.
  void signal() { pa_threaded_mainloop_signal(loop_, 0); }

  // With the lock held: waits until done() or the deadline (false), releasing the lock meanwhile.
  bool waitUntil(const std::function<bool()>& done, Deadline deadline);

  // With the lock held; none when the server did not answer in time.
  std::optional<std::string> defaultSourceName(Deadline deadline);
  std::optional<SourceInfo> sourceByIndex(std::uint32_t index, Deadline deadline);
  std::optional<SourceInfo> sourceByName(const std::string& name, Deadline deadline);
  std::optional<std::vector<SourceInfo>> sources(Deadline deadline);

  // The context's state changes are passed on here too (loop thread, lock held).
  void setStateObserver(std::function<void(pa_context_state_t)> observer);

 private:
  static void contextStateChanged(pa_context* context, void* userdata);
  // Runs an introspection request and waits for its end; false on a time-out or a failed request.
  bool runOperation(const std::function<pa_operation*()>& start, const bool& finished,
                    Deadline deadline);

  std::optional<std::string> server_;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  std::function<void(pa_context_state_t)> stateObserver_;
};

}  // namespace nelva
