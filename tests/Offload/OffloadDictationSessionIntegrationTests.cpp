// The phone's streamed dictation over TLS on loopback: against a scripted computer that sends
// partials out of order, pings while the phone waits, late and foreign finals, errors and closes;
// and once against the real server with a scripted backend.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "NelvaCore/Offload/OffloadDictation.hpp"
#include "NelvaCore/Offload/OffloadPCM.hpp"
#include "tests/Offload/OffloadServerHarness.hpp"
#include "tests/Offload/OffloadSessionFakes.hpp"
#include "tests/Offload/ScriptedMac.hpp"

namespace nelva {
namespace {

using namespace std::chrono_literals;

OffloadFinal finalFor(const std::string& session) {
  return OffloadFinal{.session = session,
                      .text = "Send the report.",
                      .language = "english",
                      .samplesReceived = 3200,
                      .macFinishMs = 41.5,
                      .macFlushMs = 3,
                      .secondPassWaitMs = 12.25,
                      .llmUsed = true,
                      .saved = true};
}

OffloadPartial partial(const std::string& session, std::int64_t revision, std::string text) {
  return OffloadPartial{.session = session, .revision = revision, .text = std::move(text)};
}

std::vector<OffloadPartial> drain(OffloadPartialStream& stream) {
  std::vector<OffloadPartial> taken;
  while (auto next = stream.next(deadlineAfter(20))) taken.push_back(*next);
  return taken;
}

class Streaming : public ::testing::Test {
 protected:
  void SetUp() override {
    client = OffloadClient::make(NetworkEndpoint{.host = "127.0.0.1", .port = mac.port()}, pairing);
    auto connecting =
        std::async(std::launch::async, [&] { return client->connect("Rafi's phone", "1.4", 10s); });
    ASSERT_TRUE(mac.accept());
    ASSERT_TRUE(mac.awaitFrame(OffloadFrameType::hello).has_value());
    mac.send(OffloadFrameType::welcome, OffloadWelcome{.protocolVersion = 1,
                                                       .macID = pairing.macID,
                                                       .macName = "Studio Mac",
                                                       .languages = {"english"}});
    connecting.get();
  }

  // Starts a dictation and returns the start the computer received.
  OffloadStart start(std::optional<std::string> app = std::nullopt) {
    dictation = client->startDictation("english", std::move(app));
    const auto frame = mac.awaitFrame(OffloadFrameType::start);
    if (!frame) {
      ADD_FAILURE() << "no start frame";
      return {};
    }
    return frame->decode<OffloadStart>();
  }

  // Stops on another thread, so that the computer can answer meanwhile.
  std::future<std::variant<std::pair<OffloadFinal, OffloadTiming>, OffloadClientError>> stopping(
      std::chrono::duration<double> timeout = 20s) {
    return std::async(std::launch::async, [this, timeout]() -> decltype(stopping().get()) {
      try {
        return dictation->stop(timeout);
      } catch (const OffloadClientError& error) {
        return error;
      }
    });
  }

