#pragma once

// The phone's end of the LAN offload protocol. Given where the computer listens and the phone's
// pairing, the client opens one TLS connection keyed with the pairing's pre-shared key, says hello
// and takes the computer's welcome, then runs request-and-reply operations on that connection:
// upload a finished dictation, offer a recorded meeting (and fetch the finished record), send a
// meeting's pieces, commit it, measure round trips, and start streamed dictations
// (OffloadDictation.hpp). The client never retries: a failed connection or reply ends it, and a new
// connection needs a new client.
//
//   auto client = OffloadClient::make(found->endpoint, pairing);
//   OffloadWelcome welcome = client->connect("Rafi's phone", "1.4", std::chrono::seconds(5));
//   client->uploadDictation(record);                      // throws OffloadClientError::refused
//   auto [state, result] = client->offerMeeting(offer);
//   for (const auto& piece : OffloadPiece::split(file, offer.id, chunk)) client->sendPiece(piece);
//   client->commitMeeting(offer.id);
//   client->close();
//
// Every reply is awaited for at most replyTimeout (30 s); when it passes the client closes its
// connection and the operation throws connectionLost("closed"). connect waits for the welcome,
// and roundTrips for each pong, without a time-out of their own: they take a stop token.
//
// Thread contract: the client has no lock. All incoming frames are read through the channel's one
// frame stream, so the caller runs connect, the upload operations and roundTrips one after
// another, never while a streamed dictation is still listening; frames that arrive while nobody
// reads wait in the stream. The readable values may be read from any thread once connect
// returned. close() may be called from any thread and makes a waiting operation end.

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "NelvaCore/Offload/OffloadChannel.hpp"
#include "NelvaCore/Offload/OffloadLibrary.hpp"
#include "NelvaCore/Offload/OffloadMessages.hpp"
#include "NelvaCore/Offload/OffloadPairing.hpp"
#include "NelvaCore/Offload/OffloadPiece.hpp"
#include "NelvaCore/Offload/OffloadUploads.hpp"
#include "NelvaCore/Platform/Network/ServiceBrowser.hpp"

namespace nelva {

class OffloadDictation;

// What the phone side reports when the computer did not give what was asked. refused carries the
// computer's own error message (only this case has the computer's code); unexpected the case name
// of a first frame that was neither welcome nor error; connectionLost why the frame stream ended
// ("closed before welcome", "closed", or the description of the error that ended a streamed
// dictation); finalTimedOut nothing. Errors compare by case and payload.
class OffloadClientError : public std::exception {
 public:
  enum class Kind { refused, unexpected, connectionLost, finalTimedOut };

  static OffloadClientError refused(OffloadErrorMessage message);
  static OffloadClientError unexpected(std::string frameType);
  static OffloadClientError connectionLost(std::string why);
  static OffloadClientError finalTimedOut();

  Kind kind() const { return kind_; }
  // The computer's message (refused only).
  const std::optional<OffloadErrorMessage>& refusal() const { return refusal_; }
  // The frame type or the reason (unexpected and connectionLost); empty otherwise.
  const std::string& text() const { return text_; }

  bool operator==(const OffloadClientError& other) const {
    return kind_ == other.kind_ && refusal_ == other.refusal_ && text_ == other.text_;
  }

  // "refused(busy: Another phone is using this Mac.)", "unexpected(partial)",
  // "connectionLost(closed)" or "finalTimedOut", for logs and test output.
  const char* what() const noexcept override { return diagnostic_.c_str(); }

 private:
  OffloadClientError(Kind kind, std::optional<OffloadErrorMessage> refusal, std::string text);

  Kind kind_;
  std::optional<OffloadErrorMessage> refusal_;
  std::string text_;
  std::string diagnostic_;
};

struct OffloadClientOptions {
  // How long an upload, offer or commit waits for its reply.
  std::chrono::duration<double> replyTimeout = std::chrono::seconds(30);
};

class OffloadClient : public std::enable_shared_from_this<OffloadClient> {
 public:
  // The largest finished record offerMeeting collects (64 MiB).
  static constexpr std::int64_t maxResultBytes = 67'108'864;

