// The session loop end to end: phones over real TLS on loopback, the server with a scripted
// backend (the pipeline backend has its own suite) and an in-memory library.

#include <gtest/gtest.h>

#include "NelvaCore/Offload/OffloadPCM.hpp"
#include "tests/Offload/OffloadServerHarness.hpp"
#include "tests/Offload/OffloadSessionFakes.hpp"
#include "tests/Support/StreamRecorder.hpp"

namespace nelva {
namespace {

using testing::Phone;
using Event = OffloadServerEvent;
using Code = OffloadErrorMessage::Code;
using namespace std::chrono_literals;

// A start the server accepts as it stands. The refusal cases change one field of it, so each of
// them tests that field alone.
OffloadStart startMessage(const std::string& session, const std::string& language = "english") {
  return OffloadStart{.session = session,
                      .mode = OffloadMode::dictation,
                      .language = language,
                      .sampleRate = 16000,
                      .codec = "pcm16le"};
}

// Takes the whole message so that a test can send a start with a changed language, rate, codec or
// mode.
OffloadFrame start(const OffloadStart& message) {
  return OffloadFrame::withJSON(OffloadFrameType::start, message);
}
OffloadFrame start(const std::string& session) { return start(startMessage(session)); }
// The samples all hold the same value, because the tests look only at how many arrive: audio(1600)
// must add 1600 to the backend's count.
OffloadFrame audio(std::size_t samples) {
  return OffloadFrame{OffloadFrameType::audio,
                      OffloadPCM::encode(std::vector<float>(samples, 0.25f))};
}
// The sample count in the stop is fixed at 0, while the finals below must report the audio
// received, such as 3201. A server that echoed this field would fail those tests.
OffloadFrame stop(const std::string& session) {
  return OffloadFrame::withJSON(OffloadFrameType::stop,
                                OffloadStop{.session = session, .samples = 0});
}
OffloadFrame cancel(const std::string& session) {
  return OffloadFrame::withJSON(OffloadFrameType::cancel, OffloadCancel{session});
}

// Runs a real server with a scripted backend and, on request, an in-memory library. Both are
// shared pointers held by the fixture and handed to the server, so a test can steer them and read
// their counts while connection threads use them. Frames of one connection are served in order,
// and the tests build on that: settle marks the point up to which everything sent has been
// handled.
class OffloadSession : public testing::OffloadServerHarness {
 protected:
  // Returns the port for the phones. The lambda reads the members scripted and library when the
  // server is made, so a test that replaces either must do so before this call.
  std::uint16_t startServer(bool withLibrary) {
    makeServer([&](OffloadServerOptions& options) {
      options.backend = scripted;
      if (withLibrary) options.library = library;
    });
    return server->start();
  }

  // Shuts the server down and waits until its last connection has ended.
  void retireServer() {
    server->shutdown();
    // The weak pointer is taken before the reset below, so it can tell when the last other owner
    // has let the server go.
    std::weak_ptr<OffloadServer> weak = server;
    server.reset();
    // Polls up to the deadline, so a server that is never released fails the assertion below
    // instead of hanging the suite.
    const Deadline deadline = testing::testDeadline();
    while (!weak.expired() && !hasPassed(deadline)) std::this_thread::sleep_for(1ms);
    // A fatal assertion leaves only this function. The calling test goes on, though it is marked
    // as failed.
    ASSERT_TRUE(weak.expired());
    // The last connection thread is joined on the shared pool.
    ASSERT_TRUE(TaskPool::shared().waitUntilIdle(deadlineAfter(30)));
  }

  // A phone past its welcome.
  std::unique_ptr<Phone> connect(std::uint16_t port, const OffloadPairing& pairing,
                                 const std::string& name = "Rafi's phone",
                                 std::optional<std::string> purpose = std::nullopt) {
    // Each call opens a connection of its own, so calling it twice with one pairing gives one
    // phone two connections.
    auto phone = std::make_unique<Phone>(port, pairing);
    phone->hello(name, std::move(purpose));
    // Waiting for the welcome fixes the order of connections: of two calls in a row, the first has
    // been greeted before the second begins. The tests with an older and a newer connection depend
    // on this.
    EXPECT_TRUE(phone->welcome().has_value());
    return phone;
  }

