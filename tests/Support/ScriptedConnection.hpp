#pragma once

// A network connection driven by the test instead of a socket: the test reports its states,
// delivers received bytes (with the end-of-data flag or an error), and reads back what was sent.
// Sends complete at once unless the test holds them or makes them fail. Everything the connection
// does for its user runs on the queue given to start, as with a real connection.
//
//   auto connection = std::make_shared<ScriptedConnection>();
//   auto channel = OffloadChannel::make(connection, "test.channel");
//   connection->readyOnStart = true;                  // preparing, then ready
//   channel->open(5s);
//   connection->deliver(frameBytes);

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "NelvaCore/Platform/Network/NetworkConnection.hpp"

namespace nelva::testing {

class ScriptedConnection : public NetworkConnection,
                           public std::enable_shared_from_this<ScriptedConnection> {
 public:
  // Set before start: report preparing and ready as soon as the connection starts.
  bool readyOnStart = false;

  NetworkConnectionState state() const override;
  void setStateHandler(StateHandler handler) override;
  void start(std::shared_ptr<NetworkQueue> queue) override;
  void receive(std::size_t minimum, std::size_t maximum, ReceiveCompletion completion) override;
  void send(NetworkBytes bytes, SendCompletion completion) override;
  void cancel() override;
  std::optional<TlsMetadata> tlsMetadata() const override;

  // The test's side. Each takes effect on the queue, in call order.
  void report(NetworkConnectionState state, std::optional<NetworkError> error = std::nullopt);
  void deliver(NetworkBytes bytes, bool isComplete = false,
               std::optional<NetworkError> error = std::nullopt);
  void setMetadata(std::optional<TlsMetadata> metadata);
  // Held sends wait until released, with the given outcome for each.
  void holdSends(bool hold);
  void releaseHeldSends(std::optional<NetworkError> outcome = std::nullopt);
  // Every later send fails with this error (none: they succeed again).
  void failSends(std::optional<NetworkError> error);

  bool wasStarted() const;
  int cancelCount() const;
  // How many receives the user has asked for so far.
  int receiveRequests() const;
  // Every byte handed to send, in order, and the messages one by one.
  NetworkBytes sentBytes() const;
  std::vector<NetworkBytes> sentMessages() const;

  // Waits (generously bounded) until the predicate over this connection holds.
  bool waitUntil(const std::function<bool(const ScriptedConnection&)>& done,
                 std::chrono::milliseconds bound = std::chrono::seconds(20)) const;

 private:
  struct Delivery {
    NetworkBytes bytes;
    bool isComplete = false;
    std::optional<NetworkError> error;
  };

  void onQueue(std::function<void()> work);
  void pump();  // on the queue
  void changed() const;

  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  mutable std::uint64_t generation_ = 0;
  std::shared_ptr<NetworkQueue> queue_;
  std::vector<std::function<void()>> beforeStart_;
  StateHandler handler_;
  NetworkConnectionState state_ = NetworkConnectionState::setup;
  std::optional<TlsMetadata> metadata_;
  std::deque<Delivery> deliveries_;
  std::optional<ReceiveCompletion> receive_;
  std::size_t receiveMaximum_ = 0;
  int receiveRequests_ = 0;
  bool holding_ = false;
  std::vector<SendCompletion> held_;
  std::optional<NetworkError> sendFailure_;
  std::vector<NetworkBytes> sent_;
  bool started_ = false;
  int cancels_ = 0;
};

}  // namespace nelva::testing