  // A client for the endpoint: the pairing's TLS parameters (its key under the identity
  // deviceID), a connection that is not started yet and its channel "nelva.offload.client".
  // Throws std::invalid_argument when the pairing's key makes no TLS client.
  static std::shared_ptr<OffloadClient> make(NetworkEndpoint endpoint, OffloadPairing pairing,
                                             OffloadClientOptions options = {});
  // A client for the pairing's stored host and port; none when it has no usable stored address
  // (OffloadDiscovery::storedEndpoint).
  static std::shared_ptr<OffloadClient> make(const OffloadPairing& pairing,
                                             OffloadClientOptions options = {});
  ~OffloadClient();
  OffloadClient(const OffloadClient&) = delete;
  OffloadClient& operator=(const OffloadClient&) = delete;

  const OffloadPairing& pairing() const { return pairing_; }
  const NetworkEndpoint& endpoint() const { return endpoint_; }
  OffloadChannel& channel() const { return *channel_; }
  // The computer's welcome and how long connect took (ms), once connect returned.
  const std::optional<OffloadWelcome>& welcome() const { return welcome_; }
  double connectMs() const { return connectMs_; }

  std::int64_t bytesSent() const { return channel_->bytesSent(); }
  std::int64_t bytesReceived() const { return channel_->bytesReceived(); }
  std::int64_t pendingBytes() const { return channel_->pendingBytes(); }
  // True while the frame stream has not ended.
  bool isAlive() const { return !channel_->isFinished(); }
  // "TLS 1.2, suite 0xccac", or "no TLS" before the handshake.
  std::string tlsDescription() const;

  // Opens the connection (for at most the time-out), sends the hello and waits for the welcome.
  // Throws the channel's OffloadChannelError (or CancellationError) when the connection does not
  // open; OffloadClientError::connectionLost("closed before welcome") when the computer closes
  // first,
  // ::refused with the computer's error, ::unexpected with the type of any other first frame; the
  // JsonDecodingError of a welcome or error that does not read; and the stream's own error when
  // the connection fails. Blocks until the welcome or stop. Called once.
  OffloadWelcome connect(const std::string& deviceName, const std::string& appVersion,
                         std::chrono::duration<double> timeout,
                         std::optional<std::string> purpose = std::nullopt,
                         std::stop_token stop = {});

  // Sends the record and waits for the computer's acknowledgement (whose id is not compared).
  void uploadDictation(const OffloadDictationRecord& record);
  // Offers the meeting and waits for the computer's state; when it is done, also for the finished
  // record's pieces (each within the reply time-out), which must come in order and announce at
  // most maxResultBytes, else OffloadRecordError::badPiece (the connection stays open).
  OffloadMeetingOfferAnswer offerMeeting(const OffloadMeetingOffer& offer);
  // Sends one piece of a chunk file; no reply is awaited. Blocks until the bytes are sent.
  void sendPiece(const OffloadPiece& piece);
  // Asks the computer to take the uploaded meeting and returns its state.
  OffloadMeetingState commitMeeting(const std::string& meetingID);

  // Sends count pings one after another, each once the previous pong came, sleeping spacing
  // between them, and returns each round trip in ms. The send's and the stream's errors are
  // thrown unchanged, the end of the stream while a pong is awaited is connectionLost("closed"),
  // and a stop request CancellationError.
  std::vector<double> roundTrips(int count, std::chrono::duration<double> spacing,
                                 std::stop_token stop = {});

  // Starts a streamed dictation in that language for that application (see OffloadDictation).
  // Throws JsonEncodingError when the start cannot be encoded; nothing is sent then.
  std::shared_ptr<OffloadDictation> startDictation(
      const std::string& language, std::optional<std::string> appBundleID = std::nullopt);

  // Closes the connection; returns at once.
  void close();

 private:
  OffloadClient(NetworkEndpoint endpoint, OffloadPairing pairing, OffloadClientOptions options);

  // Reads until a frame of that type, skipping every other type but error, for at most the reply
  // time-out (then the client is closed).
  OffloadFrame reply(OffloadFrameType type);

  const OffloadPairing pairing_;
  const NetworkEndpoint endpoint_;
  const OffloadClientOptions options_;
  const std::shared_ptr<OffloadChannel> channel_;
  std::optional<OffloadWelcome> welcome_;
  double connectMs_ = 0;
};

}  // namespace nelva