  // Sends a ping and returns every frame the computer sent before its pong: the frames sent so far
  // have all been served once it comes.
  static std::vector<OffloadFrame> settle(Phone& phone) {
    // Since the pong is answered in turn, an empty result proves that the frames before the ping
    // drew no reply, without waiting for a timeout.
    phone.send(OffloadFrame{OffloadFrameType::ping, {}});
    std::vector<OffloadFrame> before;
    // Ends on the pong or when no further frame comes. Frames collected here are taken off the
    // phone, so a later expect does not see them again.
    while (auto frame = phone.next()) {
      if (frame->type == OffloadFrameType::pong) return before;
      before.push_back(std::move(*frame));
    }
    // This failure is not fatal, so the caller still gets the frames that did arrive.
    ADD_FAILURE() << "no pong came";
    return before;
  }

  // The next frame, which must be of that type, decoded.
  template <class Message>
  static std::optional<Message> expect(Phone& phone, OffloadFrameType type) {
    // Consumes exactly one frame, even when it has the wrong type.
    auto frame = phone.next();
    // A missing frame records no failure here. The caller has to compare the result or assert that
    // it has a value.
    if (!frame) return std::nullopt;
    EXPECT_EQ(frame->type, type);
    if (frame->type != type) return std::nullopt;
    return frame->decode<Message>();
  }

