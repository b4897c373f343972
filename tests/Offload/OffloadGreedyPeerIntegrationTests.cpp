// Peers that take more than their share: a paired phone that sends pings and never reads the
// pongs, and clients without a key that hold connections open in their handshake while the
// paired phone tries to get in.

#include <gtest/gtest.h>
#include <malloc.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/Offload/OffloadServerHarness.hpp"
#include "tests/Support/LoopbackSockets.hpp"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer runtimes' own count (GCC installs no header for it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace nelva {
namespace {

using namespace std::chrono_literals;
using testing::Phone;
using Event = OffloadServerEvent;

// The bytes this process has allocated and not freed. The sanitizers keep freed memory aside for
// a while, so resident memory says little under them; their allocator counts what is live.
std::int64_t liveHeapBytes() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return static_cast<std::int64_t>(__sanitizer_get_current_allocated_bytes());
#else
  return static_cast<std::int64_t>(::mallinfo2().uordblks);
#endif
}

class OffloadGreedyPeer : public testing::OffloadServerHarness {};

TEST_F(OffloadGreedyPeer, APhoneThatNeverReadsItsPongsIsEndedBeforeItsPongsFillMemory) {
  const auto pairing = pairPhone();
  makeServer();
  const std::uint16_t port = server->start();
  // A phone whose channel stops reading as soon as anything waits in it: the pongs stay in the
  // socket buffers and then on the computer.
  auto channel = OffloadChannel::make(
      TlsPskConnection::client("127.0.0.1", port, OffloadTLS::clientParameters(pairing)),
      "nelva.offload.client", {.maxBufferedBytes = 1});
  channel->open(10s);
  channel->send(OffloadFrame::withJSON(OffloadFrameType::hello,
                                       OffloadHello{.protocolVersion = OffloadProtocol::version,
                                                    .deviceID = pairing.deviceID,
                                                    .deviceName = "Greedy",
                                                    .appVersion = "1.0"}));
  const auto welcome = channel->frames().next(deadlineAfter(20));
  ASSERT_TRUE(welcome && welcome->type == OffloadFrameType::welcome);

  // Pings in batches of 4,096 frames, each batch written once the last has left: up to 40 MB.
  const OffloadBytes one = OffloadFrame{OffloadFrameType::ping, {}}.encoded();
  NetworkBytes batch;
  for (int i = 0; i < 4096; ++i) batch.insert(batch.end(), one.begin(), one.end());
  const std::int64_t before = liveHeapBytes();
  std::int64_t peak = before;
  std::size_t sent = 0;
  bool ended = false;
  while (sent < 40'000'000 && !ended) {
    auto written = std::make_shared<std::promise<bool>>();
    auto outcome = written->get_future();
    channel->connection()->send(
        batch, [written](const std::optional<NetworkError>& error) { written->set_value(!error); });
    if (outcome.wait_for(20s) != std::future_status::ready || !outcome.get()) break;
    sent += batch.size();
    ended = !events.all<Event::SessionFailed>().empty();
    peak = std::max(peak, liveHeapBytes());
  }
  const auto failed = events.waitFor<Event::SessionFailed>();
  ASSERT_TRUE(failed.has_value()) << sent << " bytes of pings sent";
  EXPECT_EQ(failed->text,
            "connection: the peer does not read: more than 8388608 bytes or 65536 frames wait to "
            "be sent");
  EXPECT_TRUE(events.waitFor<Event::Disconnected>().has_value());
  peak = std::max(peak, liveHeapBytes());
  // Without a bound 10 MB of pings hold hundreds of megabytes of pongs.
  EXPECT_LT(peak - before, 64 << 20)
      << sent << " bytes of pings sent, " << (peak - before) << " bytes more on the heap";
  channel->close();
}

// Keeps `count` idle TCP connections to the port from each of the addresses open until stopped,
// opening a new one whenever the server closes one when `reopen` says so.
class IdleClients {
 public:
  IdleClients(std::uint16_t port, std::vector<std::string> addresses, int count, bool reopen)
      : thread_(
            [this, port, addresses = std::move(addresses), count, reopen](std::stop_token stop) {
              std::vector<UniqueFd> open;
              std::vector<std::string> from;
              for (const auto& address : addresses) {
                for (int i = 0; i < count; ++i) {
                  open.push_back(testing::connectToLoopbackFrom(port, address));
                  from.push_back(address);
                }
              }
              ready_ = true;
              while (!stop.stop_requested()) {
                std::vector<pollfd> watched;
                for (const auto& fd : open) watched.push_back({fd.get(), POLLIN, 0});
                if (::poll(watched.data(), watched.size(), 20) <= 0) continue;
                for (std::size_t i = 0; i < open.size(); ++i) {
                  if (watched[i].fd >= 0 && watched[i].revents == 0) continue;
                  char byte;
                  if (watched[i].fd >= 0 && ::recv(open[i].get(), &byte, 1, MSG_DONTWAIT) > 0) {
                    continue;  // the server spoke (it does not before a TLS hello)
                  }
                  if (!reopen) {
                    open[i] = UniqueFd();
                    continue;
                  }
                  open[i] = testing::connectToLoopbackFrom(port, from[i]);
                }
              }
            }) {
    while (!ready_) std::this_thread::sleep_for(1ms);
  }

 private:
  std::atomic<bool> ready_{false};
  std::jthread thread_;
};

struct CrowdCase {
  const char* name;
  int addresses;  // idle clients' addresses: 127.0.0.2, 127.0.0.3, ...
  int each;       // idle connections from each
  bool reopen;    // whether a connection the server closes is opened again at once
};

class OffloadCrowdedServer : public testing::OffloadServerHarness,
                             public ::testing::WithParamInterface<CrowdCase> {};

TEST_P(OffloadCrowdedServer, IdleClientsWithoutAKeyNeverKeepThePairedPhoneOut) {
  const auto pairing = pairPhone();
  makeServer();
  const std::uint16_t port = server->start();
  std::vector<std::string> addresses;
  for (int i = 0; i < GetParam().addresses; ++i) {
    addresses.push_back("127.0.0." + std::to_string(i + 2));
  }
  IdleClients crowd(port, addresses, GetParam().each, GetParam().reopen);
  // Every slot the crowd can get is taken before the phone comes.
  ASSERT_TRUE(events.waitFor<Event::Refused>(
      [](const Event::Refused& refused) { return refused.text.find("handshake: ") == 0; }, 20s));
  for (int attempt = 0; attempt < 5; ++attempt) {
    SCOPED_TRACE(attempt);
    try {
      Phone phone(port, pairing);
      phone.hello("Paired");
      EXPECT_TRUE(phone.welcome().has_value());
    } catch (const std::exception& error) {
      ADD_FAILURE() << "the phone was kept out: " << error.what();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Crowds, OffloadCrowdedServer,
                         // One client reopening what the server closes, as in the attack; and
                         // more clients than slots, each from an address of its own.
                         ::testing::Values(CrowdCase{"TwentyFromOneAddressReopened", 1, 20, true},
                                           CrowdCase{"OneEachFromSeventeenAddresses", 17, 1,
                                                     false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nelva
