/*
 * Runs the offload server on a loopback port and checks how it admits, refuses and drops
 * connections, from the TLS handshake through the hello to the first frames after the welcome. A
 * test usually pairs a phone, starts the server, connects with that pairing's key and sends a
 * hello. It then compares two views of the outcome: the frame or close the phone sees, and the
 * events the server reported. Events are waited for where the test expects one; a check that none
 * came is made after the connection's outcome is known.
 */
#include <gtest/gtest.h>

#include "tests/Offload/OffloadServerHarness.hpp"
#include "tests/Support/LoopbackSockets.hpp"

namespace nelva {
namespace {

using testing::Phone;
using Event = OffloadServerEvent;
using Code = OffloadErrorMessage::Code;

class OffloadHandshake : public testing::OffloadServerHarness {
 protected:
  // The adjust function changes the options before the server starts, which is how a test sets
  // short time limits or a library. Without it the harness's options stand.
  std::uint16_t startServer(const std::function<void(OffloadServerOptions&)>& adjust = {}) {
    makeServer(adjust);
    return server->start();
  }

  // The error frame the computer answered with, and that it closed the connection after it.
  static std::optional<OffloadErrorMessage> refusal(Phone& phone) {
    // An empty result never equals an expected message, so a missing or different frame fails in
    // the caller's comparison. The close is checked with EXPECT because ASSERT cannot be used in a
    // function that returns a value.
    auto frame = phone.next();
    if (!frame || frame->type != OffloadFrameType::error) return std::nullopt;
    EXPECT_TRUE(phone.endsWithin());
    return frame->decode<OffloadErrorMessage>();
  }