  // GoogleTest builds a new fixture for each test, so counts and scripted failures start afresh.
  std::shared_ptr<testing::ScriptedOffloadBackend> scripted =
      std::make_shared<testing::ScriptedOffloadBackend>();
  std::shared_ptr<testing::InMemoryOffloadLibrary> library =
      std::make_shared<testing::InMemoryOffloadLibrary>();
};

// Follows one dictation through each message it produces, then starts a second on the same
// connection to show that the numbering belongs to the session and not to the connection.
TEST_F(OffloadSession, ASessionRunsFromStartThroughNumberedPartialsToItsFinal) {
  const auto pairing = pairPhone();
  auto phone = connect(startServer(false), pairing);
  const std::string session = makeUUID();
  // A language other than the helper's default shows that the value comes from the phone's
  // message.
  phone->send(start(startMessage(session, "bangla")));
  // The backend must have begun before the test emits partial texts, and the pong proves that the
  // start was served.
  ASSERT_TRUE(settle(*phone).empty());
  EXPECT_TRUE(events.waitFor<Event::SessionStarted>(
      [&](const auto& e) { return e.session == session && e.language == "bangla"; }));

  ASSERT_TRUE(scripted->emitPartial("ami"));
  ASSERT_TRUE(scripted->emitPartial("ami jabo"));
  // The two lengths differ, and their sum, 1600 + 1601 = 3201, is expected both in the final and
  // in the backend's count. Losing either frame would change it.
  phone->send(audio(1600));
  phone->send(audio(1601));
  phone->send(stop(session));

  EXPECT_EQ(expect<OffloadPartial>(*phone, OffloadFrameType::partial),
            (OffloadPartial{.session = session, .revision = 1, .text = "ami"}));
  EXPECT_EQ(expect<OffloadPartial>(*phone, OffloadFrameType::partial),
            (OffloadPartial{.session = session, .revision = 2, .text = "ami jabo"}));
  const auto final = expect<OffloadFinal>(*phone, OffloadFrameType::final);
  ASSERT_TRUE(final.has_value());
  // The expectation starts from the backend's own final, so fields not replaced below must reach
  // the phone unchanged.
  auto expected = testing::ScriptedOffloadBackend::scriptedFinal();
  expected.session = session;
  expected.samplesReceived = 3201;
  // A measured time cannot be predicted, so it is copied from the answer to let the whole structs
  // be compared. The checks after the comparison then bound it.
  expected.macFinishMs = final->macFinishMs;
  EXPECT_EQ(*final, expected);
  // The computer's own measurement of the stop, not the backend's figure.
  EXPECT_NE(final->macFinishMs, 9999);
  // Only a plausible range is required, from 0 up to but not including 5000 ms, so a slow machine
  // does not fail the test.
  EXPECT_GE(final->macFinishMs, 0);
  EXPECT_LT(final->macFinishMs, 5000);
  EXPECT_EQ(scripted->counts().samples, 3201u);
  const auto finished = events.waitFor<Event::SessionFinished>();
  ASSERT_TRUE(finished.has_value());
  EXPECT_EQ(finished->session, session);
  EXPECT_EQ(finished->text, "Send the report.");
  // The event and the frame must carry the same measurement, not two separate ones.
  EXPECT_EQ(finished->macFinishMs, final->macFinishMs);

  // The next session numbers its partial texts from 1 again.
  const std::string next = makeUUID();
  phone->send(start(next));
  ASSERT_TRUE(settle(*phone).empty());
  ASSERT_TRUE(scripted->emitPartial("hello"));
  EXPECT_EQ(expect<OffloadPartial>(*phone, OffloadFrameType::partial),
            (OffloadPartial{.session = next, .revision = 1, .text = "hello"}));
}

// Runs a complete server for each case, because the library is chosen when the server is made.
TEST_F(OffloadSession, TheFinalSaysWhetherTheLibraryStoredTheDictation) {
  struct Case {
    const char* name;
    bool withLibrary;
    bool libraryFails;
    // Three outcomes: no value when there is no library, true when the save worked, false when it
    // failed. A failed save still yields a final.
    std::optional<bool> saved;
  };
  const auto pairing = pairPhone();
  // The recorded events pile up over the rounds, so round 1 waits for one disconnect, round 2 for
  // two and round 3 for three. A fixed count of 1 would be met at once from the second round on.
  std::size_t rounds = 0;
  for (const Case& c : {Case{"no library", false, false, std::nullopt},
                        Case{"stored", true, false, true}, Case{"failed", true, true, false}}) {
    SCOPED_TRACE(c.name);
    // A new library per round keeps the expected size at 1. It has to be in place before
    // startServer, which reads the member.
    library = std::make_shared<testing::InMemoryOffloadLibrary>();
    library->failSaves(c.libraryFails ? std::optional<std::string>("disk full") : std::nullopt);
    auto phone = connect(startServer(c.withLibrary), pairing);
    const std::string session = makeUUID();
    phone->send(start(session));
    // The stop can follow at once without settling, because both frames travel on one connection
    // and are served in order.
    phone->send(stop(session));
    const auto final = expect<OffloadFinal>(*phone, OffloadFrameType::final);
    ASSERT_TRUE(final.has_value());
    EXPECT_EQ(final->saved, c.saved);
    // Comparing the optional with true is false both for no value and for a stored false, so only
    // the round that saves looks into the library.
    if (c.saved == true) {
      ASSERT_EQ(library->saved().size(), 1u);
      const auto saved = library->saved()[0];
      EXPECT_EQ(saved.device, "Rafi's phone");
      // The record takes the session's ID as its own, which ties the stored dictation to the one
      // the phone knows.
      EXPECT_EQ(saved.record.id, session);
      EXPECT_EQ(saved.record.language, "english");
      EXPECT_EQ(saved.record.rawText, "send the report");
      EXPECT_EQ(saved.record.cleanText, "Send the report.");
      EXPECT_EQ(saved.record.created, now());
    }
    // Dropping the phone closes its connection, which brings about the disconnect awaited next.
    phone.reset();
    // Its last event: the connection has reported everything before the server goes.
    ASSERT_TRUE(events.waitForCount<Event::Disconnected>(++rounds));
    // Each round ends with its server gone, so nothing from it can report into the next round.
    retireServer();
  }
}

// Three starts are refused while a dictation runs. The audio sent before and after them must land
// in the same session, 100 + 200 = 300 samples.
TEST_F(OffloadSession, AStartTheMacCannotServeIsRefusedAndTheRunningSessionGoesOn) {
  const auto pairing = pairPhone();
  auto phone = connect(startServer(false), pairing);
  const std::string session = makeUUID();
  phone->send(start(session));
  phone->send(audio(100));

  struct Case {
    const char* name;
    OffloadStart start;
  };
  std::vector<Case> cases = {{"8 kHz", startMessage(makeUUID())},
                             {"opus", startMessage(makeUUID())},
                             {"meeting", startMessage(makeUUID())}};
  // Each case spoils one field and leaves the other two acceptable, so no refusal can hide behind
  // another.
  cases[0].start.sampleRate = 8000;
  cases[1].start.codec = "opus";
  cases[2].start.mode = OffloadMode::meeting;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    phone->send(start(c.start));
    // The error names the refused session and not the running one, so the phone can tell which
    // start failed.
    EXPECT_EQ(expect<OffloadErrorMessage>(*phone, OffloadFrameType::error),
              (OffloadErrorMessage{.code = Code::unsupported,
                                   .message = "v1: dictation, pcm16le, 16 kHz",
                                   .session = c.start.session}));
  }
  phone->send(audio(200));
  phone->send(stop(session));
  const auto final = expect<OffloadFinal>(*phone, OffloadFrameType::final);
  ASSERT_TRUE(final.has_value());
  EXPECT_EQ(final->session, session);
  EXPECT_EQ(final->samplesReceived, 300);
  // One begin and no cancel: the refused starts never reached the backend and did not disturb its
  // dictation.
  EXPECT_EQ(scripted->counts(), (testing::ScriptedOffloadBackend::Counts{
                                    .begins = 1, .finishes = 1, .cancels = 0, .samples = 300}));
}

// Sends stray frames before, during and after a session. Only the 320 samples sent inside it may
// count, not the 500 before it or the 100 after it.
TEST_F(OffloadSession, AudioAndStopsOutsideTheSessionAreIgnored) {
  const auto pairing = pairPhone();
  auto phone = connect(startServer(false), pairing);
  const std::string session = makeUUID();
  phone->send(audio(500));       // before any start
  phone->send(cancel(session));  // without a session: nothing
  phone->send(start(session));
  phone->send(audio(320));
  phone->send(stop(makeUUID()));    // another session's stop
  phone->send(cancel(makeUUID()));  // another session's cancel
  // The counts are read only after the pong. Read earlier, they could look right just because the
  // stray frames had not been served yet.
  ASSERT_TRUE(settle(*phone).empty());
  // Fields left out of Counts are compared too, at their defaults, so this also demands that
  // nothing was finished or cancelled.
  EXPECT_EQ(scripted->counts(),
            (testing::ScriptedOffloadBackend::Counts{.begins = 1, .samples = 320}));

  phone->send(stop(session));
  const auto final = expect<OffloadFinal>(*phone, OffloadFrameType::final);
  ASSERT_TRUE(final.has_value());
  EXPECT_EQ(final->samplesReceived, 320);
  phone->send(stop(session));  // a second stop after the final
  phone->send(audio(100));     // audio after it
  EXPECT_TRUE(settle(*phone).empty());
  EXPECT_EQ(scripted->counts(),
            (testing::ScriptedOffloadBackend::Counts{.begins = 1, .finishes = 1, .samples = 320}));
}

// After the cancel the phone keeps sending, as it would with frames already on their way. None of
// them may be answered or reach the backend.
TEST_F(OffloadSession, ACancelEndsTheSessionWithoutAnswerAndALaterStopIsIgnored) {
  const auto pairing = pairPhone();
  auto phone = connect(startServer(false), pairing);
  const std::string session = makeUUID();
  phone->send(start(session));
  phone->send(cancel(session));
  phone->send(audio(100));
  phone->send(stop(session));
  // Neither a final nor an error comes back: the phone asked for the end and needs no answer.
  EXPECT_TRUE(settle(*phone).empty());
  EXPECT_EQ(scripted->counts(),
            (testing::ScriptedOffloadBackend::Counts{.begins = 1, .cancels = 1}));
  // The events are checked after settling, so the cancel has been served by the time they are
  // found absent.
  EXPECT_TRUE(events.all<Event::SessionFailed>().empty());
  EXPECT_TRUE(events.all<Event::SessionFinished>().empty());
}

// A refused begin leaves no session on the connection, yet the connection stays usable and the
// next start on it succeeds.
TEST_F(OffloadSession, AFailedBeginIsAPipelineErrorAndTheNextStartCancelsTheBackendFirst) {
  const auto pairing = pairPhone();
  auto phone = connect(startServer(false), pairing);
  // The failure stays in force until it is cleared, so it must be set before the start is sent.
  scripted->failBegin("no English engine");
  const std::string first = makeUUID();
  phone->send(start(first));
  EXPECT_EQ(expect<OffloadErrorMessage>(*phone, OffloadFrameType::error),
            (OffloadErrorMessage{
                .code = Code::pipeline, .message = "no English engine", .session = first}));
  const auto failed = events.waitFor<Event::SessionFailed>();
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->session, first);
  EXPECT_EQ(failed->text, "no English engine");
  // No session runs: its audio and stop are ignored.
  phone->send(audio(100));
  phone->send(stop(first));
  EXPECT_TRUE(settle(*phone).empty());

