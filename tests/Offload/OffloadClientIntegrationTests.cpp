// The phone's client over TLS on loopback: against the real offload server (welcome, refusals,
// uploads, meeting offers and commits, round trips) and against a scripted computer for the answers
// the real server never gives (a late welcome, silence, pieces out of order, a close mid-wait).

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "NelvaCore/Foundation/Cancellation.hpp"
#include "NelvaCore/Offload/OffloadClient.hpp"
#include "tests/Offload/OffloadServerHarness.hpp"
#include "tests/Offload/ScriptedMac.hpp"

namespace nelva {
namespace {

using namespace std::chrono_literals;
using State = OffloadMeetingState::State;

std::shared_ptr<OffloadClient> clientFor(std::uint16_t port, const OffloadPairing& pairing,
                                         OffloadClientOptions options = {}) {
  return OffloadClient::make(NetworkEndpoint{.host = "127.0.0.1", .port = port}, pairing, options);
}

template <class Call>
std::optional<OffloadClientError> clientErrorOf(Call call) {
  try {
    call();
  } catch (const OffloadClientError& error) {
    return error;
  }
  return std::nullopt;
}

OffloadDictationRecord record() {
  return OffloadDictationRecord{.id = makeUUID(),
                                .created = Date{800'000'000},
                                .language = "english",
                                .rawText = "send the report",
                                .cleanText = "Send the report."};
}

OffloadMeetingOffer offer() {
  return OffloadMeetingOffer{.id = makeUUID(),
                             .title = "Weekly review",
                             .startedAt = Date{800'000'000},
                             .duration = 60,
                             .language = "auto",
                             .tracks = {MeetingTrack::me}};
}

class ClientAgainstServer : public testing::OffloadServerHarness {
 protected:
  std::shared_ptr<testing::InMemoryOffloadLibrary> library =
      std::make_shared<testing::InMemoryOffloadLibrary>();