  static OffloadFrame ping() { return OffloadFrame{OffloadFrameType::ping, {}}; }
};

TEST_F(OffloadHandshake, AWelcomeCarriesTheMacAndTheBackendsAnswers) {
  const auto pairing = pairPhone();
  const std::uint16_t port = startServer();
  Phone phone(port, pairing);
  phone.hello("Rafi's phone");
  const auto welcome = phone.welcome();
  ASSERT_TRUE(welcome.has_value());
  // The hello passes no second argument and the server has no library, and the welcome then says
  // sync is false.
  EXPECT_EQ(*welcome, (OffloadWelcome{.protocolVersion = 1,
                                      .macID = macID,
                                      .macName = "Studio Mac",
                                      .languages = {"english", "bangla"},
                                      .warm = true,
                                      .sync = false}));
  const auto connected = events.waitFor<Event::Connected>();
  ASSERT_TRUE(connected.has_value());
  EXPECT_EQ(connected->device, "Rafi's phone");
}

TEST_F(OffloadHandshake, AFirstFrameThatIsNoHelloIsRefused) {
  const auto pairing = pairPhone();
  const std::uint16_t port = startServer();
  Phone phone(port, pairing);
  // A ping is a well-formed frame of a known type, so it is refused for coming before the hello
  // and not for its form.
  phone.send(ping());
  EXPECT_TRUE(phone.endsWithin());
  const auto refused = events.waitFor<Event::Refused>();
  ASSERT_TRUE(refused.has_value());
  // Searching with rfind from position 0 matches at the start only, so this tests the prefix and
  // leaves the rest of the text open.
  EXPECT_EQ(refused->text.rfind("hello: ", 0), 0u) << refused->text;
  EXPECT_TRUE(events.all<Event::Connected>().empty());
}

TEST_F(OffloadHandshake, AnotherProtocolVersionIsAnsweredAndClosedWithoutAnEvent) {
  const auto pairing = pairPhone();
  const std::uint16_t port = startServer();
  Phone phone(port, pairing);
  phone.hello("Rafi's phone", std::nullopt, /*version=*/2);
  EXPECT_EQ(refusal(phone),
            (OffloadErrorMessage{.code = Code::unsupportedVersion, .message = "Mac speaks v1"}));
  // refusal() has already seen the connection end, so these lists are read at once, without a
  // wait.
  EXPECT_TRUE(events.all<Event::Refused>().empty());
  EXPECT_TRUE(events.all<Event::Connected>().empty());
}

TEST_F(OffloadHandshake, APairingThatExpiredAfterTheStartPassesTlsButNotTheHello) {
  // The pairing is valid for 60 seconds, and the clock moves 61 only after the start. The server
  // therefore starts with a valid pairing and meets an expired one at the hello; moving the clock
  // earlier would test something else.
  const auto pending = pairPhone(now() + 60);
  const std::uint16_t port = startServer();
  clockSeconds = clockSeconds.load() + 61;
  Phone phone(port, pending);
  phone.hello("Rafi's phone");
  EXPECT_EQ(refusal(phone),
            (OffloadErrorMessage{.code = Code::notPaired, .message = "pair this phone first"}));
  const auto refused = events.waitFor<Event::Refused>();
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->text, "not paired: " + pending.deviceID);
}

TEST_F(OffloadHandshake, AHelloMayNameOnlyThePairingWhoseKeyTheConnectionUsed) {
  const auto mine = pairPhone();
  const auto other = pairPhone();
  const std::uint16_t port = startServer();
  Phone phone(port, mine);
  // The connection uses the key of one pairing and the hello names the device of the other. Both
  // are paired, so looking up the named device alone would let it in; the name has to match the
  // key.
  phone.hello("Impostor", std::nullopt, OffloadProtocol::version, other.deviceID);
  EXPECT_EQ(refusal(phone),
            (OffloadErrorMessage{.code = Code::notPaired, .message = "pair this phone first"}));
  EXPECT_TRUE(events.waitFor<Event::Refused>(
      [&](const auto& r) { return r.text == "not paired: " + other.deviceID; }));
  // Nothing of the other pairing was touched.
  EXPECT_EQ(store->load()[1].deviceName, std::nullopt);
}

TEST_F(OffloadHandshake, OnePhoneHoldsTheMacUntilAllItsConnectionsEnded) {
  const auto a = pairPhone();
  const auto b = pairPhone();
  const std::uint16_t port = startServer();
  // Held by pointer so that the test can end each connection at a chosen moment with reset().
  auto a1 = std::make_unique<Phone>(port, a);
  a1->hello("A");
  ASSERT_TRUE(a1->welcome());
  {
    Phone b1(port, b);
    b1.hello("B");
    EXPECT_EQ(refusal(b1), (OffloadErrorMessage{.code = Code::busy,
                                                .message = "another phone is using this Mac"}));
    EXPECT_TRUE(events.waitFor<Event::Refused>([](const auto& r) { return r.text == "busy: B"; }));
  }
  // A second connection from the phone that already holds the Mac is welcome; the busy answer is
  // for other phones.
  auto a2 = std::make_unique<Phone>(port, a);
  a2->hello("A");
  ASSERT_TRUE(a2->welcome());
  a1.reset();
  // The server learns of the close some time after reset(), so the test waits for it. Trying the
  // other phone sooner would not show whether the remaining connection is what keeps it out.
  ASSERT_TRUE(events.waitForCount<Event::Disconnected>(1));
  {
    Phone b2(port, b);
    b2.hello("B");
    EXPECT_EQ(refusal(b2).value_or(OffloadErrorMessage{}).code, Code::busy);
  }
  a2.reset();
  // The count covers the whole test: one for a1 and one for a2. Only after both have ended may the
  // other phone get in.
  ASSERT_TRUE(events.waitForCount<Event::Disconnected>(2));
  Phone b3(port, b);
  b3.hello("B");
  EXPECT_TRUE(b3.welcome().has_value());
}

TEST_F(OffloadHandshake, ASyncConnectionIsAdmittedWhileAnotherPhoneHoldsTheMac) {
  const auto a = pairPhone();
  const auto b = pairPhone();
  // The test keeps its own shared pointer so that it can look at what the server saved.
  auto library = std::make_shared<testing::InMemoryOffloadLibrary>();
  const std::uint16_t port =
      startServer([&](OffloadServerOptions& options) { options.library = library; });
  Phone holder(port, a);
  holder.hello("A");
  ASSERT_TRUE(holder.welcome());

  Phone sync(port, b);
  // The same hello without "sync" would be answered as busy while the first phone is connected.
  sync.hello("B", "sync");
  const auto welcome = sync.welcome();
  ASSERT_TRUE(welcome.has_value());
  EXPECT_EQ(welcome->sync, true);

  const OffloadDictationRecord record{.id = "0B1C2D3E-4F50-4617-8293-A4B5C6D7E8F9",
                                      .created = now(),
                                      .language = "english",
                                      .rawText = "see you at ten",
                                      .cleanText = "See you at ten."};
  sync.send(OffloadFrame::withJSON(OffloadFrameType::record, record));
  const auto ack = sync.next();
  ASSERT_TRUE(ack.has_value());
  EXPECT_EQ(ack->type, OffloadFrameType::recordAck);
  EXPECT_EQ(ack->decode<OffloadRecordAck>().id, record.id);
  // The library is read right after the acknowledgement, with no wait, so this holds only if the
  // server saves first and acknowledges afterwards. The phone can then take an ack to mean that
  // the record was handed to the library.
  ASSERT_EQ(library->saved().size(), 1u);
  // The device is the name given in the hello, not the pairing's identifier.
  EXPECT_EQ(library->saved()[0].device, "B");
}

TEST_F(OffloadHandshake, UploadsOnAMacWithoutALibraryAreUnsupportedAndTheConnectionGoesOn) {
  const auto pairing = pairPhone();
  const std::uint16_t port = startServer();
  Phone phone(port, pairing);
  phone.hello("Rafi's phone");
  ASSERT_TRUE(phone.welcome());
  // An OffloadRecordAck serves as the commit's payload here, carrying just the meeting's id.
  phone.send(OffloadFrame::withJSON(OffloadFrameType::meetingCommit,
                                    OffloadRecordAck{"6A1F0E2B-5C3D-4E7F-8A9B-0C1D2E3F4A5B"}));
  const auto answer = phone.next();
  ASSERT_TRUE(answer.has_value());
  ASSERT_EQ(answer->type, OffloadFrameType::error);
  EXPECT_EQ(answer->decode<OffloadErrorMessage>(),
            (OffloadErrorMessage{.code = Code::unsupported,
                                 .message = "this Mac does not save recordings"}));
  // An answered ping shows that the error was a reply to one upload and did not close the
  // connection.
  phone.send(ping());
  const auto pong = phone.next();
  ASSERT_TRUE(pong.has_value());
  EXPECT_EQ(pong->type, OffloadFrameType::pong);
  EXPECT_TRUE(pong->payload.empty());
}

TEST_F(OffloadHandshake, AnUndecodableUploadEndsTheConnectionAsFailed) {
  const auto pairing = pairPhone();
  auto library = std::make_shared<testing::InMemoryOffloadLibrary>();
  const std::uint16_t port =
      startServer([&](OffloadServerOptions& options) { options.library = library; });
  Phone phone(port, pairing);
  phone.hello("Rafi's phone");
  ASSERT_TRUE(phone.welcome());
  // The payload is valid JSON but has none of a record's fields, so the failure comes from
  // decoding. Unlike an unsupported upload, this ends the connection.
  phone.send(OffloadFrame{OffloadFrameType::record, OffloadBytes{'{', '}'}});
  EXPECT_TRUE(phone.endsWithin());
  const auto failed = events.waitFor<Event::SessionFailed>();
  ASSERT_TRUE(failed.has_value());
  // No dictation was begun, so the failure names no session and belongs to the connection as a
  // whole.
  EXPECT_EQ(failed->session, std::nullopt);
  EXPECT_EQ(failed->text.rfind("connection: ", 0), 0u) << failed->text;
  const auto disconnected = events.waitFor<Event::Disconnected>();
  ASSERT_TRUE(disconnected.has_value());
  EXPECT_EQ(disconnected->device, "Rafi's phone");
  EXPECT_TRUE(library->saved().empty());
}

TEST_F(OffloadHandshake, AConnectionWithoutAHelloIsClosedAfterTheTimeLimit) {
  const auto pairing = pairPhone();
  const std::uint16_t port =
      startServer([](OffloadServerOptions& options) { options.limits.helloTimeoutSeconds = 0.3; });
  // The TLS handshake succeeds with a valid key, so the hello's time limit is what ends this
  // connection, not the one for opening.
  Phone silent(port, pairing);
  EXPECT_TRUE(silent.endsWithin(20));
  const auto refused = events.waitFor<Event::Refused>();
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->text, "hello: no hello within the time limit");
}