  // Clears the failure, so the second start can begin normally.
  scripted->failBegin(std::nullopt);
  const std::string second = makeUUID();
  phone->send(start(second));
  phone->send(stop(second));
  const auto final = expect<OffloadFinal>(*phone, OffloadFrameType::final);
  ASSERT_TRUE(final.has_value());
  EXPECT_EQ(final->session, second);
  EXPECT_EQ(final->samplesReceived, 0);
  // The failed attempt counts as a begin as well: two begins, one finish for the second dictation
  // and one cancel in between. The 100 ignored samples do not appear.
  EXPECT_EQ(scripted->counts(),
            (testing::ScriptedOffloadBackend::Counts{.begins = 2, .finishes = 1, .cancels = 1}));
}

// Uses a library to show that a dictation without a final is not stored, while the next one on the
// same connection is.
TEST_F(OffloadSession, AFailedFinishIsAPipelineErrorAndTheConnectionStaysOpen) {
  const auto pairing = pairPhone();
  auto phone = connect(startServer(true), pairing);
  scripted->failFinish("the engine stopped");
  const std::string session = makeUUID();
  phone->send(start(session));
  phone->send(stop(session));
  EXPECT_EQ(expect<OffloadErrorMessage>(*phone, OffloadFrameType::error),
            (OffloadErrorMessage{
                .code = Code::pipeline, .message = "the engine stopped", .session = session}));
  EXPECT_TRUE(events.waitFor<Event::SessionFailed>(
      [&](const auto& e) { return e.session == session && e.text == "the engine stopped"; }));
  // The failure event has been seen by now, so the empty library is a result and not a matter of
  // timing.
  EXPECT_TRUE(library->saved().empty());

  scripted->failFinish(std::nullopt);
  const std::string next = makeUUID();
  phone->send(start(next));
  phone->send(stop(next));
  const auto final = expect<OffloadFinal>(*phone, OffloadFrameType::final);
  ASSERT_TRUE(final.has_value());
  EXPECT_EQ(final->saved, true);
  // The failed stop gave the backend up without cancelling it.
  EXPECT_EQ(scripted->counts().cancels, 0);
}

