/*
 * Runs the TLS-PSK client and listener over loopback, against each other and against the openssl
 * command-line tool, to pin down which handshakes succeed and how failures are reported. Probes
 * attached to each connection log its states and collect received bytes, so a test starts an
 * endpoint, waits for a state, then checks metadata, data or error text. A listener hands out
 * accepted connections by index in order of arrival, and the tests therefore connect their clients
 * one after another. The remaining cases cover connect failures, cancellation, back-pressure,
 * broken peers and parameters refused at construction.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "NelvaCore/Foundation/FileDescriptor.hpp"
#include "NelvaCore/Platform/Network/NetworkQueue.hpp"
#include "NelvaCore/Platform/Network/TlsPskConnection.hpp"
#include "NelvaCore/Platform/Network/TlsPskListener.hpp"
#include "tests/Platform/Network/NetworkProbe.hpp"
#include "tests/Support/LoopbackSockets.hpp"
#include "tests/Support/OpensslPeer.hpp"

namespace nelva {
namespace {

using namespace std::chrono_literals;
using State = NetworkConnectionState;
using testing::ConnectionProbe;
using testing::hexText;
using testing::ListenerProbe;
using testing::OpensslPeer;

// This is openssl's spelling of the suite that the metadata checks expect as 0xCCAC.
constexpr const char* suiteName = "ECDHE-PSK-CHACHA20-POLY1305";

// Builds a repeatable 32-byte secret from the fill value in steps of 7, wrapping at 256. A fill of
// 1 gives 1, 8, 15 up to 218; a fill of 120 ends at 120 + 217 = 337, stored as 81. Different fills
// give different first bytes and so different secrets.
TlsPskKey key(std::string identity, std::uint8_t fill) {
  std::vector<std::uint8_t> secret(32);
  for (std::size_t i = 0; i < secret.size(); ++i) {
    secret[i] = static_cast<std::uint8_t>(fill + i * 7);
  }
  return TlsPskKey{std::move(identity), std::move(secret)};
}

TlsPskParameters parametersWith(std::vector<TlsPskKey> keys) {
  TlsPskParameters parameters{.keys = std::move(keys)};
  // A short connect limit keeps a test that gets no answer from hanging for long.
  parameters.tcp.connectionTimeoutSeconds = 3;
  return parameters;
}

// Whether this machine's openssl knows the suites (a cipher list in its own syntax).
bool opensslOffers(const std::string& suites) {
  OpensslPeer probe({"ciphers", suites});
  const auto status = probe.wait(20s);
  // No status within the time counts as not offered, just like a non-zero exit.
  return status && *status == 0;
}

// Offers exactly one key. The connection is already started when this returns, and its states are
// logged from the first one on because the probe sets its handler before the start.
std::shared_ptr<ConnectionProbe> connectClient(std::uint16_t port, const TlsPskKey& with,
                                               bool reading = true) {
  auto connection = TlsPskConnection::client("127.0.0.1", port, parametersWith({with}));
  return ConnectionProbe::attach(connection, std::make_shared<NetworkQueue>("test.client"),
                                 reading);
}

class TlsPskLoopback : public ::testing::Test {
 protected:
  // The fills 1, 60 and 120 keep the three secrets apart, so a mix-up between identity and secret
  // cannot go unnoticed.
  TlsPskKey alpha = key("phone-alpha", 1);
  TlsPskKey beta = key("phone-beta", 60);
  TlsPskKey gamma = key("phone-gamma", 120);

  // No port is fixed here, so tests ask the probe for it; that call waits until the listener is
  // ready.
  std::unique_ptr<ListenerProbe> listen(bool reading = true) {
    return std::make_unique<ListenerProbe>(
        TlsPskListener::make(parametersWith({alpha, beta, gamma}), std::nullopt, "127.0.0.1"),
        reading);
  }
};

TEST_F(TlsPskLoopback, EachKeyOfTheListenerCompletesAHandshakeUnderItsIdentity) {
  auto server = listen();
  const std::uint16_t port = server->port();
  // The probe answers 0 when the listener has no port to report.
  ASSERT_NE(port, 0);
  const std::vector<TlsPskKey> keys = {alpha, beta, gamma};
  for (std::size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE(keys[i].identity);
    auto client = connectClient(port, keys[i]);
    ASSERT_TRUE(client->states.waitFor(State::ready)) << client->states.errorText();
    // One client connects per round and the accepted list only grows, so round i owns index i.
    auto accepted = server->accepted(i);
    ASSERT_NE(accepted, nullptr);
    ASSERT_TRUE(accepted->states.waitFor(State::ready)) << accepted->states.errorText();

    // 0x0303 is the protocol's code for TLS 1.2. Both ends must report the same identity, which
    // proves that the listener picked the key by the name the client sent.
    const TlsMetadata expected{
        .version = 0x0303, .cipherSuite = 0xCCAC, .pskIdentity = keys[i].identity};
    EXPECT_EQ(client->connection->tlsMetadata(), expected);
    EXPECT_EQ(accepted->connection->tlsMetadata(), expected);

    EXPECT_EQ(client->sendAndWait("from the phone"), std::nullopt);
    EXPECT_EQ(accepted->waitForText("from the phone"), "from the phone");
    EXPECT_EQ(accepted->sendAndWait("from the mac"), std::nullopt);
    EXPECT_EQ(client->waitForText("from the mac"), "from the mac");

    // A closing peer ends the other side's data.
    client->connection->cancel();
    ASSERT_TRUE(client->states.waitFor(State::cancelled));
    EXPECT_TRUE(accepted->waitForEnd());
    // The end must come as a regular end of data, not as a failed receive.
    EXPECT_EQ(accepted->receiveError(), std::nullopt);
  }
}

TEST_F(TlsPskLoopback, UnknownIdentitiesAndWrongKeysFailBothEnds) {
  struct Case {
    std::string name;
    TlsPskKey offered;
  };
  // Each case breaks one thing. The unknown identity is built with fill 1, so its secret equals
  // alpha's and only the name is wrong; the other two use names the listener knows with a secret
  // that belongs to another name.
  const std::vector<Case> cases = {
      {"unknown identity", key("phone-delta", 1)},
      {"wrong key", TlsPskKey{alpha.identity, beta.secret}},
      {"identity of another key", TlsPskKey{gamma.identity, alpha.secret}},
  };
  auto server = listen();
  const std::uint16_t port = server->port();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    auto client = connectClient(port, cases[i].offered);
    // The first of the two states seen is returned, so a connection that became ready and failed
    // afterwards would not pass.
    EXPECT_EQ(client->states.waitForEither(State::ready, State::failed), State::failed);
    // A connection is handed out before its handshake is decided, so refused clients take up an
    // index too.
    auto accepted = server->accepted(i);
    ASSERT_NE(accepted, nullptr);
    EXPECT_EQ(accepted->states.waitForEither(State::ready, State::failed), State::failed);
    EXPECT_EQ(accepted->connection->tlsMetadata(), std::nullopt);
    EXPECT_NE(client->states.errorText().find("TLS: "), std::string::npos)
        << client->states.errorText();
  }
}

TEST_F(TlsPskLoopback, OpensslClientCompletesTheHandshakeWithOurListener) {
  auto server = listen();
  const std::uint16_t port = server->port();
  // With -quiet, s_client would keep running after its input ends; -no_ign_eof undoes that, so
  // that closing the input below ends the connection.
  OpensslPeer client({"s_client", "-connect", "127.0.0.1:" + std::to_string(port), "-psk",
                      hexText(beta.secret), "-psk_identity", beta.identity, "-cipher", suiteName,
                      "-tls1_2", "-quiet", "-no_ign_eof"});
  auto accepted = server->accepted(0);
  ASSERT_NE(accepted, nullptr);
  ASSERT_TRUE(accepted->states.waitFor(State::ready)) << accepted->states.errorText();
  EXPECT_EQ(accepted->connection->tlsMetadata(),
            (TlsMetadata{.version = 0x0303, .cipherSuite = 0xCCAC, .pskIdentity = beta.identity}));
  ASSERT_TRUE(client.write("typed into s_client\n"));
  EXPECT_EQ(accepted->waitForText("typed into s_client\n"), "typed into s_client\n");
  EXPECT_EQ(accepted->sendAndWait("sent by the listener\n"), std::nullopt);
  // The tool's output may hold other text as well, so the line is searched for and not compared.
  EXPECT_NE(client.readUntil("sent by the listener\n", 20s).find("sent by the listener\n"),
            std::string::npos)
      << client.output();
  client.closeInput();
  EXPECT_TRUE(accepted->waitForEnd());
}

TEST_F(TlsPskLoopback, OpensslClientsWithAnotherVersionSuiteOrKeyAreRefused) {
  struct Case {
    std::string name;
    std::vector<std::string> options;
  };
  const std::string psk = hexText(alpha.secret);
  // Apart from the last two cases, the identity and secret are right and only the version or suite
  // differs, so a refusal cannot be blamed on the key. The TLS 1.1 case lowers openssl's security
  // level, because newer versions do not offer that protocol at the default one.
  const std::vector<Case> cases = {
      {"TLS 1.3", {"-psk", psk, "-psk_identity", alpha.identity, "-tls1_3"}},
      {"plain PSK suite",
       {"-psk", psk, "-psk_identity", alpha.identity, "-cipher", "PSK-AES128-CBC-SHA256",
        "-tls1_2"}},
      {"PSK ChaCha20 without ECDHE",
       {"-psk", psk, "-psk_identity", alpha.identity, "-cipher", "PSK-CHACHA20-POLY1305",
        "-tls1_2"}},
      {"DHE-PSK ChaCha20",
       {"-psk", psk, "-psk_identity", alpha.identity, "-cipher", "DHE-PSK-CHACHA20-POLY1305",
        "-tls1_2"}},
      {"ECDHE-PSK AES",
       {"-psk", psk, "-psk_identity", alpha.identity, "-cipher", "ECDHE-PSK-AES128-CBC-SHA256",
        "-tls1_2"}},
      {"TLS 1.1",
       {"-psk", psk, "-psk_identity", alpha.identity, "-cipher", "ALL:@SECLEVEL=0", "-tls1_1"}},
      {"unknown identity",
       {"-psk", psk, "-psk_identity", "phone-omega", "-cipher", suiteName, "-tls1_2"}},
      {"wrong key",
       {"-psk", hexText(gamma.secret), "-psk_identity", alpha.identity, "-cipher", suiteName,
        "-tls1_2"}},
  };
  auto server = listen();
  const std::uint16_t port = server->port();
  std::size_t connected = 0;
  std::string leftOut;
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    // A distribution may build openssl without a suite (Debian's 3.0.19 has no DHE-PSK one):
    // s_client then refuses to start, and there is no client to refuse.
    const auto cipher = std::find(each.options.begin(), each.options.end(), "-cipher");
    // The argument after -cipher is what openssl is asked about. A case without that option, such
    // as TLS 1.3, is run without asking.
    if (cipher != each.options.end() && !opensslOffers(*std::next(cipher))) {
      leftOut += (leftOut.empty() ? "" : ", ") + each.name;
      continue;
    }
    std::vector<std::string> arguments = {"s_client", "-connect",
                                          "127.0.0.1:" + std::to_string(port), "-quiet"};
    arguments.insert(arguments.end(), each.options.begin(), each.options.end());
    OpensslPeer client(arguments);
    // The index counts only cases that really ran. If the fourth case is left out, the fifth one
    // takes index 3, which is the connection the listener accepts next.
    auto accepted = server->accepted(connected++);
    // No connection came: what s_client said is the reason, once it has ended.
    if (!accepted) client.wait(5s);
    ASSERT_NE(accepted, nullptr) << client.output();
    EXPECT_EQ(accepted->states.waitForEither(State::ready, State::failed), State::failed)
        << client.output();
    // Closing the input keeps s_client from waiting for more text, so that the wait below gets an
    // exit status, which must not be zero after a refusal.
    client.closeInput();
    const auto status = client.wait(20s);
    ASSERT_TRUE(status.has_value());
    EXPECT_NE(*status, 0) << client.output();
  }
  if (!leftOut.empty()) {
    // The property goes into the test report, so a run with fewer cases can be told from a full
    // one.
    RecordProperty("left_out", leftOut);
    std::printf("openssl here cannot offer what these cases need: %s\n", leftOut.c_str());
  }
  // With eight cases at least four must have run; otherwise the test would pass while checking
  // next to nothing.
  EXPECT_GE(connected, cases.size() / 2) << "too few cases could run: " << leftOut;
}

TEST_F(TlsPskLoopback, OurClientCompletesTheHandshakeWithOpensslServer) {
  // The server takes one connection and has no certificate, so the pre-shared key is the only way
  // to authenticate.
  auto server =
      OpensslPeer::server({"-naccept", "1", "-nocert", "-psk", hexText(gamma.secret),
                           "-psk_identity", gamma.identity, "-cipher", suiteName, "-tls1_2"});
  ASSERT_NE(server, nullptr);
  auto client = connectClient(server->port(), gamma);
  ASSERT_TRUE(client->states.waitFor(State::ready)) << client->states.errorText();
  EXPECT_EQ(client->connection->tlsMetadata(),
            (TlsMetadata{.version = 0x0303, .cipherSuite = 0xCCAC, .pskIdentity = gamma.identity}));
  EXPECT_EQ(client->sendAndWait("hello s_server\n"), std::nullopt);
  EXPECT_NE(server->readUntil("hello s_server\n", 20s).find("hello s_server\n"), std::string::npos)
      << server->output();
  ASSERT_TRUE(server->write("hello client\n"));
  EXPECT_EQ(client->waitForText("hello client\n"), "hello client\n");
}

TEST_F(TlsPskLoopback, OurClientRefusesOpensslServersWithAnotherVersionSuiteOrKey) {
  struct Case {
    std::string name;
    std::vector<std::string> options;
  };
  const std::string psk = hexText(alpha.secret);
  const std::vector<Case> cases = {
      {"TLS 1.3 only", {"-psk", psk, "-psk_identity", alpha.identity, "-tls1_3"}},
      {"plain PSK suite",
       {"-psk", psk, "-psk_identity", alpha.identity, "-cipher", "PSK-AES128-CBC-SHA256",
        "-tls1_2"}},
      {"ECDHE-PSK AES",
       {"-psk", psk, "-psk_identity", alpha.identity, "-cipher", "ECDHE-PSK-AES128-CBC-SHA256",
        "-tls1_2"}},
      {"another key",
       {"-psk", hexText(beta.secret), "-psk_identity", alpha.identity, "-cipher", suiteName,
        "-tls1_2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> options = {"-naccept", "1", "-nocert"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    // Each case needs a server of its own, since -naccept 1 makes it stop after a single
    // connection.
    auto server = OpensslPeer::server(options);
    ASSERT_NE(server, nullptr);
    auto client = connectClient(server->port(), alpha);
    // The client must give up for good. If it went to waiting instead, neither state would appear
    // and the result would be empty after the time-out.
    EXPECT_EQ(client->states.waitForEither(State::ready, State::failed), State::failed)
        << server->output();
    EXPECT_EQ(client->connection->tlsMetadata(), std::nullopt);
  }
}

TEST_F(TlsPskLoopback, ARefusedPortMakesTheConnectionWait) {
  auto client = connectClient(testing::unusedLoopbackPort(), alpha);
  ASSERT_TRUE(client->states.waitFor(State::waiting));
  // The log adds a line break after each error, so an exact match also proves that only one error
  // was reported.
  EXPECT_EQ(client->states.errorText(), NetworkError::posix(ECONNREFUSED).description + "\n");
  // A refused connect is not final: the client stops at waiting and reports no failed state.
  EXPECT_EQ(client->states.states(), (std::vector<State>{State::preparing, State::waiting}));
  // Sends made meanwhile end with the cancel.
  client->connection->cancel();
  // The completion must run even though the connection is cancelled. If it did not, the probe
  // would return its own error with code -1 once its time ran out.
  EXPECT_EQ(client->sendAndWait("never"), NetworkError::posix(ECANCELED));
}

TEST_F(TlsPskLoopback, APeerThatNeverAnswersTheConnectMakesTheConnectionWaitAfterItsTimeOut) {
  // A listening socket whose accept queue is full: the kernel drops further connection requests,
  // so a connect gets no answer at all.
  const auto full = testing::listenOnLoopback(0);
  ASSERT_NE(full.port, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(full.port);
  std::vector<UniqueFd> fillers;
  // These sockets take up the places in the accept queue. They are non-blocking, so connect
  // returns at once even when unanswered, and the vector keeps them open for the rest of the test.
  for (int i = 0; i < 3; ++i) {
    fillers.emplace_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    ::connect(fillers.back().get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  }

  TlsPskParameters parameters = parametersWith({alpha});
  // Half a second replaces the usual 3 so that the test ends quickly.
  parameters.tcp.connectionTimeoutSeconds = 0.5;
  auto client =
      ConnectionProbe::attach(TlsPskConnection::client("127.0.0.1", full.port, parameters),
                              std::make_shared<NetworkQueue>("test.client"));
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(client->states.waitFor(State::waiting, 10s));
  // The clock is read after the connection was started, so the measured time can fall slightly
  // short of the 500 ms; hence the bound of 450.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 450ms);
  EXPECT_EQ(client->states.errorText(), NetworkError::posix(ETIMEDOUT).description + "\n");
}

TEST_F(TlsPskLoopback, APortInUseFailsTheSecondListener) {
  auto first = listen();
  const std::uint16_t port = first->port();
  // Asks for the port the first listener already holds; first stays alive to the end of the test,
  // so the port remains taken.
  ListenerProbe second(TlsPskListener::make(parametersWith({alpha}), port, "127.0.0.1"));
  EXPECT_EQ(second.states.waitForEither(NetworkListenerState::ready, NetworkListenerState::failed),
            NetworkListenerState::failed);
  EXPECT_EQ(second.states.errorText(), NetworkError::posix(EADDRINUSE).description + "\n");
}

TEST_F(TlsPskLoopback, ACancelBeforeStartEndsTheListenerCancelled) {
  auto listener = TlsPskListener::make(parametersWith({alpha}), std::nullopt, "127.0.0.1");
  listener->cancel();
  // A bare state log is used here because a listener probe starts its listener in its constructor,
  // which leaves no room for an earlier cancel.
  testing::StateLog<NetworkListenerState> states;
  listener->setStateHandler(
      [&](NetworkListenerState state, const auto& error) { states.add(state, error); });
  auto queue = std::make_shared<NetworkQueue>("test.listener");
  listener->start(queue);
  ASSERT_TRUE(states.waitFor(NetworkListenerState::cancelled));
  // Cancelled must be the only state: the listener may not pass through ready first.
  EXPECT_EQ(states.states(), std::vector<NetworkListenerState>{NetworkListenerState::cancelled});
  EXPECT_EQ(listener->port(), std::nullopt);
  // The handler refers to the local log, which is destroyed before the listener, so it is removed
  // first.
  listener->setStateHandler({});
}

TEST_F(TlsPskLoopback, MegabytesSentWhileThePeerDoesNotReadArriveWholeAndInOrder) {
  // The accepted side issues no receive until read() is called on its probe.
  auto server = listen(/*reading=*/false);
  auto client = connectClient(server->port(), beta);
  ASSERT_TRUE(client->states.waitFor(State::ready));
  auto accepted = server->accepted(0);
  ASSERT_NE(accepted, nullptr);
  ASSERT_TRUE(accepted->states.waitFor(State::ready));

  std::string payload(4 * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < payload.size(); ++i) {
    // The low byte of i * 131 repeats every 256 bytes, so i / 65536 is added to tell 64 KiB blocks
    // apart: byte 0 is 0, byte 65536 is 1. Lost or swapped blocks then change the content, not
    // just the length.
    payload[i] = static_cast<char>((i * 131 + i / 65536) & 0xFF);
  }
  // The socket buffers fill long before 4 MiB: the send waits for the reader.
  std::optional<NetworkError> outcome{NetworkError{-1, "pending"}};
  std::mutex lock;
  std::condition_variable changed;
  bool done = false;
  client->connection->send(NetworkBytes(payload.begin(), payload.end()),
                           [&](const std::optional<NetworkError>& error) {
                             std::lock_guard guard(lock);
                             outcome = error;
                             done = true;
                             changed.notify_all();
                           });
  {
    std::unique_lock guard(lock);
    // The send must still be pending after 300 ms, which shows that it completes with the peer's
    // progress and not merely on being queued.
    EXPECT_FALSE(changed.wait_for(guard, 300ms, [&] { return done; }));
  }
  // One call is enough, since the probe arms the next receive after each one that neither ends nor
  // fails.
  accepted->read();
  // The wait also stops when the data ends early, so a truncated transfer shows up as a smaller
  // count.
  EXPECT_EQ(accepted->waitForBytes(payload.size(), 60s), payload.size());
  {
    std::unique_lock guard(lock);
    ASSERT_TRUE(changed.wait_for(guard, 20s, [&] { return done; }));
  }
  EXPECT_EQ(outcome, std::nullopt);
  const NetworkBytes received = accepted->received();
  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of data.
  EXPECT_TRUE(std::string(received.begin(), received.end()) == payload);
}