  OffloadPairing pairing = testing::ScriptedMac::phonePairing();
  testing::ScriptedMac mac{pairing};
  std::shared_ptr<OffloadClient> client;
  std::shared_ptr<OffloadDictation> dictation;
};

TEST_F(Streaming, TheStartAudioAndStopFramesCarryTheSession) {
  const OffloadStart sent = start("com.apple.Notes");
  EXPECT_EQ(sent, (OffloadStart{.session = dictation->session(),
                                .mode = OffloadMode::dictation,
                                .language = "english",
                                .sampleRate = 16000,
                                .codec = "pcm16le",
                                .appBundleID = "com.apple.Notes"}));
  const std::vector<float> first(1600, 0.25f);
  const std::vector<float> second(37, -0.5f);
  dictation->append(first);
  dictation->append(second);
  auto stop = stopping();

  // One audio frame per append, neither split nor merged.
  for (const auto* samples : {&first, &second}) {
    const auto audio = mac.awaitFrame(OffloadFrameType::audio);
    ASSERT_TRUE(audio.has_value());
    EXPECT_EQ(audio->payload, OffloadPCM::encode(*samples));
  }
  const auto stopFrame = mac.awaitFrame(OffloadFrameType::stop);
  ASSERT_TRUE(stopFrame.has_value());
  EXPECT_EQ(stopFrame->decode<OffloadStop>(),
            (OffloadStop{.session = dictation->session(), .samples = 1637}));
  mac.send(OffloadFrameType::final, finalFor(dictation->session()));
  const auto outcome = stop.get();
  ASSERT_EQ(outcome.index(), 0u);
  const auto& [final, timing] = std::get<0>(outcome);
  EXPECT_EQ(final, finalFor(dictation->session()));
  EXPECT_EQ(dictation->recordedAudio().size(), 1637u);
  EXPECT_FALSE(dictation->failure().has_value());

  EXPECT_EQ(timing.connectMs, client->connectMs());
  EXPECT_GT(timing.stopToFinalMs, 0);
  EXPECT_EQ(timing.macFinishMs, 41.5);
  EXPECT_EQ(timing.macSecondPassWaitMs, 12.25);
  EXPECT_EQ(timing.llmUsed, true);
  EXPECT_EQ(timing.tls, "TLS 1.2, suite 0xccac");
  EXPECT_EQ(timing.bytesSent, client->bytesSent());
  EXPECT_EQ(timing.bytesReceived, client->bytesReceived());
  EXPECT_GT(timing.bytesSent, 2 * 1637);
}

TEST_F(Streaming, OnlyNewerPartialsOfThisSessionAreTaken) {
  start();
  dictation->append(std::vector<float>(160, 0.1f));
  const std::string session = dictation->session();
  for (const auto& sent :
       {partial(session, 0, "placeholder"), partial(session, 1, ""),
        partial(makeUUID(), 7, "another dictation"), partial(session, 3, "send the report"),
        partial(session, 2, "send the"), partial(session, 4, "send the report now")}) {
    mac.send(OffloadFrameType::partial, sent);
  }
  // Another session's final leaves this one waiting for its own.
  mac.send(OffloadFrameType::final, finalFor(makeUUID()));
  auto stop = stopping();
  ASSERT_TRUE(mac.awaitFrame(OffloadFrameType::stop).has_value());
  mac.send(OffloadFrameType::final, finalFor(session));
  const auto outcome = stop.get();
  ASSERT_EQ(outcome.index(), 0u);

  std::vector<std::int64_t> revisions;
  for (const auto& taken : drain(dictation->partials())) revisions.push_back(taken.revision);
  EXPECT_EQ(revisions, (std::vector<std::int64_t>{1, 3, 4}));
  const OffloadTiming& timing = std::get<0>(outcome).second;
  EXPECT_EQ(timing.partials, 3);
  // The empty first partial counted but did not set the first-partial time; revision 3 did.
  ASSERT_TRUE(timing.firstPartialMs.has_value());
  EXPECT_GT(*timing.firstPartialMs, 0);
  EXPECT_EQ(dictation->latestText(), "send the report now");
}

TEST_F(Streaming, APartialBeforeAnyAudioLeavesTheFirstPartialTimeAbsent) {
  start();
  mac.send(OffloadFrameType::partial, partial(dictation->session(), 1, "hello"));
  auto stop = stopping();
  ASSERT_TRUE(mac.awaitFrame(OffloadFrameType::stop).has_value());
  mac.send(OffloadFrameType::final, finalFor(dictation->session()));
  const auto outcome = stop.get();
  ASSERT_EQ(outcome.index(), 0u);
  EXPECT_EQ(std::get<0>(outcome).second.partials, 1);
  EXPECT_FALSE(std::get<0>(outcome).second.firstPartialMs.has_value());
}

TEST_F(Streaming, APingWhileStopWaitsIsAnsweredAtOnce) {
  start();
  auto stop = stopping();
  ASSERT_TRUE(mac.awaitFrame(OffloadFrameType::stop).has_value());
  mac.send(OffloadFrame{OffloadFrameType::ping, {}});
  const auto pong = mac.next();
  ASSERT_TRUE(pong.has_value());
  EXPECT_EQ(pong->encoded(), (OffloadBytes{0x0B, 0, 0, 0, 0}));
  EXPECT_EQ(stop.wait_for(0s), std::future_status::timeout) << "stop returned before the final";
  mac.send(OffloadFrameType::final, finalFor(dictation->session()));
  EXPECT_EQ(stop.get().index(), 0u);
}

TEST_F(Streaming, AFinalAfterTheTimeOutNoLongerCounts) {
  start();
  const auto started = std::chrono::steady_clock::now();
  auto stop = stopping(300ms);
  const auto outcome = stop.get();
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
  ASSERT_EQ(outcome.index(), 1u);
  EXPECT_EQ(std::get<1>(outcome), OffloadClientError::finalTimedOut());

  // The session still listens: it answers a ping, and then takes the late final, after which it
  // reads nothing more (a ping is no longer answered).
  mac.send(OffloadFrame{OffloadFrameType::ping, {}});
  ASSERT_TRUE(mac.awaitFrame(OffloadFrameType::pong).has_value());
  mac.send(OffloadFrameType::final, finalFor(dictation->session()));
  mac.send(OffloadFrame{OffloadFrameType::ping, {}});
  EXPECT_FALSE(mac.next(1).has_value());
  EXPECT_EQ(dictation->failure(), OffloadClientError::finalTimedOut());
  EXPECT_FALSE(dictation->partials().next(deadlineAfter(5)).has_value());
}

TEST_F(Streaming, WhatEndsTheSessionBeforeAFinal) {
  struct Case {
    const char* what;
    std::function<void(testing::ScriptedMac&, const std::string& session)> act;
    std::function<bool(const OffloadClientError&)> expected;
  };
  const OffloadErrorMessage busy{.code = OffloadErrorMessage::Code::pipeline,
                                 .message = "the recogniser failed",
                                 .session = makeUUID()};
  const std::vector<Case> cases{
      {"an error naming another session",
       [&](testing::ScriptedMac& m, const std::string&) { m.send(OffloadFrameType::error, busy); },
       [&](const OffloadClientError& e) { return e == OffloadClientError::refused(busy); }},
      {"the Mac closing", [](testing::ScriptedMac& m, const std::string&) { m.close(); },
       [](const OffloadClientError& e) {
         return e == OffloadClientError::connectionLost("closed");
       }},
      {"a final that does not read",
       [](testing::ScriptedMac& m, const std::string&) {
         m.send(OffloadFrame{OffloadFrameType::final, {'{', '}'}});
       },
       [](const OffloadClientError& e) {
         return e.kind() == OffloadClientError::Kind::connectionLost && e.text() != "closed";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScriptedMac scripted(pairing);
    auto phone =
        OffloadClient::make(NetworkEndpoint{.host = "127.0.0.1", .port = scripted.port()}, pairing);
    auto connecting =
        std::async(std::launch::async, [&] { phone->connect("Rafi's phone", "1.4", 10s); });
    ASSERT_TRUE(scripted.accept());
    ASSERT_TRUE(scripted.awaitFrame(OffloadFrameType::hello).has_value());
    scripted.send(OffloadFrameType::welcome, OffloadWelcome{.protocolVersion = 1});
    connecting.get();

    auto session = phone->startDictation("english");
    ASSERT_TRUE(scripted.awaitFrame(OffloadFrameType::start).has_value());
    c.act(scripted, session->session());
    // Settled before stop: stop sends its frame and returns the outcome at once.
    EXPECT_FALSE(drain(session->partials()).size());
    try {
      session->stop(20s);
      ADD_FAILURE() << "stop returned a final";
    } catch (const OffloadClientError& error) {
      EXPECT_TRUE(c.expected(error)) << error.what();
      EXPECT_EQ(session->failure(), error);
    }
  }
}

TEST_F(Streaming, CancelStopsListeningSoTheClientCanGoOn) {
  start();
  dictation->append(std::vector<float>(1600, 0.2f));
  dictation->cancel();
  const auto cancel = mac.awaitFrame(OffloadFrameType::cancel);
  ASSERT_TRUE(cancel.has_value());
  EXPECT_EQ(cancel->decode<OffloadCancel>().session, dictation->session());
  EXPECT_FALSE(dictation->partials().next(deadlineAfter(5)).has_value());
  EXPECT_FALSE(dictation->failure().has_value());

  // The client reads its frames again: an upload gets its acknowledgement, past a late partial.
  auto uploading = std::async(std::launch::async, [&] {
    client->uploadDictation(OffloadDictationRecord{.id = makeUUID(),
                                                   .created = Date{800'000'000},
                                                   .language = "english",
                                                   .rawText = "a",
                                                   .cleanText = "A."});
  });
  mac.send(OffloadFrameType::partial, partial(dictation->session(), 1, "late"));
  const auto upload = mac.awaitFrame(OffloadFrameType::record);
  ASSERT_TRUE(upload.has_value());
  mac.send(OffloadFrameType::recordAck, OffloadRecordAck{.id = makeUUID()});
  EXPECT_EQ(uploading.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(dictation->latestText(), "");
}

TEST_F(Streaming, ASlowReaderFindsOnlyTheNewestPartials) {
  start();
  dictation->append(std::vector<float>(16, 0.1f));
  for (int revision = 1; revision <= 20; ++revision) {
    mac.send(OffloadFrameType::partial,
             partial(dictation->session(), revision, "text " + std::to_string(revision)));
  }
  auto stop = stopping();
  ASSERT_TRUE(mac.awaitFrame(OffloadFrameType::stop).has_value());
  mac.send(OffloadFrameType::final, finalFor(dictation->session()));
  ASSERT_EQ(stop.get().index(), 0u);
  std::vector<std::int64_t> revisions;
  for (const auto& taken : drain(dictation->partials())) revisions.push_back(taken.revision);
  EXPECT_EQ(revisions, (std::vector<std::int64_t>{13, 14, 15, 16, 17, 18, 19, 20}));
}

class StreamingThroughTheServer : public testing::OffloadServerHarness {};

TEST_F(StreamingThroughTheServer, APhoneDictatesThroughTheRealServer) {
  auto scripted = std::make_shared<testing::ScriptedOffloadBackend>();
  const auto pairing = pairPhone();
  makeServer([&](OffloadServerOptions& options) { options.backend = scripted; });
  auto client =
      OffloadClient::make(NetworkEndpoint{.host = "127.0.0.1", .port = server->start()}, pairing);
  client->connect("Rafi's phone", "1.4", 10s);
  auto dictation = client->startDictation("english");
  dictation->append(std::vector<float>(1600, 0.3f));
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!scripted->emitPartial("send the") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  const auto first = dictation->partials().next(deadlineAfter(20));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->text, "send the");
  EXPECT_EQ(first->revision, 1);

  const auto [final, timing] = dictation->stop(20s);
  EXPECT_EQ(final.session, dictation->session());
  EXPECT_EQ(final.text, "Send the report.");
  EXPECT_EQ(final.samplesReceived, 1600);
  EXPECT_EQ(timing.partials, 1);
  ASSERT_TRUE(timing.firstPartialMs.has_value());
  EXPECT_EQ(timing.tls, "TLS 1.2, suite 0xccac");
  EXPECT_EQ(scripted->counts().samples, 1600u);
  EXPECT_FALSE(dictation->partials().next(deadlineAfter(5)).has_value());
}

}  // namespace
}  // namespace nelva
