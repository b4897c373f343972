#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "NelvaCore/Offload/OffloadChannel.hpp"
#include "NelvaCore/Offload/OffloadTLS.hpp"
#include "NelvaCore/Platform/Network/NetworkQueue.hpp"
#include "NelvaCore/Platform/Network/TlsPskConnection.hpp"
#include "NelvaCore/Platform/Network/TlsPskListener.hpp"
#include "tests/Support/LoopbackSockets.hpp"
#include "tests/Support/QueueDrain.hpp"

namespace nelva {
namespace {

using namespace std::chrono_literals;

OffloadPairing pairing() {
  return OffloadPairing{.macID = "MAC",
                        .macName = "Studio Mac",
                        .deviceID = "9B2D7C1E-3A4F-4B5C-8D6E-7F8091A2B3C4",
                        .key = OffloadPairing::randomKey(),
                        .created = Date::now()};
}

// The computer's side: a listener whose accepted connections become channels.
class ChannelListener {
 public:
  explicit ChannelListener(const OffloadPairing& pairing)
      : listener_(TlsPskListener::make(OffloadTLS::serverParameters({pairing}), std::nullopt,
                                       "127.0.0.1")) {
    listener_->setNewConnectionHandler([this](std::shared_ptr<TlsPskConnection> connection) {
      std::lock_guard guard(lock_);
      channels_.push_back(OffloadChannel::make(connection, "nelva.offload.server.conn"));
      changed_.notify_all();
    });
    listener_->setStateHandler([this](NetworkListenerState, const std::optional<NetworkError>&) {
      std::lock_guard guard(lock_);
      changed_.notify_all();
    });
    listener_->start(queue_);
  }
  ~ChannelListener() {
    listener_->setNewConnectionHandler({});
    listener_->setStateHandler({});
    listener_->cancel();
  }

  std::uint16_t port() {
    std::unique_lock guard(lock_);
    changed_.wait_for(guard, 20s, [&] { return listener_->port().has_value(); });
    return listener_->port().value_or(0);
  }

  std::shared_ptr<OffloadChannel> accepted() {
    std::unique_lock guard(lock_);
    changed_.wait_for(guard, 20s, [&] { return !channels_.empty(); });
    return channels_.empty() ? nullptr : channels_.front();
  }

 private:
  std::shared_ptr<NetworkQueue> queue_ = std::make_shared<NetworkQueue>("test.listener");
  std::shared_ptr<TlsPskListener> listener_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::shared_ptr<OffloadChannel>> channels_;
};

std::shared_ptr<OffloadChannel> clientChannel(std::uint16_t port, const OffloadPairing& pairing) {
  return OffloadChannel::make(
      TlsPskConnection::client("127.0.0.1", port, OffloadTLS::clientParameters(pairing)),
      "nelva.offload.client");
}

TEST(OffloadChannelOverTls, FramesOfEverySizeUpToTheLimitCrossBothWays) {
  const auto paired = pairing();
  ChannelListener mac(paired);
  auto phone = clientChannel(mac.port(), paired);
  // Each end's handshake needs the other's: the computer's side opens on a thread of its own.
  std::shared_ptr<OffloadChannel> server;
  std::jthread macSide([&] {
    server = mac.accepted();
    if (server) server->open(10s);
  });
  phone->open(10s);
  macSide.join();
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(OffloadTLS::describe(*phone->connection()), "TLS 1.2, suite 0xccac");
  EXPECT_EQ(phone->connection()->tlsMetadata()->pskIdentity, paired.deviceID);

  std::vector<OffloadFrame> frames;
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{3200}, std::size_t{65531},
                           std::size_t{300'000}, std::size_t{OffloadProtocol::maxPayload}}) {
    OffloadBytes payload(size);
    for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<std::uint8_t>(i * 7 + size);
    frames.push_back(OffloadFrame{OffloadFrameType::meetingPiece, std::move(payload)});
  }
  for (const auto& frame : frames) phone->send(frame, nullptr);
  for (const auto& frame : frames) {
    const auto received = server->frames().next(deadlineAfter(30));
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(*received, frame);
    server->send(*received);
  }
  for (const auto& frame : frames) EXPECT_EQ(phone->frames().next(deadlineAfter(30)), frame);

  std::int64_t total = 0;
  for (const auto& frame : frames) total += 5 + static_cast<std::int64_t>(frame.payload.size());
  EXPECT_EQ(phone->bytesSent(), total);
  EXPECT_EQ(phone->bytesReceived(), total);
  EXPECT_EQ(server->pendingBytes(), 0);

  // Closing one end ends the other's frames normally.
  phone->close();
  EXPECT_EQ(server->frames().next(deadlineAfter(20)), std::nullopt);
  EXPECT_TRUE(server->isFinished());
}

TEST(OffloadChannelOverTls, ARefusedPortFailsTheOpenAtOnceWithWaiting) {
  auto channel = clientChannel(testing::unusedLoopbackPort(), pairing());
  const auto started = std::chrono::steady_clock::now();
  try {
    channel->open(20s);
    ADD_FAILURE() << "opened against a closed port";
  } catch (const OffloadChannelError& error) {
    EXPECT_EQ(error, OffloadChannelError::failed("waiting: " +
                                                 NetworkError::posix(ECONNREFUSED).description));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_TRUE(channel->isFinished());
}

TEST(OffloadChannelOverTls, APeerThatNeverAnswersTheHandshakeTimesTheOpenOut) {
  // Accepted by the kernel's backlog; never a word of TLS.
  const auto silent = testing::listenOnLoopback(8);
  auto channel = clientChannel(silent.port, pairing());
  try {
    channel->open(300ms);
    ADD_FAILURE() << "a silent peer completed the handshake";
  } catch (const OffloadChannelError& error) {
    EXPECT_EQ(error, OffloadChannelError::timedOut());
  }
  EXPECT_TRUE(channel->isFinished());
  EXPECT_EQ(channel->frames().next(deadlineAfter(10)), std::nullopt);
}

TEST(OffloadChannelOverTls, AWrongKeyFailsTheOpenOfBothEnds) {
  const auto paired = pairing();
  ChannelListener mac(paired);
  OffloadPairing forged = paired;
  forged.key = OffloadPairing::randomKey();
  auto phone = clientChannel(mac.port(), forged);
  std::optional<OffloadChannelError> macError;
  std::jthread macSide([&] {
    auto server = mac.accepted();
    if (!server) return;
    try {
      server->open(10s);
    } catch (const OffloadChannelError& error) {
      macError = error;
    }
  });
  EXPECT_THROW(phone->open(10s), OffloadChannelError);
  macSide.join();
  ASSERT_TRUE(macError.has_value()) << "a forged key passed";
  EXPECT_EQ(macError->kind(), OffloadChannelError::Kind::failed);
  EXPECT_EQ(macError->text().rfind("TLS: ", 0), 0u) << macError->text();
}

}  // namespace
}  // namespace nelva
