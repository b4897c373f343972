#pragma once

// One network connection as its users see it: a state that changes over time, a start on a serial
// queue, bounded receives that say when the peer has finished sending, sends that report when
// their bytes were handed to the network stack, and cancel. TlsPskConnection is the real one (TCP
// with TLS 1.2 and pre-shared keys); tests drive their users through a scripted one.
//
//   connection->setStateHandler([](NetworkConnectionState state, const auto& error) { ... });
//   connection->start(queue);
//   connection->receive(1, 65536, [](NetworkBytes bytes, bool complete, auto error) { ... });
//   connection->send(std::move(bytes), [](const std::optional<NetworkError>& error) { ... });
//   connection->cancel();
//
// Thread contract: set the state handler before start; after start every handler and completion
// runs on the queue given to start, one at a time, never from inside the call that caused it.
// receive, send and cancel may be called from any thread (their work runs on the queue, in the
// order the calls reached it; a call made on the queue does its work at once); one receive may be
// outstanding at a time. tlsMetadata may be read
// from any thread. Nothing here blocks.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "NelvaCore/Foundation/EnumText.hpp"

namespace nelva {

class NetworkQueue;

using NetworkBytes = std::vector<std::uint8_t>;

// A failure of the network layer, with the layer's own description ("Connection refused",
// "TLS: ... unknown psk identity"). posixCode is the errno behind it, 0 for TLS failures.
struct NetworkError {
  int posixCode = 0;
  std::string description;

  static NetworkError posix(int code);
  static NetworkError tls(std::string detail);

  bool operator==(const NetworkError&) const = default;
};

// setup: not started; preparing: connecting and in the TLS handshake; waiting: the peer could not
// be reached (refused, unreachable, timed out), with the error; ready: the handshake is done;
// failed: the connection broke, with the error; cancelled: torn down by cancel. failed and
// cancelled are final.
enum class NetworkConnectionState { setup, preparing, waiting, ready, failed, cancelled };

template <>
struct EnumTextTable<NetworkConnectionState> {
  using State = NetworkConnectionState;
  static constexpr std::string_view name = "network connection state";
  static constexpr std::array<EnumTextEntry<State>, 6> entries{{{State::setup, "setup"},
                                                                {State::preparing, "preparing"},
                                                                {State::waiting, "waiting"},
                                                                {State::ready, "ready"},
                                                                {State::failed, "failed"},
                                                                {State::cancelled, "cancelled"}}};
};

// What TLS negotiated: protocol version (0x0303 for TLS 1.2), cipher suite (0xCCAC), and the
// pre-shared-key identity the handshake used (on a server: the one the peer offered and whose key
// was accepted).
struct TlsMetadata {
  std::uint16_t version = 0;
  std::uint16_t cipherSuite = 0;
  std::string pskIdentity;

  bool operator==(const TlsMetadata&) const = default;
};

class NetworkConnection {
 public:
  using StateHandler =
      std::function<void(NetworkConnectionState, const std::optional<NetworkError>&)>;
  // The bytes read (possibly none), whether the peer has finished sending, and an error.
  using ReceiveCompletion =
      std::function<void(NetworkBytes, bool isComplete, const std::optional<NetworkError>&)>;
  using SendCompletion = std::function<void(const std::optional<NetworkError>&)>;

  virtual ~NetworkConnection() = default;

  // The current state; read it on the queue once started.
  virtual NetworkConnectionState state() const = 0;
  // Called with every new state, on the queue.
  virtual void setStateHandler(StateHandler handler) = 0;
  // Begins connecting on the queue; once only.
  virtual void start(std::shared_ptr<NetworkQueue> queue) = 0;
  // Completes once with between minimum and maximum bytes, with the end of the peer's data, or
  // with an error (the error of a failed connection, ECANCELED once cancelled).
  virtual void receive(std::size_t minimum, std::size_t maximum, ReceiveCompletion completion) = 0;
  // Sends the bytes as one message after those sent before. Completes once the bytes were handed
  // to the network stack, or with an error. Sends made before the connection is ready wait for it.
  virtual void send(NetworkBytes bytes, SendCompletion completion) = 0;
  // Tears the connection down; the state becomes cancelled. Harmless when called again.
  virtual void cancel() = 0;
  // What the TLS handshake negotiated; none before it completed and on a connection without TLS.
  virtual std::optional<TlsMetadata> tlsMetadata() const = 0;
};

}  // namespace nelva