TEST_F(TlsPskLoopback, WritingToAPeerThatWentAwayFailsWithoutSignal) {
  // The default disposition ends the process on SIGPIPE; the connection must never raise it.
  struct sigaction original {};
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  sigemptyset(&defaults.sa_mask);
  ::sigaction(SIGPIPE, &defaults, &original);

  auto server = listen();
  auto client = connectClient(server->port(), alpha);
  ASSERT_TRUE(client->states.waitFor(State::ready));
  auto accepted = server->accepted(0);
  ASSERT_NE(accepted, nullptr);
  ASSERT_TRUE(accepted->states.waitFor(State::ready));
  accepted->connection->cancel();
  // The peer's close has arrived once the data ended, so the writes below go to a side that is
  // gone.
  ASSERT_TRUE(client->waitForEnd());

  std::optional<NetworkError> failure;
  const std::string block(65536, 'x');
  // One send is not enough: the kernel can accept data after the peer's close, and only the reset
  // that comes back makes later writes fail. The loop stops at the first error, or after 200
  // blocks of 64 KiB, which is 12.5 MiB.
  for (int i = 0; i < 200 && !failure; ++i) failure = client->sendAndWait(block);
  ::sigaction(SIGPIPE, &original, nullptr);
  ASSERT_TRUE(failure.has_value());
  // Which code appears depends on when the reset is noticed and on whether the connection has
  // already ended by the time of the send.
  EXPECT_TRUE(failure->posixCode == EPIPE || failure->posixCode == ECONNRESET ||
              failure->posixCode == ECANCELED)
      << failure->description;
}

