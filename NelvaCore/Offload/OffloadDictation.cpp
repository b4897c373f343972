/*
 * Sends one dictation's start, audio, stop and cancel frames from the caller's threads while a
 * listening task reads what comes back. Each frame goes from listen to take, which hands an
 * accepted partial to the partial stream or settles the session through resolve. The two sides
 * meet under lock_: stop sleeps until an outcome is stored, then returns the final with the report
 * or throws the stored error. The first outcome stored stays, so a time-out and a late final
 * cannot both count. The partial stream has a lock of its own and is called with lock_ released.
 */
#include "NelvaCore/Offload/OffloadDictation.hpp"

#include "NelvaCore/Foundation/Cancellation.hpp"
#include "NelvaCore/Foundation/NelvaError.hpp"
#include "NelvaCore/Foundation/UUID.hpp"
#include "NelvaCore/Offload/OffloadPCM.hpp"
#include "NelvaCore/Offload/OffloadTLS.hpp"

namespace nelva {

void to_json(Json& json, const OffloadTiming& timing) {
  json = Json::object();
  JsonFields::set<double>(json, "connectMs", timing.connectMs);
  JsonFields::setOptional(json, "firstPartialMs", timing.firstPartialMs);
  JsonFields::set<double>(json, "stopToFinalMs", timing.stopToFinalMs);
  JsonFields::set<double>(json, "macFinishMs", timing.macFinishMs);
  JsonFields::set<std::int64_t>(json, "bytesSent", timing.bytesSent);
  JsonFields::set<std::int64_t>(json, "bytesReceived", timing.bytesReceived);
  JsonFields::set<std::int64_t>(json, "partials", timing.partials);
  JsonFields::set<std::string>(json, "tls", timing.tls);
  JsonFields::setOptional(json, "llmUsed", timing.llmUsed);
  JsonFields::set<double>(json, "macSecondPassWaitMs", timing.macSecondPassWaitMs);
}

// Fields are filled in the order read, so a failure part way leaves the earlier ones changed:
// without "tls", the seven fields before it are already overwritten.
void from_json(const Json& json, OffloadTiming& timing) {
  timing.connectMs = JsonFields::required<double>(json, "connectMs");
  timing.firstPartialMs = JsonFields::optional<double>(json, "firstPartialMs");
  timing.stopToFinalMs = JsonFields::required<double>(json, "stopToFinalMs");
  timing.macFinishMs = JsonFields::required<double>(json, "macFinishMs");
  timing.bytesSent = JsonFields::required<std::int64_t>(json, "bytesSent");
  timing.bytesReceived = JsonFields::required<std::int64_t>(json, "bytesReceived");
  timing.partials = JsonFields::required<std::int64_t>(json, "partials");
  timing.tls = JsonFields::required<std::string>(json, "tls");
  timing.llmUsed = JsonFields::optional<bool>(json, "llmUsed");
  timing.macSecondPassWaitMs = JsonFields::required<double>(json, "macSecondPassWaitMs");
}

void OffloadPartialStream::yield(OffloadPartial partial) {
  {
    std::lock_guard guard(lock_);
    // A settled or cancelled session takes no more partials, although listening can go on after a
    // stop that timed out.
    if (finished_) return;
    buffer_.push_back(std::move(partial));
    // Each partial holds the whole text so far: dropping the oldest loses nothing the newest lacks.
    while (buffer_.size() > capacity_) buffer_.pop_front();
  }
  changed_.notify_all();
}

// Texts already buffered stay readable: take hands them out first and reports the end only once
// the buffer is empty. Calling it again changes nothing, which resolve and cancel rely on.
void OffloadPartialStream::finish() {
  {
    std::lock_guard guard(lock_);
    finished_ = true;
  }
  changed_.notify_all();
}

std::optional<OffloadPartial> OffloadPartialStream::take(std::stop_token stop, Deadline deadline) {
  std::unique_lock guard(lock_);
  const auto ready = [&] { return !buffer_.empty() || finished_; };
  const bool arrived = deadline == noDeadline ? changed_.wait(guard, stop, ready)
                                              : changed_.wait_until(guard, stop, deadline, ready);
  // A buffered partial or the end of the stream wins over a stop request, because the wait then
  // reports ready. An empty stop token never cancels, so without a deadline only those two end the
  // wait.
  if (stop.stop_requested() && !arrived) throw CancellationError();
  if (!arrived) throw NelvaError::deadlineExceeded();
  if (buffer_.empty()) return std::nullopt;
  OffloadPartial partial = std::move(buffer_.front());
  buffer_.pop_front();
  return partial;
}

OffloadDictation::OffloadDictation(std::shared_ptr<OffloadClient> client, std::string session)
    : session_(std::move(session)),
      client_(std::move(client)),
      latestPartial_{.session = makeUUID(), .revision = 0, .text = ""} {
  timing_.connectMs = client_->connectMs();
}

std::shared_ptr<OffloadDictation> OffloadDictation::start(std::shared_ptr<OffloadClient> client,
                                                          const std::string& language,
                                                          std::optional<std::string> appBundleID) {
  std::string session = makeUUID();
  const OffloadFrame start = OffloadFrame::withJSON(
      OffloadFrameType::start, OffloadStart{.session = session,
                                            .mode = OffloadMode::dictation,
                                            .language = language,
                                            .sampleRate = OffloadProtocol::sampleRate,
                                            .codec = "pcm16le",
                                            .appBundleID = std::move(appBundleID)});
  // Encoding came first, so a start that cannot be encoded throws before anything is sent or any
  // task exists. The send must also precede the next statement, which moves client away.
  client->channel().send(start, nullptr);
  std::shared_ptr<OffloadDictation> dictation(
      new OffloadDictation(std::move(client), std::move(session)));
  // The task dies with the dictation, which joins it, so a plain pointer is enough.
  dictation->listener_ =
      OwnedTask([self = dictation.get()](std::stop_token stop) { self->listen(std::move(stop)); });
  return dictation;
}

OffloadDictation::~OffloadDictation() {
  listener_.requestStop();
  listener_.join();
}

void OffloadDictation::listen(std::stop_token stop) {
  for (;;) {
    std::optional<OffloadFrame> frame;
    try {
      frame = client_->channel().frames().next(stop);
    } catch (const CancellationError&) {
      // A requested stop leaves the outcome unset. It comes from cancel, which ends the partial
      // stream itself, or from the destructor.
      return;
    } catch (const std::exception& error) {
      resolve(OffloadClientError::connectionLost(error.what()));
      return;
    }
    if (!frame) {
      resolve(OffloadClientError::connectionLost("closed"));
      return;
    }
    try {
      if (!take(*frame)) return;
    } catch (const std::exception& error) {
      // A partial, final or error message that does not read.
      resolve(OffloadClientError::connectionLost(error.what()));
      return;
    }
  }
}

bool OffloadDictation::take(const OffloadFrame& frame) {
  switch (frame.type) {
    case OffloadFrameType::partial: {
      OffloadPartial partial = frame.decode<OffloadPartial>();
      if (partial.session != session_) return true;
      {
        std::lock_guard guard(lock_);
        // Revisions must rise but may skip: after 3, a second 3 or a late 2 is dropped, while 5 is
        // taken and a later 4 is then ignored. The partials count can therefore be lower than the
        // newest revision.
        if (partial.revision <= latestPartial_.revision) return true;
        latestPartial_ = partial;
        ++timing_.partials;
        if (!timing_.firstPartialMs && !partial.text.empty() && firstAudioAt_) {
          timing_.firstPartialMs = millisecondsBetween(*firstAudioAt_, MonotonicClock::now());
        }
      }
      partials_.yield(std::move(partial));
      return true;
    }
    case OffloadFrameType::final: {
      OffloadFinal final = frame.decode<OffloadFinal>();
      if (final.session != session_) return true;
      // The arrival time is taken before the other readings so that they do not lengthen
      // stopToFinalMs, and the client is asked before lock_ is taken.
      const Deadline arrived = MonotonicClock::now();
      const std::int64_t sent = client_->bytesSent();
      const std::int64_t received = client_->bytesReceived();
      const std::string tls = client_->tlsDescription();
      {
        std::lock_guard guard(lock_);
        if (stopAt_) timing_.stopToFinalMs = millisecondsBetween(*stopAt_, arrived);
        timing_.macFinishMs = final.macFinishMs;
        timing_.llmUsed = final.llmUsed;
        timing_.macSecondPassWaitMs = final.secondPassWaitMs;
        timing_.bytesSent = sent;
        timing_.bytesReceived = received;
        timing_.tls = tls;
      }
      // The report has to be complete before this call, since resolve wakes stop, which copies
      // timing_ straight away.
      resolve(std::move(final));
      return false;
    }
    case OffloadFrameType::error:
      // An error about another session, or about the whole connection, still ends this one.
      resolve(OffloadClientError::refused(frame.decode<OffloadErrorMessage>()));
      return false;
    case OffloadFrameType::ping:
      // While the session listens, this task is the one reading the client's frames, so a ping has
      // to be answered here.
      client_->channel().send(OffloadFrame{OffloadFrameType::pong, {}}, nullptr);
      return true;
    default: return true;
  }
}

// Keeps the first outcome and ignores later ones, then wakes stop and ends the partial stream
// either way. A final that arrives after a time-out still updates the report, but stop has already
// thrown and failure keeps the time-out.
void OffloadDictation::resolve(Outcome outcome) {
  {
    std::lock_guard guard(lock_);
    if (!outcome_) outcome_ = std::move(outcome);
  }
  settled_.notify_all();
  partials_.finish();
}

void OffloadDictation::append(std::span<const float> samples) {
  {
    std::lock_guard guard(lock_);
    // The whole recording stays in memory for recordedAudio: one minute at 16 kHz is 960,000
    // floats, about 3.8 MB.
    audio_.insert(audio_.end(), samples.begin(), samples.end());
    // The first call starts the clock for firstPartialMs, even when it carries no samples.
    if (!firstAudioAt_) firstAudioAt_ = MonotonicClock::now();
  }
  client_->channel().send(OffloadFrame{OffloadFrameType::audio, OffloadPCM::encode(samples)},
                          nullptr);
}

std::pair<OffloadFinal, OffloadTiming> OffloadDictation::stop(
    std::chrono::duration<double> timeout) {
  std::int64_t samples = 0;
  Deadline deadline;
  {
    std::lock_guard guard(lock_);
    stopAt_ = MonotonicClock::now();
    // The time-out runs from the moment stop was called, so encoding and queuing the stop frame
    // use up part of it.
    deadline = deadlineAfter(timeout.count(), *stopAt_);
    samples = static_cast<std::int64_t>(audio_.size());
  }
  client_->channel().send(
      OffloadFrame::withJSON(OffloadFrameType::stop,
                             OffloadStop{.session = session_, .samples = samples}),
      nullptr);
  {
    std::unique_lock guard(lock_);
    // Returns at once when the session settled earlier, for example through a lost connection. The
    // result is not checked, because the resolve below covers the time-out.
    settled_.wait_until(guard, deadline, [&] { return outcome_.has_value(); });
  }
  resolve(OffloadClientError::finalTimedOut());  // only counts when nothing settled it first
  std::lock_guard guard(lock_);
  if (const auto* error = std::get_if<OffloadClientError>(&*outcome_)) throw *error;
  return {std::get<OffloadFinal>(*outcome_), timing_};
}

void OffloadDictation::cancel() {
  try {
    client_->channel().send(
        OffloadFrame::withJSON(OffloadFrameType::cancel, OffloadCancel{.session = session_}),
        nullptr);
  } catch (const JsonEncodingError&) {
    // Nothing to send; listening still ends below.
  }
  // The computer answers a cancel with nothing, so waiting for a final would hold the client's
  // frames forever: the session stops reading them here.
  listener_.requestStop();
  // Once joined, the task can yield nothing more, so the stream ends after its last partial. The
  // outcome stays unset and failure returns none.
  listener_.join();
  partials_.finish();
}

// The copy is made under lock_, so a long recording briefly holds up append and the listening
// task.
std::vector<float> OffloadDictation::recordedAudio() const {
  std::lock_guard guard(lock_);
  return audio_;
}

std::string OffloadDictation::latestText() const {
  std::lock_guard guard(lock_);
  return latestPartial_.text;
}

std::optional<OffloadClientError> OffloadDictation::failure() const {
  std::lock_guard guard(lock_);
  if (!outcome_) return std::nullopt;
  if (const auto* error = std::get_if<OffloadClientError>(&*outcome_)) return *error;
  return std::nullopt;
}

}  // namespace nelva
