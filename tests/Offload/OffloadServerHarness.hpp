#pragma once

// A real offload server on 127.0.0.1 with in-memory store, backend, library and advertiser, the
// events it reports, and phones that connect to it over TLS with their pairing's key, as the
// phone's client does.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>
#include <vector>

#include "NelvaCore/Foundation/TaskPool.hpp"
#include "NelvaCore/Foundation/UUID.hpp"
#include "NelvaCore/Offload/OffloadServer.hpp"
#include "NelvaCore/Offload/OffloadTLS.hpp"
#include "NelvaCore/Platform/Network/TlsPskConnection.hpp"
#include "tests/Offload/OffloadFakes.hpp"
#include "tests/Support/QueueDrain.hpp"

namespace nelva::testing {

using namespace std::chrono_literals;

class EventLog {
 public:
  std::function<void(const OffloadServerEvent&)> sink() {
    return [this](const OffloadServerEvent& event) {
      std::lock_guard guard(lock_);
      events_.push_back(event);
      changed_.notify_all();
    };
  }

  // The first event of that kind that matches, waiting for it.
  template <class Kind>
  std::optional<Kind> waitFor(std::function<bool(const Kind&)> match = {},
                              std::chrono::milliseconds timeout = 20s) {
    std::unique_lock guard(lock_);
    std::optional<Kind> found;
    changed_.wait_for(guard, timeout, [&] {
      for (const auto& event : events_) {
        const auto* kind = std::get_if<Kind>(&event.value);
        if (kind && (!match || match(*kind))) {
          found = *kind;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  // Waits until that many events of the kind were reported; false when the time ran out.
  template <class Kind>
  bool waitForCount(std::size_t count, std::chrono::milliseconds timeout = 20s) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, timeout, [&] { return countLocked<Kind>() >= count; });
  }

  template <class Kind>
  std::vector<Kind> all() const {
    std::lock_guard guard(lock_);
    std::vector<Kind> found;
    for (const auto& event : events_) {
      if (const auto* kind = std::get_if<Kind>(&event.value)) found.push_back(*kind);
    }
    return found;
  }

  std::size_t size() const {
    std::lock_guard guard(lock_);
    return events_.size();
  }

 private:
  template <class Kind>
  std::size_t countLocked() const {
    std::size_t count = 0;
    for (const auto& event : events_) count += std::holds_alternative<Kind>(event.value) ? 1 : 0;
    return count;
  }

  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<OffloadServerEvent> events_;
};

// The phone's side of one connection.
class Phone {
 public:
  // Connects with the pairing's key; throws OffloadChannelError when the channel does not open.
  Phone(std::uint16_t port, const OffloadPairing& pairing)
      : pairing_(pairing),
        channel_(OffloadChannel::make(
            TlsPskConnection::client("127.0.0.1", port, OffloadTLS::clientParameters(pairing)),
            "nelva.offload.client")) {
    channel_->open(10s);
  }
  ~Phone() { channel_->close(); }

  void hello(const std::string& name, std::optional<std::string> purpose = std::nullopt,
             std::int64_t version = OffloadProtocol::version,
             std::optional<std::string> deviceID = std::nullopt) {
    send(OffloadFrame::withJSON(OffloadFrameType::hello,
                                OffloadHello{.protocolVersion = version,
                                             .deviceID = deviceID.value_or(pairing_.deviceID),
                                             .deviceName = name,
                                             .appVersion = "1.0",
                                             .purpose = std::move(purpose)}));
  }

  void send(const OffloadFrame& frame) { channel_->send(frame); }

  // The next frame from the computer; none once the computer closed the connection. Fails the test
  // when nothing came in time.
  std::optional<OffloadFrame> next(double seconds = 20) {
    try {
      return channel_->frames().next(deadlineAfter(seconds));
    } catch (const NelvaError&) {
      ADD_FAILURE() << "nothing arrived from the Mac";
    } catch (const std::exception& error) {
      ADD_FAILURE() << "the connection failed: " << error.what();
    }
    return std::nullopt;
  }

  // The welcome the computer answered a hello with.
  std::optional<OffloadWelcome> welcome() {
    auto frame = next();
    if (!frame || frame->type != OffloadFrameType::welcome) return std::nullopt;
    return frame->decode<OffloadWelcome>();
  }

  // Whether the computer ends the connection (after any frames still on their way) within the time.
  bool endsWithin(double seconds = 20) {
    const Deadline deadline = deadlineAfter(seconds);
    try {
      while (channel_->frames().next(deadline)) {
      }
      return true;
    } catch (const NelvaError&) {
      return false;
    } catch (const std::exception&) {
      return true;
    }
  }

  OffloadChannel& channel() { return *channel_; }

 private:
  OffloadPairing pairing_;
  std::shared_ptr<OffloadChannel> channel_;
};

class OffloadServerHarness : public ::testing::Test {
 protected:
  void TearDown() override {
    if (!server) return;
    server->shutdown();
    std::weak_ptr<OffloadServer> weak = server;
    server.reset();
    // Connections hold the server until their threads end.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!weak.expired() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(weak.expired()) << "a connection of the server did not end";
    EXPECT_TRUE(TaskPool::shared().waitUntilIdle(deadlineAfter(30)));
  }

  std::shared_ptr<OffloadServer> makeServer(
      const std::function<void(OffloadServerOptions&)>& adjust = {}) {
    OffloadServerOptions options{.macID = macID,
                                 .macName = "Studio Mac",
                                 .store = store,
                                 .backend = backend,
                                 .advertise = false,
                                 .events = events.sink(),
                                 .listenAddress = "127.0.0.1",
                                 .advertiser = advertiser,
                                 .clock = [this] { return Date{clockSeconds.load()}; }};
    if (adjust) adjust(options);
    server = OffloadServer::make(std::move(options));
    return server;
  }

  // A stored pairing of this computer (permanent unless it expires at the given time).
  OffloadPairing pairPhone(std::optional<Date> expires = std::nullopt,
                           std::string forMac = std::string()) {
    OffloadPairing pairing{.macID = forMac.empty() ? macID : forMac,
                           .macName = "Studio Mac",
                           .deviceID = makeUUID(),
                           .key = OffloadPairing::randomKey(),
                           .created = Date{clockSeconds.load()},
                           .expires = expires};
    store->update([&](std::vector<OffloadPairing>& pairings) { pairings.push_back(pairing); });
    return pairing;
  }

  Date now() const { return Date{clockSeconds.load()}; }

  const std::string macID = "3F2504E0-4F89-41D3-9A0C-0305E82C3301";
  std::shared_ptr<InMemoryPairingStore> store = std::make_shared<InMemoryPairingStore>();
  std::shared_ptr<WelcomeOnlyBackend> backend =
      std::make_shared<WelcomeOnlyBackend>(std::vector<std::string>{"english", "bangla"}, true);
  std::shared_ptr<RecordingAdvertiser> advertiser = std::make_shared<RecordingAdvertiser>();
  EventLog events;
  std::atomic<double> clockSeconds{800'000'000};
  std::shared_ptr<OffloadServer> server;
};

}  // namespace nelva::testing
