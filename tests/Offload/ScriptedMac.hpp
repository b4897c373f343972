#pragma once

// A computer that plays a script: a real TLS listener on 127.0.0.1 with one phone's key, whose one
// accepted connection the test drives frame by frame. It is for what the real server never does
// (answer out of order, fall silent, close at a chosen moment); the real server has its own
// suites and the client's main paths run against it too.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "NelvaCore/Foundation/Deadline.hpp"
#include "NelvaCore/Foundation/NelvaError.hpp"
#include "NelvaCore/Foundation/UUID.hpp"
#include "NelvaCore/Offload/OffloadChannel.hpp"
#include "NelvaCore/Offload/OffloadPairing.hpp"
#include "NelvaCore/Offload/OffloadTLS.hpp"
#include "NelvaCore/Platform/Network/NetworkQueue.hpp"
#include "NelvaCore/Platform/Network/TlsPskConnection.hpp"
#include "NelvaCore/Platform/Network/TlsPskListener.hpp"

namespace nelva::testing {

class ScriptedMac {
 public:
  // A new phone's pairing with a computer of this name and id.
  static OffloadPairing phonePairing() {
    return OffloadPairing{.macID = "3F2504E0-4F89-41D3-9A0C-0305E82C3301",
                          .macName = "Studio Mac",
                          .deviceID = makeUUID(),
                          .key = OffloadPairing::randomKey(),
                          .created = Date{800'000'000}};
  }

  explicit ScriptedMac(const OffloadPairing& pairing)
      : listener_(TlsPskListener::make(OffloadTLS::serverParameters({pairing}), std::nullopt,
                                       "127.0.0.1")) {
    listener_->setNewConnectionHandler([this](std::shared_ptr<TlsPskConnection> connection) {
      std::lock_guard guard(lock_);
      if (!pending_) pending_ = std::move(connection);
      changed_.notify_all();
    });
    listener_->setStateHandler([this](NetworkListenerState state, const auto&) {
      std::lock_guard guard(lock_);
      state_ = state;
      changed_.notify_all();
    });
    listener_->start(queue_);
  }
  ~ScriptedMac() {
    if (channel_) channel_->close();
    listener_->cancel();
    // Handlers already queued run now, while this object still exists.
    queue_->sync([] {});
  }

  // The bound port once listening; 0 when the listener did not get ready.
  std::uint16_t port() {
    std::unique_lock guard(lock_);
    changed_.wait_for(guard, std::chrono::seconds(20),
                      [&] { return state_ != NetworkListenerState::setup; });
    return listener_->port().value_or(0);
  }

  // Takes the phone's connection and completes its TLS handshake; false when none came in time.
  bool accept() {
    std::shared_ptr<TlsPskConnection> connection;
    {
      std::unique_lock guard(lock_);
      if (!changed_.wait_for(guard, std::chrono::seconds(20), [&] { return pending_ != nullptr; }))
        return false;
      connection = std::move(pending_);
    }
    channel_ = OffloadChannel::make(connection, "nelva.offload.server.conn");
    channel_->open(std::chrono::seconds(10));
    return true;
  }

  // The next frame the phone sent; none when it closed or nothing came within the time.
  std::optional<OffloadFrame> next(double seconds = 20) {
    try {
      return channel_->frames().next(deadlineAfter(seconds));
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }

  // Reads frames until one of that type; none when the phone closed or it took too long.
  std::optional<OffloadFrame> awaitFrame(OffloadFrameType type, double seconds = 20) {
    const Deadline deadline = deadlineAfter(seconds);
    while (auto frame = next(std::chrono::duration<double>(remaining(deadline)).count())) {
      if (frame->type == type) return frame;
    }
    return std::nullopt;
  }

  void send(const OffloadFrame& frame) { channel_->send(frame); }
  template <class Message>
  void send(OffloadFrameType type, const Message& message) {
    send(OffloadFrame::withJSON(type, message));
  }
  void close() { channel_->close(); }
  OffloadChannel& channel() { return *channel_; }

 private:
  std::shared_ptr<NetworkQueue> queue_ = std::make_shared<NetworkQueue>("nelva.offload.server");
  std::shared_ptr<TlsPskListener> listener_;
  std::mutex lock_;
  std::condition_variable changed_;
  NetworkListenerState state_ = NetworkListenerState::setup;
  std::shared_ptr<TlsPskConnection> pending_;
  std::shared_ptr<OffloadChannel> channel_;
};

}  // namespace nelva::testing