// The phone disappears without a stop or cancel, so the server itself has to release the backend.
TEST_F(OffloadSession, APhoneThatGoesAwayMidSessionCancelsTheBackend) {
  const auto pairing = pairPhone();
  auto phone = connect(startServer(false), pairing);
  phone->send(start(makeUUID()));
  // Makes sure that the dictation has begun. If the phone went away earlier, there might be
  // nothing to cancel.
  ASSERT_TRUE(settle(*phone).empty());
  phone.reset();
  ASSERT_TRUE(events.waitFor<Event::Disconnected>());
  // Read straight after the disconnect event without a further wait, so the cancel must have been
  // made before that event is reported.
  EXPECT_EQ(scripted->counts().cancels, 1);
  EXPECT_TRUE(events.all<Event::SessionFailed>().empty());
}

// Two connections with one pairing share the backend. A start on the newer one takes it from the
// older one, and from then on only the owner's audio, stop or end may affect it.
TEST_F(OffloadSession, TheLatestStartOwnsTheBackendAcrossAPhonesConnections) {
  const auto pairing = pairPhone();
  const std::uint16_t port = startServer(false);
  auto first = connect(port, pairing);
  auto second = connect(port, pairing);
  const std::string old = makeUUID();
  const std::string current = makeUUID();
  first->send(start(old));
  // Frames on different connections have no order between them. Settling each connection before
  // using the other makes the old start the first one served.
  ASSERT_TRUE(settle(*first).empty());
  second->send(start(current));
  ASSERT_TRUE(settle(*second).empty());
  // The second start took the backend over: the first dictation was cancelled.
  EXPECT_EQ(scripted->counts().cancels, 1);

  // These 100 samples arrive after the takeover and must be dropped: the backend's total at the
  // end is 40, not 140.
  first->send(audio(100));
  first->send(stop(old));
  // The first phone still hears how its dictation ended, instead of waiting for a final.
  EXPECT_EQ(
      expect<OffloadErrorMessage>(*first, OffloadFrameType::error),
      (OffloadErrorMessage{
          .code = Code::busy, .message = "a newer dictation took the recogniser", .session = old}));
  // The lost dictation is reported once, so nothing may follow the busy error.
  EXPECT_TRUE(settle(*first).empty());
  second->send(audio(40));
  second->send(stop(current));
  const auto final = expect<OffloadFinal>(*second, OffloadFrameType::final);
  ASSERT_TRUE(final.has_value());
  EXPECT_EQ(final->session, current);
  EXPECT_EQ(final->samplesReceived, 40);
  EXPECT_EQ(scripted->counts().samples, 40u);

  // The first connection's end leaves the backend alone: it no longer owns it.
  first.reset();
  ASSERT_TRUE(events.waitForCount<Event::Disconnected>(1));
  // Still the single cancel of the takeover. A second one would mean that a closing connection had
  // cancelled a backend owned by another.
  EXPECT_EQ(scripted->counts().cancels, 1);
}