TEST_F(OffloadHandshake, AConnectionThatNeverSpeaksTlsIsRefusedAfterTheOpenTimeOut) {
  const std::uint16_t port =
      startServer([](OffloadServerOptions& options) { options.limits.openTimeoutSeconds = 0.3; });
  // No pairing is needed, as the client never gets as far as a key. The descriptor stays open to
  // the end of the test, so the server has to give up by its own limit and not because the client
  // left.
  const UniqueFd raw = testing::connectToLoopback(port);
  ASSERT_TRUE(raw);
  const auto refused = events.waitFor<Event::Refused>();
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->text, "handshake: the connection was not ready in time");
}

TEST_F(OffloadHandshake, ConnectionsBeyondTheLimitAreClosedBeforeTheirHandshake) {
  const auto a = pairPhone();
  const std::uint16_t port =
      startServer([](OffloadServerOptions& options) { options.limits.maxConnections = 2; });
  // Both connections use one pairing, so the rule of one phone at a time cannot refuse the second,
  // and the limit of two is the only thing under test.
  Phone first(port, a), second(port, a);
  first.hello("A");
  ASSERT_TRUE(first.welcome());
  second.hello("A");
  ASSERT_TRUE(second.welcome());
  // The third client already fails while it is being constructed, before it could send a hello.
  // The outer parentheses keep the comma in the braces from splitting the macro's arguments.
  EXPECT_THROW((Phone{port, a}), OffloadChannelError);
  const auto refused = events.waitFor<Event::Refused>();
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->text, "handshake: too many connections (2)");
  // The running ones are untouched.
  first.send(ping());
  const auto pong = first.next();
  ASSERT_TRUE(pong.has_value());
  EXPECT_EQ(pong->type, OffloadFrameType::pong);
}

}  // namespace
}  // namespace nelva
