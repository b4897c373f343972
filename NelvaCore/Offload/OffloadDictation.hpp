#pragma once

// One dictation that a phone streams through the computer on a connected OffloadClient: the phone
// appends the microphone's samples as they come, shows the partial texts the computer sends back,
// and stops the dictation to receive the final text with an OffloadTiming report of how long each
// step took and how many bytes moved, or cancels it. A listening task reads every frame of the
// client while the session listens: it takes the partials and the final of this session, answers
// the computer's pings, and settles the outcome exactly once (the final, the computer's error, the
// end of the connection, or the stop's time-out, whichever comes first).
//
//   auto dictation = client->startDictation("english");
//   dictation->append(samples);                       // one audio frame per call, never waits
//   while (auto partial = dictation->partials().next()) show(partial->text);   // on a reader
//   auto [final, timing] = dictation->stop(std::chrono::seconds(10));           // or cancel()
//
// Listening ends with this session's final, any error message, the end of the connection, or
// cancel(); a stop that timed out leaves it listening until one of the others comes. Until it
// ended the client runs no other frame-reading operation.
//
// Thread contract: an actor. Every member may be called from any thread; one lock guards the
// recorded audio, the instants, the report, the newest partial and the outcome, held only for
// short updates (encoding, sending and yielding happen outside it). append never waits for the
// network: the channel orders the frames. stop blocks until the outcome, at most for its
// time-out; cancel returns once the listening task has ended, which its stop request makes it do
// at once. The partial stream keeps only the newest keptPartials partials the reader has not
// taken, so a slow reader never holds the listening task back. Destroying the dictation stops
// and joins the listening task.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "NelvaCore/Foundation/Deadline.hpp"
#include "NelvaCore/Foundation/Json.hpp"
#include "NelvaCore/Foundation/OwnedTask.hpp"
#include "NelvaCore/Offload/OffloadClient.hpp"
#include "NelvaCore/Offload/OffloadMessages.hpp"

namespace nelva {

// How one streamed dictation went, from the phone's side. JSON keys are the field names; the two
// optional fields are left out when absent and read when present, the others are required.
struct OffloadTiming {
  double connectMs = 0;                  // the client's connectMs when the session was made
  std::optional<double> firstPartialMs;  // first samples to the first non-empty partial
  double stopToFinalMs = 0;              // stop() to the final; 0 when the final came first
  double macFinishMs = 0;                // the final's
  std::int64_t bytesSent = 0;            // the connection's counters when the final arrived
  std::int64_t bytesReceived = 0;
  std::int64_t partials = 0;  // partials accepted
  std::string tls;            // OffloadTLS::describe when the final arrived
  std::optional<bool> llmUsed;
  double macSecondPassWaitMs = 0;  // the final's secondPassWaitMs

  bool operator==(const OffloadTiming&) const = default;
};

void to_json(Json& json, const OffloadTiming& timing);
void from_json(const Json& json, OffloadTiming& timing);

// The accepted partials of one dictation, in order, holding at most the newest `capacity` not yet
// taken. Ends (none) once the dictation settled or was cancelled.
class OffloadPartialStream {
 public:
  explicit OffloadPartialStream(std::size_t capacity) : capacity_(capacity) {}

  std::optional<OffloadPartial> next() { return take({}, noDeadline); }
  // Throws NelvaError::deadlineExceeded when nothing came before the deadline.
  std::optional<OffloadPartial> next(Deadline deadline) { return take({}, deadline); }
  // Throws CancellationError once stop is requested.
  std::optional<OffloadPartial> next(std::stop_token stop) {
    return take(std::move(stop), noDeadline);
  }

 private:
  friend class OffloadDictation;
  void yield(OffloadPartial partial);
  void finish();
  std::optional<OffloadPartial> take(std::stop_token stop, Deadline deadline);

  const std::size_t capacity_;
  std::mutex lock_;
  std::condition_variable_any changed_;
  std::deque<OffloadPartial> buffer_;
  bool finished_ = false;
};

class OffloadDictation {
 public:
  static constexpr std::size_t keptPartials = 8;

  // Sends the start frame without waiting and begins listening. Throws JsonEncodingError (nothing
  // sent) when the start cannot be encoded. OffloadClient::startDictation is the way in.
  static std::shared_ptr<OffloadDictation> start(std::shared_ptr<OffloadClient> client,
                                                 const std::string& language,
                                                 std::optional<std::string> appBundleID);
  ~OffloadDictation();
  OffloadDictation(const OffloadDictation&) = delete;
  OffloadDictation& operator=(const OffloadDictation&) = delete;

  const std::string& session() const { return session_; }
  OffloadPartialStream& partials() { return partials_; }

  // Records the samples (16 kHz mono) and sends them as one audio frame, whatever the session's
  // state; one call carries at most 524,288 samples (a larger one cannot be received).
  void append(std::span<const float> samples);

  // Sends stop with the number of samples appended so far and waits for the outcome: the final
  // and the report, or the error that settled the session (OffloadClientError::finalTimedOut when
  // nothing settled it within the time-out). Throws JsonEncodingError when the stop cannot be
  // encoded. Called once.
  std::pair<OffloadFinal, OffloadTiming> stop(std::chrono::duration<double> timeout);

  // Sends cancel (nothing when it cannot be encoded) and stops listening; the outcome is left as
  // it is and the partial stream ends.
  void cancel();

  std::vector<float> recordedAudio() const;
  // The newest accepted partial's text; "" before the first.
  std::string latestText() const;
  // The error that settled the session; none while it is open or when it ended with a final.
  std::optional<OffloadClientError> failure() const;

 private:
  using Outcome = std::variant<OffloadFinal, OffloadClientError>;

  OffloadDictation(std::shared_ptr<OffloadClient> client, std::string session);

  void listen(std::stop_token stop);
  // False once listening is over.
  bool take(const OffloadFrame& frame);
  void resolve(Outcome outcome);

  const std::string session_;
  const std::shared_ptr<OffloadClient> client_;

  mutable std::mutex lock_;
  std::condition_variable settled_;
  std::vector<float> audio_;
  std::optional<Deadline> firstAudioAt_;
  std::optional<Deadline> stopAt_;
  OffloadTiming timing_;
  OffloadPartial latestPartial_;
  std::optional<Outcome> outcome_;

  OffloadPartialStream partials_{keptPartials};
  OwnedTask listener_;  // last: stopped and joined first
};

}  // namespace nelva
