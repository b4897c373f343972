#pragma once

// A TCP connection with TLS 1.2 and a pre-shared key, over OpenSSL. An outgoing one resolves and
// connects to a host and port and offers its parameters' first key; one that a TlsPskListener
// accepted answers with the key of the identity the peer offers. Only the parameters' cipher suite
// and versions are negotiated; anything else fails the handshake.
//
//   auto connection = TlsPskConnection::client("127.0.0.1", port, parameters);
//   connection->setStateHandler(...);
//   connection->start(std::make_shared<NetworkQueue>("nelva.offload.client"));
//
// States: preparing covers the name lookup, the TCP connect and the TLS handshake. A peer that
// cannot be reached (refused, unreachable, no answer within the TCP connection time-out) makes the
// connection wait (waiting, with the error) without retrying; a failed handshake or a broken
// connection is failed. A peer that closes (with or without a TLS close_notify) ends the data:
// the next receive completes with isComplete.
//
// Thread contract: as NetworkConnection. The TLS object and the socket are touched only on the
// queue given to start. Socket writes never raise SIGPIPE (they fail with EPIPE instead). Sends
// are written to the socket as fast as it takes them; the socket is read only while a receive is
// outstanding, so a reader that does not ask for more holds the peer back through TCP. The name
// lookup of an outgoing connection runs on the queue and may hold it for as long as the system's
// resolver takes; numeric addresses never wait.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "NelvaCore/Foundation/FileDescriptor.hpp"
#include "NelvaCore/Platform/Network/NetworkConnection.hpp"
#include "NelvaCore/Platform/Network/TlsPskContext.hpp"
#include "NelvaCore/Platform/Network/TlsPskParameters.hpp"

struct addrinfo;

namespace nelva {

class TlsPskConnection final : public NetworkConnection,
                               public std::enable_shared_from_this<TlsPskConnection> {
 public:
  // An outgoing connection, not started. Throws std::invalid_argument for parameters that make no
  // TLS client (see TlsPskContext::make).
  static std::shared_ptr<TlsPskConnection> client(std::string host, std::uint16_t port,
                                                  const TlsPskParameters& parameters);
  // A connection on an accepted socket, not started; the TLS handshake begins at start.
  static std::shared_ptr<TlsPskConnection> accepted(UniqueFd socket,
                                                    std::shared_ptr<const TlsPskContext> context);

  ~TlsPskConnection() override;

  NetworkConnectionState state() const override;
  void setStateHandler(StateHandler handler) override;
  void start(std::shared_ptr<NetworkQueue> queue) override;
  void receive(std::size_t minimum, std::size_t maximum, ReceiveCompletion completion) override;
  void send(NetworkBytes bytes, SendCompletion completion) override;
  void cancel() override;
  std::optional<TlsMetadata> tlsMetadata() const override;
  // The numeric address of the peer of an accepted connection ("192.0.2.7", "fe80::1"); empty
  // for an outgoing one or when the system could not say.
  const std::string& peerAddress() const { return peerAddress_; }

 private:
  struct Receive {
    std::size_t maximum = 0;
    ReceiveCompletion completion;
  };
  struct Unsent {
    NetworkBytes bytes;
    SendCompletion completion;
  };
  struct Marker {
    std::uint64_t end = 0;  // the send is done once this many socket bytes were written
    SendCompletion completion;
  };

  explicit TlsPskConnection(std::shared_ptr<const TlsPskContext> context);

  // Runs the work on the queue (or, before start, right after the start's own work).
  void post(std::function<void()> work);
  void deliver(std::function<void()> callback);
  std::weak_ptr<TlsPskConnection> weak() { return weak_from_this(); }

  void begin();
  void lookUp();
  void connectNext();
  void onConnectTimeout();
  void onEvents(short revents);
  void onConnected();
  void startTls();
  void advanceHandshake();
  void onReadable();
  void tryReceive();
  void writeApplication(NetworkBytes bytes, SendCompletion completion);
  void takeTlsOutput();
  void flush();
  void updateInterest();
  void closeSocket();
  void changeState(NetworkConnectionState state, std::optional<NetworkError> error);
  void wait(NetworkError error);
  void fail(NetworkError error);
  void endWith(NetworkConnectionState state, const NetworkError& error);
  void doCancel();
  bool isFinal() const;

  std::shared_ptr<const TlsPskContext> context_;
  std::string peerAddress_;  // set once, before the connection is shared
  std::string host_;
  std::uint16_t port_ = 0;

  // Guards queue_, stateHandler_, beforeStart_ and metadata_: the only fields read off the queue.
  mutable std::mutex lock_;
  std::shared_ptr<NetworkQueue> queue_;
  StateHandler stateHandler_;
  std::vector<std::function<void()>> beforeStart_;
  std::optional<TlsMetadata> metadata_;

  // Everything below is touched on the queue only.
  NetworkConnectionState state_ = NetworkConnectionState::setup;
  UniqueFd socket_;
  short watchedEvents_ = -1;  // -1: not watched
  SSL* ssl_ = nullptr;
  BIO* input_ = nullptr;   // owned by ssl_
  BIO* output_ = nullptr;  // owned by ssl_
  std::vector<std::shared_ptr<addrinfo>> addresses_;
  std::size_t nextAddress_ = 0;
  std::optional<NetworkError> connectError_;
  std::optional<std::uint64_t> connectTimer_;
  bool connecting_ = false;
  bool handshaking_ = false;
  bool socketEnded_ = false;  // the peer closed its side of the TCP connection
  bool peerFinished_ = false;
  std::optional<NetworkError> endError_;  // what work reaching a failed or cancelled one gets
  std::optional<Receive> receive_;
  std::deque<Unsent> unsent_;  // sends made before ready
  NetworkBytes outgoing_;      // TLS records not yet written to the socket
  std::size_t outgoingStart_ = 0;
  std::uint64_t queuedTotal_ = 0;
  std::uint64_t writtenTotal_ = 0;
  std::deque<Marker> markers_;
};

}  // namespace nelva