TEST(TlsPskParameters, ParametersThatMakeNoTlsContextAreRefused) {
  struct Case {
    std::string name;
    TlsPskParameters parameters;
  };
  const TlsPskKey good = key("phone", 3);
  // Each case spoils one property of an otherwise usable set. The identity with a NUL passes its
  // length of 3, since the string would otherwise stop at the NUL and become a valid "a".
  const std::vector<Case> cases = {
      {"no key", TlsPskParameters{}},
      {"empty identity", TlsPskParameters{.keys = {TlsPskKey{"", good.secret}}}},
      {"identity with NUL",
       TlsPskParameters{.keys = {TlsPskKey{std::string("a\0b", 3), good.secret}}}},
      {"identity of 257 bytes",
       TlsPskParameters{.keys = {TlsPskKey{std::string(257, 'i'), good.secret}}}},
      {"empty secret", TlsPskParameters{.keys = {TlsPskKey{"phone", {}}}}},
      {"unknown suite", TlsPskParameters{.keys = {good}, .cipherSuite = 0xFFEE}},
      {"TLS 1.3", TlsPskParameters{.keys = {good}, .maximumVersion = 0x0304}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The refusal comes from the factory itself, so nothing is started and port 1 is not
    // contacted.
    EXPECT_THROW(TlsPskConnection::client("127.0.0.1", 1, c.parameters), std::invalid_argument);
    EXPECT_THROW(TlsPskListener::make(c.parameters, std::nullopt), std::invalid_argument);
  }
  // The other side of the length limit: 256 bytes are still accepted, while 257 are refused above.
  EXPECT_NO_THROW(TlsPskListener::make(
      TlsPskParameters{.keys = {TlsPskKey{std::string(256, 'i'), good.secret}}}, std::nullopt));
}

}  // namespace
}  // namespace nelva
