/*
 * Turns libpulse's asynchronous requests into blocking calls with a deadline. A query starts an
 * operation and sleeps on the threaded main loop; a callback on the loop thread fills a result on
 * the caller's stack and signals, and the caller wakes to read it. The loop lock guards this
 * exchange: queries expect the caller to hold it, while connect takes it itself. Queries give
 * nothing until connect has succeeded.
 */
#include "NelvaCore/Platform/PulseAudioConnection.hpp"

#include <chrono>
#include <new>
#include <stdexcept>

namespace nelva {
namespace {

// Copies the strings, as libpulse keeps them valid only during the callback.
PulseAudioConnection::SourceInfo sourceInfo(const pa_source_info& info) {
  return {.index = info.index,
          .name = info.name ? info.name : "",
          .description = info.description ? info.description : "",
          .spec = info.sample_spec,
          .channelMap = info.channel_map,
          .isMonitor = info.monitor_of_sink != PA_INVALID_INDEX};
}

struct SourceQuery {
  PulseAudioConnection* connection = nullptr;
  std::vector<PulseAudioConnection::SourceInfo> found;
  bool finished = false;
  bool failed = false;
};

// Called with eol 0 for each source, then once with a positive eol at the end or a negative one on
// an error. Two sources make three calls, and the last one wakes the waiter.
void collectSource(pa_context*, const pa_source_info* info, int eol, void* userdata) {
  auto* query = static_cast<SourceQuery*>(userdata);
  if (eol < 0) query->failed = true;
  if (eol != 0) {
    query->finished = true;
    query->connection->signal();
    return;
  }
  if (info) query->found.push_back(sourceInfo(*info));
}

}  // namespace

// A constructor that throws gets no destructor call, so each failure frees what exists so far, the
// context before its loop. The thread starts last, with the callback in place.
PulseAudioConnection::PulseAudioConnection(const std::optional<std::string>& server,
                                           const std::string& clientName)
    : server_(server) {
  loop_ = pa_threaded_mainloop_new();
  if (!loop_) throw std::bad_alloc();
  context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), clientName.c_str());
  if (!context_) {
    pa_threaded_mainloop_free(loop_);
    throw std::bad_alloc();
  }
  pa_context_set_state_callback(context_, &PulseAudioConnection::contextStateChanged, this);
  if (pa_threaded_mainloop_start(loop_) < 0) {
    pa_context_unref(context_);
    pa_threaded_mainloop_free(loop_);
    throw std::runtime_error("the PulseAudio main loop could not start its thread");
  }
}

PulseAudioConnection::~PulseAudioConnection() {
  {
    Lock lock(*this);
    // Removed first, so the disconnect below does not call back into an owner that is being
    // destroyed.
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  // Called without the lock, because it waits for the loop thread to end and that thread needs the
  // lock.
  pa_threaded_mainloop_stop(loop_);
  pa_threaded_mainloop_free(loop_);
}

void PulseAudioConnection::contextStateChanged(pa_context* context, void* userdata) {
  auto* self = static_cast<PulseAudioConnection*>(userdata);
  if (self->stateObserver_) self->stateObserver_(pa_context_get_state(context));
  self->signal();
}

// Takes no lock, so it must be called before connect, while no state change can reach the loop
// thread.
void PulseAudioConnection::setStateObserver(std::function<void(pa_context_state_t)> observer) {
  stateObserver_ = std::move(observer);
}

// A context that has failed cannot be started again, so this then returns false at once. After a
// timeout the attempt stays open, and a later call goes on waiting for it.
bool PulseAudioConnection::connect(Deadline deadline) {
  Lock lock(*this);
  if (pa_context_get_state(context_) == PA_CONTEXT_UNCONNECTED) {
    // No autospawn: a missing server is a missing microphone, never a reason to start one.
    if (pa_context_connect(context_, server_ ? server_->c_str() : nullptr, PA_CONTEXT_NOAUTOSPAWN,
                           nullptr) < 0) {
      return false;
    }
  }
  waitUntil(
      [this] {
        const auto state = pa_context_get_state(context_);
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
      },
      deadline);
  return ready();
}

bool PulseAudioConnection::ready() const {
  return pa_context_get_state(context_) == PA_CONTEXT_READY;
}

// The caller must hold the loop lock and must not be the loop thread, which would wait for itself.
// Sleeping releases the lock; done() is tested with it held.
bool PulseAudioConnection::waitUntil(const std::function<bool()>& done, Deadline deadline) {
  if (done()) return true;
  const auto now = std::chrono::steady_clock::now();
  if (deadline <= now) return false;
  struct Alarm {
    PulseAudioConnection* connection;
    bool rang = false;
  } alarm{this};
  // With 4.2 s left this is 4200000, added to libpulse's own clock reading below.
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now);
  // The alarm runs on the loop's monotonic clock, so the wait ends even when the server never
  // answers.
  pa_time_event* timer = pa_context_rttime_new(
      context_, pa_rtclock_now() + static_cast<pa_usec_t>(left.count()),
      [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
        auto* ringing = static_cast<Alarm*>(userdata);
        ringing->rang = true;
        ringing->connection->signal();
      },
      &alarm);
  while (!done() && !alarm.rang) pa_threaded_mainloop_wait(loop_);
  // Freed before alarm goes out of scope, since the timer's callback writes to it.
  if (timer) pa_threaded_mainloop_get_api(loop_)->time_free(timer);
  // Tested again, so a result that arrives together with the alarm still counts.
  return done();
}

