#pragma once

// Test helpers that watch a network connection or listener from the outside: every state it
// reports, every byte it receives (with the receive re-armed as a reader would), and sends that
// can be awaited. Waits take generous bounds and end as soon as their condition holds.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "NelvaCore/Platform/Network/NetworkConnection.hpp"
#include "NelvaCore/Platform/Network/NetworkQueue.hpp"
#include "NelvaCore/Platform/Network/TlsPskListener.hpp"
#include "tests/Support/QueueDrain.hpp"

namespace nelva::testing {

using namespace std::chrono_literals;

template <class State>
class StateLog {
 public:
  // Notifies under the lock: a waiter that wakes may destroy the log at once.
  void add(State state, const std::optional<NetworkError>& error) {
    std::lock_guard guard(lock_);
    states_.push_back(state);
    if (error) errors_.push_back(*error);
    changed_.notify_all();
  }

  // Waits until the state was reported; false when the time ran out.
  bool waitFor(State state, std::chrono::milliseconds timeout = 20s) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, timeout, [&] {
      for (State seen : states_) {
        if (seen == state) return true;
      }
      return false;
    });
  }

  // Waits until any of the two states was reported and returns the first of them seen.
  std::optional<State> waitForEither(State a, State b, std::chrono::milliseconds timeout = 20s) {
    std::unique_lock guard(lock_);
    std::optional<State> found;
    changed_.wait_for(guard, timeout, [&] {
      for (State seen : states_) {
        if (seen == a || seen == b) {
          found = seen;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  std::vector<State> states() const {
    std::lock_guard guard(lock_);
    return states_;
  }
  // The text of every error reported with a state, in order.
  std::string errorText() const {
    std::lock_guard guard(lock_);
    std::string text;
    for (const auto& error : errors_) text += error.description + "\n";
    return text;
  }

 private:
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<State> states_;
  std::vector<NetworkError> errors_;
};

// Drives one connection: records its states, keeps a receive outstanding and collects the bytes.
class ConnectionProbe : public std::enable_shared_from_this<ConnectionProbe> {
 public:
  static std::shared_ptr<ConnectionProbe> attach(std::shared_ptr<NetworkConnection> connection,
                                                 std::shared_ptr<NetworkQueue> queue,
                                                 bool reading = true) {
    auto probe = std::make_shared<ConnectionProbe>();
    probe->connection = std::move(connection);
    probe->queue = std::move(queue);
    std::weak_ptr<ConnectionProbe> weak = probe;
    probe->connection->setStateHandler(
        [weak, reading](NetworkConnectionState state, const std::optional<NetworkError>& error) {
          auto self = weak.lock();
          if (!self) return;
          self->states.add(state, error);
          if (state == NetworkConnectionState::ready && reading) self->read();
        });
    probe->connection->start(probe->queue);
    return probe;
  }

  void read() {
    std::weak_ptr<ConnectionProbe> weak = weak_from_this();
    connection->receive(
        1, 65536,
        [weak](NetworkBytes bytes, bool complete, const std::optional<NetworkError>& error) {
          auto self = weak.lock();
          if (!self) return;
          {
            std::lock_guard guard(self->lock_);
            self->received_.insert(self->received_.end(), bytes.begin(), bytes.end());
            if (complete) self->ended_ = true;
            if (error) {
              self->ended_ = true;
              self->receiveError_ = error;
            }
          }
          self->changed_.notify_all();
          if (!complete && !error) self->read();
        });
  }

  // Sends and waits for the completion; the error it reported, none for success.
  std::optional<NetworkError> sendAndWait(const std::string& text,
                                          std::chrono::milliseconds timeout = 20s) {
    auto outcome = std::make_shared<Outcome>();
    connection->send(NetworkBytes(text.begin(), text.end()),
                     [outcome](const std::optional<NetworkError>& error) {
                       std::lock_guard guard(outcome->lock);
                       outcome->done = true;
                       outcome->error = error;
                       outcome->changed.notify_all();
                     });
    std::unique_lock guard(outcome->lock);
    if (!outcome->changed.wait_for(guard, timeout, [&] { return outcome->done; })) {
      return NetworkError{-1, "the send never completed"};
    }
    return outcome->error;
  }

  // Waits until the received bytes hold the text; the bytes so far either way.
  std::string waitForText(const std::string& text, std::chrono::milliseconds timeout = 20s) {
    std::unique_lock guard(lock_);
    changed_.wait_for(guard, timeout, [&] {
      return std::string(received_.begin(), received_.end()).find(text) != std::string::npos;
    });
    return std::string(received_.begin(), received_.end());
  }

  std::size_t waitForBytes(std::size_t count, std::chrono::milliseconds timeout = 20s) {
    std::unique_lock guard(lock_);
    changed_.wait_for(guard, timeout, [&] { return received_.size() >= count || ended_; });
    return received_.size();
  }

  // Waits until the data ended (the peer finished, or a receive failed).
  bool waitForEnd(std::chrono::milliseconds timeout = 20s) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, timeout, [&] { return ended_; });
  }

  std::optional<NetworkError> receiveError() const {
    std::lock_guard guard(lock_);
    return receiveError_;
  }

  NetworkBytes received() const {
    std::lock_guard guard(lock_);
    return received_;
  }

  std::shared_ptr<NetworkConnection> connection;
  std::shared_ptr<NetworkQueue> queue;
  StateLog<NetworkConnectionState> states;

 private:
  struct Outcome {
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    std::optional<NetworkError> error;
  };

  mutable std::mutex lock_;
  std::condition_variable changed_;
  NetworkBytes received_;
  bool ended_ = false;
  std::optional<NetworkError> receiveError_;
};

// A started listener that hands every accepted connection to a probe of its own.
class ListenerProbe {
 public:
  explicit ListenerProbe(std::shared_ptr<TlsPskListener> made, bool reading = true)
      : listener(std::move(made)), queue(std::make_shared<NetworkQueue>("test.listener")) {
    listener->setStateHandler(
        [this](NetworkListenerState state, const std::optional<NetworkError>& error) {
          states.add(state, error);
        });
    listener->setNewConnectionHandler([this, reading](std::shared_ptr<TlsPskConnection> accepted) {
      auto probe = ConnectionProbe::attach(
          accepted, std::make_shared<NetworkQueue>("test.accepted"), reading);
      std::lock_guard guard(lock_);
      accepted_.push_back(std::move(probe));
      changed_.notify_all();
    });
    listener->start(queue);
  }

  ~ListenerProbe() {
    listener->cancel();
    states.waitFor(NetworkListenerState::cancelled, 5s);
    listener->setNewConnectionHandler({});
    listener->setStateHandler({});
  }

  std::uint16_t port() {
    states.waitFor(NetworkListenerState::ready);
    return listener->port().value_or(0);
  }

  // The n-th accepted connection (from 0), waiting for it to arrive.
  std::shared_ptr<ConnectionProbe> accepted(std::size_t index,
                                            std::chrono::milliseconds timeout = 20s) {
    std::unique_lock guard(lock_);
    changed_.wait_for(guard, timeout, [&] { return accepted_.size() > index; });
    return accepted_.size() > index ? accepted_[index] : nullptr;
  }

  std::shared_ptr<TlsPskListener> listener;
  std::shared_ptr<NetworkQueue> queue;
  StateLog<NetworkListenerState> states;

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::shared_ptr<ConnectionProbe>> accepted_;
};

}  // namespace nelva::testing