// The reverse of a takeover: ownership goes by the age of the connection and not by which start
// was served last.
TEST_F(OffloadSession, AStartFromAConnectionOlderThanTheDictatingOneIsRefused) {
  // A phone that dropped a connection and dictates on a new one: a start that the old
  // connection's thread serves late must not end the new dictation.
  const auto pairing = pairPhone();
  const std::uint16_t port = startServer(false);
  // The order of these two calls decides which connection counts as the older.
  auto older = connect(port, pairing);
  auto newer = connect(port, pairing);
  const std::string current = makeUUID();
  newer->send(start(current));
  ASSERT_TRUE(settle(*newer).empty());

  const std::string late = makeUUID();
  older->send(start(late));
  EXPECT_EQ(expect<OffloadErrorMessage>(*older, OffloadFrameType::error),
            (OffloadErrorMessage{.code = Code::busy,
                                 .message = "a newer connection of this phone is dictating",
                                 .session = late}));
  // The refused start opened no session, so this audio is ignored and the newer dictation still
  // ends with 40 samples.
  older->send(audio(100));
  ASSERT_TRUE(settle(*older).empty());

  newer->send(audio(40));
  newer->send(stop(current));
  const auto final = expect<OffloadFinal>(*newer, OffloadFrameType::final);
  ASSERT_TRUE(final.has_value());
  EXPECT_EQ(final->session, current);
  EXPECT_EQ(final->samplesReceived, 40);
  // One begin and no cancel show that the late start was turned away before it touched the
  // backend.
  EXPECT_EQ(scripted->counts(), (testing::ScriptedOffloadBackend::Counts{
                                    .begins = 1, .finishes = 1, .cancels = 0, .samples = 40}));
  EXPECT_TRUE(
      events.waitFor<Event::SessionFailed>([&](const auto& e) { return e.session == late; }));
}

// A newer connection may shut out an older one only while it lives. Once it has failed to begin
// and gone, the older connection can dictate.
TEST_F(OffloadSession, ANewerConnectionThatFailedToBeginAndWentAwayLeavesTheBackendToOlderOnes) {
  const auto pairing = pairPhone();
  const std::uint16_t port = startServer(false);
  auto older = connect(port, pairing);
  auto newer = connect(port, pairing);
  scripted->failBegin("no English engine");
  const std::string failed = makeUUID();
  newer->send(start(failed));
  EXPECT_EQ(expect<OffloadErrorMessage>(*newer, OffloadFrameType::error),
            (OffloadErrorMessage{
                .code = Code::pipeline, .message = "no English engine", .session = failed}));
  newer.reset();
  // The older phone starts only after this event, so its start is judged with the newer connection
  // already ended.
  ASSERT_TRUE(events.waitForCount<Event::Disconnected>(1));

  scripted->failBegin(std::nullopt);
  const std::string session = makeUUID();
  older->send(start(session));
  older->send(stop(session));
  const auto final = expect<OffloadFinal>(*older, OffloadFrameType::final);
  ASSERT_TRUE(final.has_value());
  EXPECT_EQ(final->session, session);
}