  std::uint16_t startServer(bool withLibrary = true) {
    makeServer([&](OffloadServerOptions& options) {
      if (withLibrary) options.library = library;
    });
    return server->start();
  }
};

TEST_F(ClientAgainstServer, ConnectTakesTheWelcomeAndMeasuresTheHandshake) {
  const auto pairing = pairPhone();
  auto client = clientFor(startServer(), pairing);
  EXPECT_EQ(client->tlsDescription(), "no TLS");

  const OffloadWelcome welcome = client->connect("Rafi's phone", "1.4", 10s);
  EXPECT_EQ(welcome.macID, macID);
  EXPECT_EQ(welcome.macName, "Studio Mac");
  EXPECT_EQ(welcome.languages, (std::vector<std::string>{"english", "bangla"}));
  EXPECT_EQ(welcome.sync, true);
  EXPECT_EQ(client->welcome(), welcome);
  EXPECT_GT(client->connectMs(), 0);
  EXPECT_TRUE(client->isAlive());
  EXPECT_EQ(client->tlsDescription(), "TLS 1.2, suite 0xccac");
  EXPECT_GT(client->bytesSent(), 5);
  EXPECT_GT(client->bytesReceived(), 5);

  const auto connected = events.waitFor<OffloadServerEvent::Connected>();
  ASSERT_TRUE(connected.has_value());
  EXPECT_EQ(connected->device, "Rafi's phone");
}

TEST_F(ClientAgainstServer, TheMacsRefusalsComeBackWithItsCode) {
  const auto holder = pairPhone();
  const auto removed = pairPhone();
  const auto second = pairPhone();
  const std::uint16_t port = startServer();
  // The listener still knows the removed phone's key, but the store no longer has its pairing.
  OffloadServer::unpair(*store, removed.deviceID);
  testing::Phone holding(port, holder);
  holding.hello("Holding phone");
  ASSERT_TRUE(holding.welcome().has_value());

  struct Case {
    const char* what;
    OffloadPairing pairing;
    OffloadErrorMessage::Code code;
  };
  for (const Case& c :
       {Case{"removed pairing", removed, OffloadErrorMessage::Code::notPaired},
        Case{"another phone holds the Mac", second, OffloadErrorMessage::Code::busy}}) {
    SCOPED_TRACE(c.what);
    auto client = clientFor(port, c.pairing);
    const auto error = clientErrorOf([&] { client->connect("Other phone", "1.4", 10s); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), OffloadClientError::Kind::refused);
    ASSERT_TRUE(error->refusal().has_value());
    EXPECT_EQ(error->refusal()->code, c.code);
    EXPECT_FALSE(client->welcome().has_value());
  }
}

TEST_F(ClientAgainstServer, NothingListeningIsTheChannelsFailure) {
  const auto pairing = pairPhone();
  std::uint16_t port = 0;
  {
    testing::ScriptedMac gone(pairing);
    port = gone.port();
  }
  auto client = clientFor(port, pairing);
  try {
    client->connect("Rafi's phone", "1.4", 10s);
    FAIL() << "connected to a closed port";
  } catch (const OffloadChannelError& error) {
    EXPECT_EQ(error.kind(), OffloadChannelError::Kind::failed) << error.what();
  }
  EXPECT_FALSE(client->isAlive());
}

TEST_F(ClientAgainstServer, UploadsOffersPiecesAndCommitsReachTheLibrary) {
  const auto pairing = pairPhone();
  auto client = clientFor(startServer(), pairing);
  client->connect("Rafi's phone", "1.4", 10s);

  const auto dictation = record();
  client->uploadDictation(dictation);
  ASSERT_EQ(library->saved().size(), 1u);
  EXPECT_EQ(library->saved()[0].record, dictation);
  EXPECT_EQ(library->saved()[0].device, "Rafi's phone");

  const auto meeting = offer();
  const auto answer = client->offerMeeting(meeting);
  EXPECT_EQ(answer.state.state, State::need);
  EXPECT_FALSE(answer.result.has_value());

  OffloadBytes audio(OffloadPiece::size + 10, 7);
  const auto pieces = OffloadPiece::split(audio, meeting.id, OffloadChunkFile{0, MeetingTrack::me});
  for (const auto& piece : pieces) client->sendPiece(piece);
  const OffloadMeetingState committed = client->commitMeeting(meeting.id);
  EXPECT_EQ(committed.id, meeting.id);
  EXPECT_EQ(committed.state, State::processing);
  // The commit was answered after the pieces, which the connection handles in order.
  EXPECT_EQ(library->pieces(), pieces);
  EXPECT_EQ(library->commits(), std::vector<std::string>{meeting.id});
}

TEST_F(ClientAgainstServer, ADoneOfferBringsTheFinishedRecordWholeOrEmpty) {
  const auto pairing = pairPhone();
  auto client = clientFor(startServer(), pairing);
  client->connect("Rafi's phone", "1.4", 10s);

  struct Case {
    const char* what;
    OffloadBytes result;
  };
  OffloadBytes large(OffloadPiece::size * 2 + 3);
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = std::uint8_t(i * 31);
  for (const Case& c : {Case{"three pieces", large}, Case{"one piece", OffloadBytes{1, 2, 3}},
                        Case{"empty", OffloadBytes{}}}) {
    SCOPED_TRACE(c.what);
    const auto meeting = offer();
    library->answerOffer(meeting.id,
                         {OffloadMeetingState{.id = meeting.id, .state = State::done}, c.result});
    const auto answer = client->offerMeeting(meeting);
    EXPECT_EQ(answer.state.state, State::done);
    ASSERT_TRUE(answer.result.has_value());
    EXPECT_EQ(*answer.result, c.result);
  }
  // Nothing of the results was left unread: a round trip still gets its own pong.
  EXPECT_EQ(client->roundTrips(1, 0s).size(), 1u);
}

TEST_F(ClientAgainstServer, AMacWithoutALibraryRefusesUploads) {
  const auto pairing = pairPhone();
  auto client = clientFor(startServer(/*withLibrary=*/false), pairing);
  EXPECT_EQ(client->connect("Rafi's phone", "1.4", 10s).sync, false);
  const auto error = clientErrorOf([&] { client->uploadDictation(record()); });
  ASSERT_TRUE(error.has_value());
  ASSERT_EQ(error->kind(), OffloadClientError::Kind::refused);
  EXPECT_EQ(error->refusal()->code, OffloadErrorMessage::Code::unsupported);
}

TEST_F(ClientAgainstServer, RoundTripsPingOnceEachAndSleepBetween) {
  const auto pairing = pairPhone();
  auto client = clientFor(startServer(), pairing);
  client->connect("Rafi's phone", "1.4", 10s);

  const auto before = client->bytesSent();
  EXPECT_TRUE(client->roundTrips(0, 1s).empty());
  EXPECT_EQ(client->bytesSent(), before);

  const auto started = std::chrono::steady_clock::now();
  const auto times = client->roundTrips(3, 50ms);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(times.size(), 3u);
  for (double ms : times) {
    EXPECT_GT(ms, 0);
    EXPECT_LT(ms, 10'000);
  }
  EXPECT_GE(elapsed, 100ms);  // two sleeps, none after the last ping
  EXPECT_EQ(client->bytesSent(), before + 3 * 5);
}

class ClientAgainstScriptedMac : public ::testing::Test {
 protected:
  OffloadPairing pairing = testing::ScriptedMac::phonePairing();
  testing::ScriptedMac mac{pairing};
  OffloadWelcome welcome{.protocolVersion = 1,
                         .macID = pairing.macID,
                         .macName = "Studio Mac",
                         .languages = {"english"},
                         .warm = true,
                         .sync = true};

  std::shared_ptr<OffloadClient> client(OffloadClientOptions options = {}) {
    return clientFor(mac.port(), pairing, options);
  }

  // Connects the client while the computer takes the hello and answers with the welcome.
  void connect(OffloadClient& phone) {
    auto connecting =
        std::async(std::launch::async, [&] { return phone.connect("Rafi's phone", "1.4", 10s); });
    ASSERT_TRUE(mac.accept());
    const auto hello = mac.awaitFrame(OffloadFrameType::hello);
    ASSERT_TRUE(hello.has_value());
    const auto decoded = hello->decode<OffloadHello>();
    EXPECT_EQ(decoded.deviceID, pairing.deviceID);
    EXPECT_EQ(decoded.protocolVersion, OffloadProtocol::version);
    mac.send(OffloadFrameType::welcome, welcome);
    EXPECT_EQ(connecting.get(), welcome);
  }
};

TEST_F(ClientAgainstScriptedMac, OnlyAWelcomeFirstIsAccepted) {
  struct Case {
    const char* what;
    std::function<void(testing::ScriptedMac&)> answer;
    OffloadClientError error;
  };
  const std::vector<Case> cases{
      {"a partial first",
       [&](testing::ScriptedMac& m) {
         m.send(OffloadFrameType::partial,
                OffloadPartial{.session = makeUUID(), .revision = 1, .text = "hi"});
         m.send(OffloadFrameType::welcome, welcome);
       },
       OffloadClientError::unexpected("partial")},
      {"a close first", [](testing::ScriptedMac& m) { m.close(); },
       OffloadClientError::connectionLost("closed before welcome")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScriptedMac scripted(pairing);
    auto phone = clientFor(scripted.port(), pairing);
    auto connecting = std::async(std::launch::async, [&] {
      return clientErrorOf([&] { phone->connect("Rafi's phone", "1.4", 10s); });
    });
    ASSERT_TRUE(scripted.accept());
    ASSERT_TRUE(scripted.awaitFrame(OffloadFrameType::hello).has_value());
    c.answer(scripted);
    EXPECT_EQ(connecting.get(), c.error);
    EXPECT_FALSE(phone->welcome().has_value());
  }
}

TEST_F(ClientAgainstScriptedMac, ARepliesWaitSkipsOtherFramesAndStopsAtAnError) {
  auto phone = client();
  connect(*phone);
  auto uploading = std::async(std::launch::async, [&] { phone->uploadDictation(record()); });
  ASSERT_TRUE(mac.awaitFrame(OffloadFrameType::record).has_value());
  mac.send(OffloadFrame{OffloadFrameType::pong, {}});
  mac.send(OffloadFrameType::partial,
           OffloadPartial{.session = makeUUID(), .revision = 4, .text = "stray"});
  // Not the awaited acknowledgement's id: the client does not compare it.
  mac.send(OffloadFrameType::recordAck, OffloadRecordAck{.id = makeUUID()});
  uploading.get();

  auto committing = std::async(
      std::launch::async, [&] { return clientErrorOf([&] { phone->commitMeeting(makeUUID()); }); });
  ASSERT_TRUE(mac.awaitFrame(OffloadFrameType::meetingCommit).has_value());
  const OffloadErrorMessage refusal{.code = OffloadErrorMessage::Code::protocolError,
                                    .message = "no such meeting"};
  mac.send(OffloadFrameType::error, refusal);
  EXPECT_EQ(committing.get(), OffloadClientError::refused(refusal));
  EXPECT_TRUE(phone->isAlive());
}

TEST_F(ClientAgainstScriptedMac, ASilentMacEndsTheClientAfterTheReplyTimeOut) {
  auto phone = client({.replyTimeout = 300ms});
  connect(*phone);
  const auto started = std::chrono::steady_clock::now();
  const auto error = clientErrorOf([&] { phone->uploadDictation(record()); });
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
  EXPECT_EQ(error, OffloadClientError::connectionLost("closed"));
  EXPECT_FALSE(phone->isAlive());
  const auto received = mac.awaitFrame(OffloadFrameType::record);
  ASSERT_TRUE(received.has_value());
  // hello and record were sent and are still counted.
  EXPECT_GE(phone->bytesSent(), static_cast<std::int64_t>(5 + received->payload.size() + 5));
  EXPECT_FALSE(mac.next(5).has_value()) << "the client closed its connection";
}

TEST_F(ClientAgainstScriptedMac, ResultPiecesOutOfOrderOrTooLargeAreBadPieces) {
  auto phone = client();
  connect(*phone);
  const auto meeting = offer();
  auto piece = [&](std::int64_t offset, std::int64_t total, OffloadBytes bytes) {
    return OffloadFrame{OffloadFrameType::meetingResult,
                        OffloadPiece{.header = {.id = meeting.id, .offset = offset, .total = total},
                                     .bytes = std::move(bytes)}
                            .encoded()};
  };
  struct Case {
    const char* what;
    std::vector<OffloadFrame> pieces;
  };
  const std::vector<Case> cases{
      {"a gap", {piece(0, 6, {1, 2}), piece(3, 6, {4, 5, 6})}},
      {"a repeat", {piece(0, 6, {1, 2}), piece(0, 6, {1, 2})}},
      {"more than 64 MiB", {piece(0, OffloadClient::maxResultBytes + 1, {1})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto offering = std::async(std::launch::async, [&] {
      try {
        phone->offerMeeting(meeting);
      } catch (const OffloadRecordError& error) {
        return error == OffloadRecordError::badPiece();
      }
      return false;
    });
    ASSERT_TRUE(mac.awaitFrame(OffloadFrameType::meetingOffer).has_value());
    mac.send(OffloadFrameType::meetingState,
             OffloadMeetingState{.id = meeting.id, .state = State::done});
    for (const auto& frame : c.pieces) mac.send(frame);
    EXPECT_TRUE(offering.get());
    EXPECT_TRUE(phone->isAlive());
  }
}

TEST_F(ClientAgainstScriptedMac, AConnectionThatEndsWhileAPongIsAwaitedIsLost) {
  auto phone = client();
  connect(*phone);
  auto pinging = std::async(std::launch::async,
                            [&] { return clientErrorOf([&] { phone->roundTrips(2, 0s); }); });
  ASSERT_TRUE(mac.awaitFrame(OffloadFrameType::ping).has_value());
  mac.close();
  EXPECT_EQ(pinging.get(), OffloadClientError::connectionLost("closed"));
}

TEST_F(ClientAgainstScriptedMac, AStopRequestEndsAWaitForAPong) {
  auto phone = client();
  connect(*phone);
  std::stop_source stop;
  auto pinging = std::async(std::launch::async, [&] {
    try {
      phone->roundTrips(1, 0s, stop.get_token());
    } catch (const CancellationError&) {
      return true;
    }
    return false;
  });
  ASSERT_TRUE(mac.awaitFrame(OffloadFrameType::ping).has_value());
  stop.request_stop();
  EXPECT_TRUE(pinging.get());
}

TEST(OffloadClientMaking, AClientFromThePairingNeedsAStoredHostAndPort) {
  OffloadPairing pairing{
      .macID = makeUUID(), .deviceID = makeUUID(), .key = OffloadPairing::randomKey()};
  struct Case {
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    bool made;
  };
  for (const Case& c : {Case{"192.168.1.20", 52000, true}, Case{std::nullopt, 52000, false},
                        Case{"192.168.1.20", std::nullopt, false}, Case{"", 52000, false},
                        Case{"192.168.1.20", 0, false}}) {
    SCOPED_TRACE(c.host.value_or("(none)") + ":" + (c.port ? std::to_string(*c.port) : "(none)"));
    pairing.host = c.host;
    pairing.port = c.port;
    auto client = OffloadClient::make(pairing);
    ASSERT_EQ(client != nullptr, c.made);
    if (client) {
      EXPECT_EQ(client->endpoint(), (NetworkEndpoint{.host = *c.host, .port = *c.port}));
    }
  }
}

}  // namespace
}  // namespace nelva
