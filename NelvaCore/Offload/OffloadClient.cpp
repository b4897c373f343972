#include "NelvaCore/Offload/OffloadClient.hpp"

#include "NelvaCore/Foundation/Cancellation.hpp"
#include "NelvaCore/Foundation/Deadline.hpp"
#include "NelvaCore/Foundation/EnumText.hpp"
#include "NelvaCore/Foundation/NelvaError.hpp"
#include "NelvaCore/Offload/OffloadDictation.hpp"
#include "NelvaCore/Offload/OffloadDiscovery.hpp"
#include "NelvaCore/Offload/OffloadTLS.hpp"
#include "NelvaCore/Platform/Network/TlsPskConnection.hpp"

namespace nelva {

namespace {

std::string diagnosticOf(OffloadClientError::Kind kind,
                         const std::optional<OffloadErrorMessage>& refusal,
                         const std::string& text) {
  switch (kind) {
    case OffloadClientError::Kind::refused:
      return "refused(" + std::string(toString(refusal->code)) + ": " + refusal->message + ")";
    case OffloadClientError::Kind::unexpected: return "unexpected(" + text + ")";
    case OffloadClientError::Kind::connectionLost: return "connectionLost(" + text + ")";
    case OffloadClientError::Kind::finalTimedOut: return "finalTimedOut";
  }
  return "offload client error";
}

OffloadClientError refusalIn(const OffloadFrame& frame) {
  return OffloadClientError::refused(frame.decode<OffloadErrorMessage>());
}

}  // namespace

OffloadClientError::OffloadClientError(Kind kind, std::optional<OffloadErrorMessage> refusal,
                                       std::string text)
    : kind_(kind),
      refusal_(std::move(refusal)),
      text_(std::move(text)),
      diagnostic_(diagnosticOf(kind_, refusal_, text_)) {}

OffloadClientError OffloadClientError::refused(OffloadErrorMessage message) {
  return OffloadClientError(Kind::refused, std::move(message), "");
}
OffloadClientError OffloadClientError::unexpected(std::string frameType) {
  return OffloadClientError(Kind::unexpected, std::nullopt, std::move(frameType));
}
OffloadClientError OffloadClientError::connectionLost(std::string why) {
  return OffloadClientError(Kind::connectionLost, std::nullopt, std::move(why));
}
OffloadClientError OffloadClientError::finalTimedOut() {
  return OffloadClientError(Kind::finalTimedOut, std::nullopt, "");
}

OffloadClient::OffloadClient(NetworkEndpoint endpoint, OffloadPairing pairing,
                             OffloadClientOptions options)
    : pairing_(std::move(pairing)),
      endpoint_(std::move(endpoint)),
      options_(options),
      channel_(
          OffloadChannel::make(TlsPskConnection::client(endpoint_.host, endpoint_.port,
                                                        OffloadTLS::clientParameters(pairing_)),
                               "nelva.offload.client")) {}

std::shared_ptr<OffloadClient> OffloadClient::make(NetworkEndpoint endpoint, OffloadPairing pairing,
                                                   OffloadClientOptions options) {
  return std::shared_ptr<OffloadClient>(
      new OffloadClient(std::move(endpoint), std::move(pairing), options));
}

std::shared_ptr<OffloadClient> OffloadClient::make(const OffloadPairing& pairing,
                                                   OffloadClientOptions options) {
  auto stored = OffloadDiscovery::storedEndpoint(pairing);
  if (!stored) return nullptr;
  return make(std::move(*stored), pairing, options);
}

OffloadClient::~OffloadClient() { channel_->close(); }

std::string OffloadClient::tlsDescription() const {
  return OffloadTLS::describe(*channel_->connection());
}

OffloadWelcome OffloadClient::connect(const std::string& deviceName, const std::string& appVersion,
                                      std::chrono::duration<double> timeout,
                                      std::optional<std::string> purpose, std::stop_token stop) {
  const Deadline started = MonotonicClock::now();
  channel_->open(timeout, stop);
  const OffloadHello hello{.protocolVersion = OffloadProtocol::version,
                           .deviceID = pairing_.deviceID,
                           .deviceName = deviceName,
                           .appVersion = appVersion,
                           .purpose = std::move(purpose)};
  channel_->send(OffloadFrame::withJSON(OffloadFrameType::hello, hello));

  const std::optional<OffloadFrame> frame = channel_->frames().next(stop);
  if (!frame) throw OffloadClientError::connectionLost("closed before welcome");
  if (frame->type == OffloadFrameType::error) throw refusalIn(*frame);
  if (frame->type != OffloadFrameType::welcome) {
    throw OffloadClientError::unexpected(std::string(toString(frame->type)));
  }
  OffloadWelcome welcome = frame->decode<OffloadWelcome>();
  welcome_ = welcome;
  connectMs_ = millisecondsBetween(started, MonotonicClock::now());
  return welcome;
}

OffloadFrame OffloadClient::reply(OffloadFrameType type) {
  const Deadline deadline = deadlineAfter(options_.replyTimeout.count());
  for (;;) {
    std::optional<OffloadFrame> frame;
    try {
      frame = channel_->frames().next(deadline);
    } catch (const NelvaError& error) {
      if (error.kind() != NelvaError::Kind::deadlineExceeded) throw;
      // A computer that does not answer is not waited for again: the client is done.
      channel_->close();
      throw OffloadClientError::connectionLost("closed");
    }
    if (!frame) throw OffloadClientError::connectionLost("closed");
    if (frame->type == type) return std::move(*frame);
    if (frame->type == OffloadFrameType::error) throw refusalIn(*frame);
    // Pongs, partials of an earlier dictation and the like are not what is awaited.
  }
}

void OffloadClient::uploadDictation(const OffloadDictationRecord& record) {
  channel_->send(OffloadFrame::withJSON(OffloadFrameType::record, record));
  reply(OffloadFrameType::recordAck);
}

OffloadMeetingOfferAnswer OffloadClient::offerMeeting(const OffloadMeetingOffer& offer) {
  channel_->send(OffloadFrame::withJSON(OffloadFrameType::meetingOffer, offer));
  OffloadMeetingOfferAnswer answer{
      .state = reply(OffloadFrameType::meetingState).decode<OffloadMeetingState>()};
  if (answer.state.state != OffloadMeetingState::State::done) return answer;
  OffloadBytes collected;
  for (;;) {
    const OffloadPiece piece =
        OffloadPiece::fromPayload(reply(OffloadFrameType::meetingResult).payload);
    if (piece.header.offset != static_cast<std::int64_t>(collected.size()) ||
        piece.header.total > maxResultBytes) {
      throw OffloadRecordError::badPiece();
    }
    collected.insert(collected.end(), piece.bytes.begin(), piece.bytes.end());
    if (static_cast<std::int64_t>(collected.size()) >= piece.header.total) break;
  }
  answer.result = std::move(collected);
  return answer;
}

void OffloadClient::sendPiece(const OffloadPiece& piece) {
  channel_->send(OffloadFrame{OffloadFrameType::meetingPiece, piece.encoded()});
}

OffloadMeetingState OffloadClient::commitMeeting(const std::string& meetingID) {
  channel_->send(
      OffloadFrame::withJSON(OffloadFrameType::meetingCommit, OffloadRecordAck{.id = meetingID}));
  return reply(OffloadFrameType::meetingState).decode<OffloadMeetingState>();
}

std::vector<double> OffloadClient::roundTrips(int count, std::chrono::duration<double> spacing,
                                              std::stop_token stop) {
  std::vector<double> times;
  for (int ping = 0; ping < count; ++ping) {
    const Deadline sent = MonotonicClock::now();
    channel_->send(OffloadFrame{OffloadFrameType::ping, {}});
    for (;;) {
      const std::optional<OffloadFrame> frame = channel_->frames().next(stop);
      // An ended stream is no answer: timing it would report the close as a round trip.
      if (!frame) throw OffloadClientError::connectionLost("closed");
      if (frame->type == OffloadFrameType::pong) break;
    }
    times.push_back(millisecondsBetween(sent, MonotonicClock::now()));
    if (ping + 1 < count) sleepUntil(deadlineAfter(spacing.count()), stop);
  }
  return times;
}

std::shared_ptr<OffloadDictation> OffloadClient::startDictation(
    const std::string& language, std::optional<std::string> appBundleID) {
  return OffloadDictation::start(shared_from_this(), language, std::move(appBundleID));
}

void OffloadClient::close() { channel_->close(); }

}  // namespace nelva
