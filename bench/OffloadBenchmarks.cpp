// The LAN offload's connection costs on loopback, each against a baseline measured in the same
// run:
// - handshakes per second of our TLS client against our listener, and against `openssl s_server`
//   with the same key and suite (the ratio says what our listener costs over OpenSSL's own server);
// - the time one 0.1 s audio frame takes from the phone's channel send to the computer's channel
//   stream, against the same bytes written to and read from a plain TCP loopback socket (the
//   difference is what TLS, the channel and its queues add).

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "NelvaCore/Foundation/Deadline.hpp"
#include "NelvaCore/Foundation/FileDescriptor.hpp"
#include "NelvaCore/Offload/OffloadChannel.hpp"
#include "NelvaCore/Offload/OffloadPCM.hpp"
#include "NelvaCore/Offload/OffloadTLS.hpp"
#include "NelvaCore/Platform/Network/NetworkQueue.hpp"
#include "NelvaCore/Platform/Network/TlsPskConnection.hpp"
#include "NelvaCore/Platform/Network/TlsPskListener.hpp"
#include "tests/Support/LoopbackSockets.hpp"
#include "tests/Support/OpensslPeer.hpp"

namespace nelva {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Each call draws a new random key, so both ends of a benchmark must be set up from one returned
// pairing; two calls would give keys that do not match.
OffloadPairing benchPairing() {
  return OffloadPairing{.macID = "MAC",
                        .macName = "Bench Mac",
                        .deviceID = "5D1E2F30-4152-4637-8849-5A6B7C8D9EAF",
                        .key = OffloadPairing::randomKey(),
                        .created = Date::now()};
}

// Waits for a connection's first final state (ready, waiting or failed).
class ReadyGate {
 public:
  // The handler keeps a bare pointer to the gate, so the connection must have let go of it before
  // the gate is destroyed.
  NetworkConnection::StateHandler handler() {
    return [this](NetworkConnectionState state, const std::optional<NetworkError>&) {
      if (state == NetworkConnectionState::ready || state == NetworkConnectionState::waiting ||
          state == NetworkConnectionState::failed) {
        std::lock_guard guard(lock_);
        state_ = state;
        changed_.notify_all();
      }
    };
  }
  bool waitReady() {
    std::unique_lock guard(lock_);
    // After 20 s without a final state state_ is still empty, and an empty optional compares
    // unequal to ready, so a timeout reads as not ready.
    changed_.wait_for(guard, 20s, [&] { return state_.has_value(); });
    return state_ == NetworkConnectionState::ready;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::optional<NetworkConnectionState> state_;
};

// One handshake from a fresh client; its duration, or none when it did not complete.
std::optional<Clock::duration> handshake(std::uint16_t port, const TlsPskParameters& parameters,
                                         const std::shared_ptr<NetworkQueue>& queue) {
  // The clock starts before the client is made, so the figure holds the set-up and the TCP connect
  // as well as the TLS handshake.
  const auto started = Clock::now();
  auto connection = TlsPskConnection::client("127.0.0.1", port, parameters);
  ReadyGate gate;
  connection->setStateHandler(gate.handler());
  connection->start(queue);
  const bool ready = gate.waitReady();
  // Read before the teardown, so the cancel and the wait for the queue are not counted.
  const auto took = Clock::now() - started;
  // The handler goes before the cancel, because the cancel may report a further state and the gate
  // is destroyed before the connection.
  connection->setStateHandler({});
  connection->cancel();
  queue->sync([] {});  // the cancel has run before the connection goes
  if (!ready) return std::nullopt;
  return took;
}

// Our listener, whose accepted connections run their handshakes on one queue and are dropped
// once done.
class BenchListener {
 public:
  explicit BenchListener(const OffloadPairing& pairing)
      : listener_(TlsPskListener::make(OffloadTLS::serverParameters({pairing}), std::nullopt,
                                       "127.0.0.1")) {
    listener_->setNewConnectionHandler([this](std::shared_ptr<TlsPskConnection> connection) {
      // The handler is stored in the connection itself; a shared pointer in it would be a cycle
      // that keeps the connection alive.
      std::weak_ptr<TlsPskConnection> weak = connection;
      connection->setStateHandler([this, weak](NetworkConnectionState state, const auto&) {
        if (state == NetworkConnectionState::ready || state == NetworkConnectionState::failed ||
            state == NetworkConnectionState::cancelled) {
          // This reference outlives the guard below, so if the list held the last other one, the
          // connection is destroyed after lock_ is released.
          if (auto done = weak.lock()) {
            std::lock_guard guard(lock_);
            std::erase(accepted_, done);
          }
        }
      });
      {
        // Listed before it is started: a handshake that ended sooner would find nothing to erase,
        // and the connection would then stay in the list.
        std::lock_guard guard(lock_);
        accepted_.push_back(connection);
      }
      connection->start(connections_);
    });
    struct Ready {
      std::mutex lock;
      std::condition_variable changed;
      bool done = false;
    };
    // Shared with the handler, which stays set after the constructor has returned and its locals
    // are gone.
    auto ready = std::make_shared<Ready>();
    listener_->setStateHandler([ready](NetworkListenerState state, const auto&) {
      std::lock_guard guard(ready->lock);
      // Once true it stays true, so a later state, such as the one a cancel brings, does not undo
      // it.
      ready->done = ready->done || state == NetworkListenerState::ready;
      ready->changed.notify_all();
    });
    listener_->start(queue_);
    std::unique_lock guard(ready->lock);
    ready->changed.wait_for(guard, 20s, [&] { return ready->done; });
  }
  // The handlers use this object's members, so the listener is cancelled and both queues are
  // drained before those members go. The listener's queue comes first, since its handler is what
  // starts work on the connections' queue.
  ~BenchListener() {
    listener_->cancel();
    queue_->sync([] {});
    listener_->setNewConnectionHandler({});
    connections_->sync([] {});
  }
  std::uint16_t port() const { return listener_->port().value_or(0); }