// Holds the backend inside a cancel and starts a new dictation meanwhile, to show that the begin
// waits for the cancel and the new dictation survives it.
TEST_F(OffloadSession, ADroppedConnectionsCancelNeverEndsTheDictationBegunAfterIt) {
  const auto pairing = pairPhone();
  const std::uint16_t port = startServer(false);
  auto dropped = connect(port, pairing);
  const std::string abandoned = makeUUID();
  dropped->send(start(abandoned));
  // The abandoned dictation must have begun, as otherwise dropping the phone would lead to no
  // cancel to hold.
  ASSERT_TRUE(settle(*dropped).empty());

  // The phone goes away mid-dictation and dictates again on a new connection while the old
  // connection's thread is still cancelling the abandoned dictation.
  scripted->cancelGate.close();
  dropped.reset();
  // From here on the cancel is under way and blocked, which is the moment the new start has to
  // meet.
  ASSERT_TRUE(scripted->cancelGate.waitForArrivals(1, testing::testDeadline()));
  auto next = connect(port, pairing);
  const std::string current = makeUUID();
  next->send(start(current));
  // The cancel cannot tell one dictation from the next: none begins while it runs.
  EXPECT_FALSE(scripted->waitForBegins(2, deadlineAfter(0.5)));
  scripted->cancelGate.open();
  // The pong can come only once the start has been served, so the new dictation is running when
  // the partial text is emitted.
  ASSERT_TRUE(settle(*next).empty());

  ASSERT_TRUE(scripted->emitPartial("send the"));
  next->send(stop(current));
  EXPECT_EQ(expect<OffloadPartial>(*next, OffloadFrameType::partial),
            (OffloadPartial{.session = current, .revision = 1, .text = "send the"}));
  const auto final = expect<OffloadFinal>(*next, OffloadFrameType::final);
  ASSERT_TRUE(final.has_value());
  EXPECT_EQ(final->session, current);
  // Names the sessions that were cancelled and not just their number, so a cancel that hit the new
  // dictation would show.
  EXPECT_EQ(scripted->cancelled(), std::vector<std::string>{abandoned});
}

// The fourth argument of connect gives the second phone a purpose, and a start on such a
// connection draws no error either.
TEST_F(OffloadSession, AnUploadOnlyConnectionIgnoresStarts) {
  const auto a = pairPhone();
  const auto b = pairPhone();
  const std::uint16_t port = startServer(true);
  // This phone only stays connected under its own pairing and sends nothing after its hello.
  auto holder = connect(port, a, "A");
  auto sync = connect(port, b, "B", "sync");
  sync->send(start(makeUUID()));
  EXPECT_TRUE(settle(*sync).empty());
  EXPECT_EQ(scripted->counts().begins, 0);
}

// A bad message ends the whole connection, unlike an unsupported but readable start, which is
// answered with an error.
TEST_F(OffloadSession, AStartThatDoesNotDecodeEndsTheConnection) {
  const auto pairing = pairPhone();
  auto phone = connect(startServer(false), pairing);
  // The payload is valid JSON with none of the fields, so it is the decoding of the start that
  // fails and not the parsing.
  phone->send(OffloadFrame{OffloadFrameType::start, OffloadBytes{'{', '}'}});
  EXPECT_TRUE(phone->endsWithin());
  const auto failed = events.waitFor<Event::SessionFailed>();
  ASSERT_TRUE(failed.has_value());
  // No session could be read from the payload, so the event carries none.
  EXPECT_EQ(failed->session, std::nullopt);
  // Searching backwards from position 0 can match only at the start, so this tests the prefix and
  // leaves the rest of the text open.
  EXPECT_EQ(failed->text.rfind("connection: ", 0), 0u) << failed->text;
  EXPECT_TRUE(events.waitFor<Event::Disconnected>());
}

// A connection that has not said hello has no session and no welcome, but a shutdown must end it
// all the same.
TEST_F(OffloadSession, AShutdownEndsAConnectionThatWasStillInItsHandshake) {
  const auto pairing = pairPhone();
  const std::uint16_t port = startServer(false);
  // Built directly, because connect would send the hello and wait for a welcome.
  Phone phone(port, pairing);  // TLS is done; no hello yet
  server->shutdown();
  // The hello is sent only after the shutdown and must not revive the connection.
  phone.hello("Rafi's phone");
  EXPECT_TRUE(phone.endsWithin(10));
}

}  // namespace
}  // namespace nelva