// finished refers to the flag the callback sets, so each wake-up reads it afresh. An operation can
// also end without its callback, as when the connection is lost; the result is then false.
bool PulseAudioConnection::runOperation(const std::function<pa_operation*()>& start,
                                        const bool& finished, Deadline deadline) {
  if (!ready()) return false;
  pa_operation* operation = start();
  if (!operation) return false;
  const bool done = waitUntil(
      [&] { return finished || pa_operation_get_state(operation) != PA_OPERATION_RUNNING; },
      deadline);
  // A cancelled operation never calls back, so the caller's stack-held result is safe to drop.
  if (!done) pa_operation_cancel(operation);
  pa_operation_unref(operation);
  return done && finished;
}

std::optional<std::string> PulseAudioConnection::defaultSourceName(Deadline deadline) {
  struct Query {
    PulseAudioConnection* connection;
    std::optional<std::string> name;
    bool finished = false;
  } query{this};
  const bool ok = runOperation(
      [&] {
        return pa_context_get_server_info(
            context_,
            [](pa_context*, const pa_server_info* info, void* userdata) {
              auto* q = static_cast<Query*>(userdata);
              if (info && info->default_source_name) q->name = info->default_source_name;
              q->finished = true;
              q->connection->signal();
            },
            &query);
      },
      query.finished, deadline);
  if (!ok) return std::nullopt;
  return query.name;
}

std::optional<PulseAudioConnection::SourceInfo> PulseAudioConnection::sourceByIndex(
    std::uint32_t index, Deadline deadline) {
  SourceQuery query{this};
  const bool ok = runOperation(
      [&] { return pa_context_get_source_info_by_index(context_, index, collectSource, &query); },
      query.finished, deadline);
  // An unknown index is answered with an error, which leaves found empty, so failed needs no test
  // here.
  if (!ok || query.found.empty()) return std::nullopt;
  return query.found.front();
}

std::optional<PulseAudioConnection::SourceInfo> PulseAudioConnection::sourceByName(
    const std::string& name, Deadline deadline) {
  SourceQuery query{this};
  const bool ok = runOperation(
      [&] {
        return pa_context_get_source_info_by_name(context_, name.c_str(), collectSource, &query);
      },
      query.finished, deadline);
  if (!ok || query.found.empty()) return std::nullopt;
  return query.found.front();
}

std::optional<std::vector<PulseAudioConnection::SourceInfo>> PulseAudioConnection::sources(
    Deadline deadline) {
  SourceQuery query{this};
  const bool ok =
      runOperation([&] { return pa_context_get_source_info_list(context_, collectSource, &query); },
                   query.finished, deadline);
  // An error may follow sources already collected, and a partial list must not pass for a full
  // one. A server without sources gives an empty list, not nullopt.
  if (!ok || query.failed) return std::nullopt;
  return std::move(query.found);
}

}  // namespace nelva
