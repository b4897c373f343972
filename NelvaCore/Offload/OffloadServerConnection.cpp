// The thread of one accepted connection: the handshake that admits a phone, the frames it sends
// afterwards, and the clean-up when it ends.

#include <algorithm>

#include "NelvaCore/Foundation/NelvaError.hpp"
#include "NelvaCore/Foundation/UUID.hpp"
#include "NelvaCore/Offload/OffloadServer.hpp"
#include "NelvaCore/Offload/OffloadServerReplies.hpp"

namespace nelva {

namespace {

using OffloadServerReplies::describe;
using OffloadServerReplies::errorFrame;

// The error frames of the handshake go out once; whether they arrive changes nothing.
void sendQuietly(OffloadChannel& channel, const OffloadFrame& frame) {
  try {
    channel.send(frame);
  } catch (const std::exception&) {
    // The connection is closed right after, whatever happened to the frame.
  }
}

}  // namespace

void OffloadServer::serve(const std::shared_ptr<OffloadChannel>& channel, std::uint64_t acceptedIn,
                          std::uint64_t task) {
  std::optional<Connection> admitted = handshake(channel, acceptedIn, task);
  if (!admitted) return;
  Connection& connection = *admitted;
  std::optional<std::string> failure;
  try {
    while (auto frame = channel->frames().next()) serveFrame(connection, *frame);
  } catch (const std::exception& error) {
    failure = describe(error);
  }
  if (failure) {
    emit(OffloadServerEvent::SessionFailed{connection.currentSession, "connection: " + *failure});
  }
  endConnection(connection);
}

std::optional<OffloadServer::Connection> OffloadServer::handshake(
    const std::shared_ptr<OffloadChannel>& channel, std::uint64_t acceptedIn, std::uint64_t task) {
  try {
    channel->open(std::chrono::duration<double>(options_.limits.openTimeoutSeconds));
  } catch (const std::exception& error) {
    // The channel closed itself.
    emit(OffloadServerEvent::Refused{"handshake: " + describe(error)});
    return std::nullopt;
  }

  OffloadHello hello;
  try {
    // A paired phone sends its hello at once; one that does not is not kept waiting for.
    auto first = channel->frames().next(deadlineAfter(options_.limits.helloTimeoutSeconds));
    if (!first || first->type != OffloadFrameType::hello) {
      throw OffloadProtocolError::unknownFrameType(0);
    }
    hello = first->decode<OffloadHello>();
  } catch (const NelvaError& error) {
    channel->close();
    const std::string text = error.kind() == NelvaError::Kind::deadlineExceeded
                                 ? "no hello within the time limit"
                                 : std::string(error.what());
    emit(OffloadServerEvent::Refused{"hello: " + text});
    return std::nullopt;
  } catch (const std::exception& error) {
    channel->close();
    emit(OffloadServerEvent::Refused{"hello: " + describe(error)});
    return std::nullopt;
  }

  if (hello.protocolVersion != OffloadProtocol::version) {
    sendQuietly(*channel, errorFrame(OffloadErrorMessage::Code::unsupportedVersion,
                                     "Mac speaks v" + std::to_string(OffloadProtocol::version)));
    channel->close();
    return std::nullopt;
  }

  // The hello may name only the pairing whose key this connection's handshake used: otherwise
  // one phone's key would speak for another phone.
  const auto active = activePairings();
  const bool paired = std::any_of(active.begin(), active.end(), [&](const OffloadPairing& p) {
    return p.deviceID == hello.deviceID;
  });
  const auto tls = channel->connection()->tlsMetadata();
  if (!paired || !tls || tls->pskIdentity != hello.deviceID) {
    sendQuietly(*channel,
                errorFrame(OffloadErrorMessage::Code::notPaired, "pair this phone first"));
    channel->close();
    emit(OffloadServerEvent::Refused{"not paired: " + hello.deviceID});
    return std::nullopt;
  }

  {
    // Past the key and the pairing: no newer connection can make this one give way any more.
    std::lock_guard guard(lock_);
    handshaking_.erase(task);
  }

  const bool sync = hello.purpose == "sync";
  if (!sync && !claim(hello.deviceID)) {
    sendQuietly(*channel,
                errorFrame(OffloadErrorMessage::Code::busy, "another phone is using this Mac"));
    channel->close();
    emit(OffloadServerEvent::Refused{"busy: " + hello.deviceName});
    return std::nullopt;
  }

  markConnected(hello.deviceID, hello.deviceName);

  // Registered before the phone can see its welcome: a disconnect, unpair or shutdown that the
  // phone (or the host) starts once welcomed always finds this connection.
  Connection connection{.id = makeUUID(),
                        .order = task,
                        .deviceID = hello.deviceID,
                        .deviceName = hello.deviceName,
                        .sync = sync,
                        .channel = channel};
  bool shutDown;
  {
    std::lock_guard guard(lock_);
    live_[connection.id] = Live{connection.deviceID, channel};
    shutDown = shutdowns_ != acceptedIn;
  }
  // A shutdown while this connection was in its handshake did not find it among the live ones.
  if (shutDown) channel->close();
  try {
    OffloadWelcome welcome{.protocolVersion = OffloadProtocol::version,
                           .macID = options_.macID,
                           .macName = options_.macName,
                           .languages = options_.backend->languages(),
                           .warm = options_.backend->isWarm(),
                           .sync = options_.library != nullptr};
    channel->send(OffloadFrame::withJSON(OffloadFrameType::welcome, welcome));
  } catch (const std::exception& error) {
    {
      std::lock_guard guard(lock_);
      live_.erase(connection.id);
    }
    channel->close();
    if (!sync) release();
    emit(OffloadServerEvent::Refused{"hello: " + describe(error)});
    return std::nullopt;
  }

  emit(OffloadServerEvent::Connected{hello.deviceName});
  // A phone unpaired while this connection was being admitted: unpairing removed it from the
  // store before it looked for connections to end, and this one was not registered yet.
  const auto stillActive = activePairings();
  if (std::none_of(stillActive.begin(), stillActive.end(),
                   [&](const OffloadPairing& p) { return p.deviceID == hello.deviceID; })) {
    channel->close();
  }
  return connection;
}

void OffloadServer::serveFrame(Connection& connection, const OffloadFrame& frame) {
  OffloadChannel& channel = *connection.channel;
  switch (frame.type) {
    case OffloadFrameType::ping:
      channel.send(OffloadFrame{OffloadFrameType::pong, {}}, nullptr);
      break;
    case OffloadFrameType::record:
    case OffloadFrameType::meetingOffer:
    case OffloadFrameType::meetingPiece:
    case OffloadFrameType::meetingCommit:
      if (options_.library) {
        handle(frame, connection.deviceName, *options_.library, channel);
      } else {
        channel.send(errorFrame(OffloadErrorMessage::Code::unsupported,
                                "this Mac does not save recordings"));
      }
      break;
    case OffloadFrameType::start: startSession(connection, frame); break;
    case OffloadFrameType::audio: appendAudio(connection, frame); break;
    case OffloadFrameType::stop: stopSession(connection, frame); break;
    case OffloadFrameType::cancel: cancelSession(connection, frame); break;
    case OffloadFrameType::hello:
    case OffloadFrameType::welcome:
    case OffloadFrameType::partial:
    case OffloadFrameType::final:
    case OffloadFrameType::error:
    case OffloadFrameType::pong:
    case OffloadFrameType::recordAck:
    case OffloadFrameType::meetingState:
    case OffloadFrameType::meetingResult: break;
  }
}

void OffloadServer::endConnection(Connection& connection) {
  abandonSession(connection);
  connection.channel->close();
  {
    std::lock_guard guard(lock_);
    live_.erase(connection.id);
  }
  if (!connection.sync) release();
  emit(OffloadServerEvent::Disconnected{connection.deviceName});
}

bool OffloadServer::claim(const std::string& deviceID) {
  std::lock_guard guard(lock_);
  if (!holder_) {
    holder_ = Holder{deviceID, 1};
    return true;
  }
  if (holder_->device == deviceID) {
    ++holder_->count;
    return true;
  }
  return false;
}

void OffloadServer::release() {
  std::lock_guard guard(lock_);
  if (!holder_) return;
  if (holder_->count < 2) {
    holder_.reset();
  } else {
    --holder_->count;
  }
}

void OffloadServer::handle(const OffloadFrame& frame, const std::string& device,
                           OffloadLibrary& library, OffloadChannel& channel) {
  switch (frame.type) {
    case OffloadFrameType::record: {
      const auto record = frame.decode<OffloadDictationRecord>();
      std::optional<std::string> failure;
      try {
        library.saveDictation(record, device);
        channel.send(
            OffloadFrame::withJSON(OffloadFrameType::recordAck, OffloadRecordAck{record.id}));
      } catch (const std::exception& error) {
        failure = describe(error);
      }
      // The phone keeps the dictation and may upload it again; uploads are keyed by id.
      if (failure) {
        channel.send(
            errorFrame(OffloadErrorMessage::Code::pipeline, "could not save: " + *failure));
      }
      break;
    }
    case OffloadFrameType::meetingOffer: {
      const auto offer = frame.decode<OffloadMeetingOffer>();
      const OffloadMeetingOfferAnswer answer = library.meetingOffer(offer, device);
      channel.send(OffloadFrame::withJSON(OffloadFrameType::meetingState, answer.state));
      if (answer.result) {
        for (const OffloadPiece& piece :
             OffloadPiece::split(*answer.result, offer.id, std::nullopt)) {
          channel.send(OffloadFrame{OffloadFrameType::meetingResult, piece.encoded()});
        }
      }
      break;
    }
    case OffloadFrameType::meetingPiece:
      // Pieces are not acknowledged one by one: the next offer's have list says what arrived.
      library.meetingPiece(OffloadPiece::fromPayload(frame.payload));
      break;
    case OffloadFrameType::meetingCommit: {
      const auto commit = frame.decode<OffloadRecordAck>();
      const OffloadMeetingState state = library.meetingCommit(commit.id);
      channel.send(OffloadFrame::withJSON(OffloadFrameType::meetingState, state));
      break;
    }
    default: break;
  }
}

}  // namespace nelva