 private:
  std::shared_ptr<NetworkQueue> queue_ = std::make_shared<NetworkQueue>("bench.listener");
  std::shared_ptr<NetworkQueue> connections_ = std::make_shared<NetworkQueue>("bench.accepted");
  std::shared_ptr<TlsPskListener> listener_;
  std::mutex lock_;
  std::vector<std::shared_ptr<TlsPskConnection>> accepted_;
};

// Each iteration makes one handshake with either server, one after the other, so that a change in
// the machine's load falls on both. The benchmark's own time covers the pair and its teardown; the
// counters hold the separate figures.
void BM_HandshakesAgainstOpensslServer(benchmark::State& state) {
  const OffloadPairing pairing = benchPairing();
  const TlsPskParameters client = OffloadTLS::clientParameters(pairing);
  const auto psk = OffloadTLS::psk(pairing.key);
  auto openssl = testing::OpensslPeer::server({"-nocert", "-psk", testing::hexText(psk),
                                               "-psk_identity", pairing.deviceID, "-cipher",
                                               "ECDHE-PSK-CHACHA20-POLY1305", "-tls1_2"});
  if (!openssl) {
    state.SkipWithError("openssl s_server did not start");
    return;
  }
  std::atomic<bool> draining{true};
  // The output of s_server is read all the while, as a child that fills its output pipe blocks on
  // the next write.
  std::thread drain([&] {
    while (draining) openssl->discardOutputFor(50ms);
  });
  BenchListener ours(pairing);
  auto queue = std::make_shared<NetworkQueue>("bench.client");

  Clock::duration oursTotal{}, opensslTotal{};
  std::int64_t count = 0;
  for (auto _ : state) {
    const auto mine = handshake(ours.port(), client, queue);
    const auto theirs = handshake(openssl->port(), client, queue);
    // A pair counts only when both succeeded, so the one count fits both totals.
    if (!mine || !theirs) {
      state.SkipWithError("a handshake did not complete");
      break;
    }
    oursTotal += *mine;
    opensslTotal += *theirs;
    ++count;
  }
  // Reached after a failed handshake too: a std::thread that is still joinable when destroyed ends
  // the program.
  draining = false;
  drain.join();
  if (count == 0) return;
  // For example 200 handshakes that took 0.5 s in total give 400 per second; if OpenSSL's took 0.4
  // s, that is 500 per second and the ratio is 0.8.
  const double oursPerSecond = count / std::chrono::duration<double>(oursTotal).count();
  const double opensslPerSecond = count / std::chrono::duration<double>(opensslTotal).count();
  state.counters["ours_per_s"] = oursPerSecond;
  state.counters["openssl_per_s"] = opensslPerSecond;
  state.counters["ratio"] = oursPerSecond / opensslPerSecond;
}
BENCHMARK(BM_HandshakesAgainstOpensslServer)->Unit(benchmark::kMillisecond)->UseRealTime();

// A connected pair of plain TCP sockets on loopback, Nagle off as in the offload's parameters.
std::pair<UniqueFd, UniqueFd> tcpPair() {
  const auto listening = testing::listenOnLoopback(1);
  // The kernel completes the connect from the listen queue, so one thread can connect first and
  // accept afterwards.
  UniqueFd client = testing::connectToLoopback(listening.port);
  UniqueFd server(::accept4(listening.fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
  const int one = 1;
  ::setsockopt(client.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::setsockopt(server.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return {std::move(client), std::move(server)};
}

void BM_AudioFrameLatencyThroughTheChannel(benchmark::State& state) {
  const OffloadPairing pairing = benchPairing();
  auto queue = std::make_shared<NetworkQueue>("bench.listener");
  auto listener =
      TlsPskListener::make(OffloadTLS::serverParameters({pairing}), std::nullopt, "127.0.0.1");
  std::mutex lock;
  std::condition_variable changed;
  std::shared_ptr<OffloadChannel> mac;
  // Runs on the listener's queue, hence the lock. It only makes the channel and leaves the open,
  // which may take up to 10 s, to another thread.
  listener->setNewConnectionHandler([&](std::shared_ptr<TlsPskConnection> connection) {
    std::lock_guard guard(lock);
    mac = OffloadChannel::make(connection, "nelva.offload.server.conn");
    changed.notify_all();
  });
  listener->start(queue);
  // Waits up to about two seconds for the listener to have a port.
  for (int i = 0; i < 2000 && !listener->port(); ++i) std::this_thread::sleep_for(1ms);
  auto phone =
      OffloadChannel::make(TlsPskConnection::client("127.0.0.1", listener->port().value_or(0),
                                                    OffloadTLS::clientParameters(pairing)),
                           "nelva.offload.client");
  // The computer's end opens on a thread of its own, so that both opens can be under way at once.
  // The pointer is copied and the lock released first, so that the lock is not held during the
  // open.
  std::thread macSide([&] {
    std::unique_lock guard(lock);
    changed.wait_for(guard, 20s, [&] { return mac != nullptr; });
    auto opened = mac;
    guard.unlock();
    if (opened) opened->open(10s);
  });
  phone->open(10s);
  // From here on mac is read without the lock.
  macSide.join();

  const std::vector<float> tone(static_cast<std::size_t>(OffloadProtocol::frameSamples), 0.25f);
  const OffloadFrame frame{OffloadFrameType::audio, OffloadPCM::encode(tone)};
  // The encoded frame, so that the plain socket carries the same number of bytes as the frame
  // handed to the channel.
  const OffloadBytes wire = frame.encoded();
  auto [tcpClient, tcpServer] = tcpPair();
  std::vector<std::uint8_t> buffer(wire.size());

  Clock::duration channelTotal{}, tcpTotal{};
  std::int64_t count = 0;
  for (auto _ : state) {
    auto started = Clock::now();
    phone->send(frame, nullptr);
    const auto received = mac->frames().next(deadlineAfter(10));
    channelTotal += Clock::now() - started;
    if (!received || received->payload.size() != frame.payload.size()) {
      state.SkipWithError("the frame did not arrive");
      break;
    }

    started = Clock::now();
    // The same thread writes and then reads, so the whole frame has to fit in the socket buffers.
    writeAll(tcpClient.get(), wire.data(), wire.size());
    std::size_t got = 0;
    // TCP keeps no message boundaries, so one write may arrive in several reads.
    while (got < wire.size()) {
      const ssize_t n = readSome(tcpServer.get(), buffer.data() + got, buffer.size() - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    tcpTotal += Clock::now() - started;
    ++count;
  }
  phone->close();
  // The connection handler refers to this function's lock, condition and channel pointer, so it is
  // dropped, after the queue has drained, before they go.
  listener->cancel();
  queue->sync([] {});
  listener->setNewConnectionHandler({});
  if (count == 0) return;
  // Mean per frame: 1000 frames in 0.2 s through the channel are 200 us each, and against 20 us
  // over plain TCP the added time is 180 us.
  const double channelUs = std::chrono::duration<double, std::micro>(channelTotal).count() / count;
  const double tcpUs = std::chrono::duration<double, std::micro>(tcpTotal).count() / count;
  state.counters["channel_us"] = channelUs;
  state.counters["raw_tcp_us"] = tcpUs;
  state.counters["added_us"] = channelUs - tcpUs;
}
// Much of the work happens on other threads while this one waits, so wall time, not this thread's
// CPU time, has to set the number of iterations.
BENCHMARK(BM_AudioFrameLatencyThroughTheChannel)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace nelva

BENCHMARK_MAIN();
