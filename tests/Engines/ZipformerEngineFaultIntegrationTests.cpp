// The Zipformer engine when requests wait, overlap and fail: dictation and live captions
// interleaving on the one process, late readings, shutdown in the middle of requests, a child
// that dies under the engine, and requests that are never answered.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "NelvaCore/Engines/ZipformerEngine.hpp"
#include "NelvaCore/Foundation/Diagnostics.hpp"
#include "tests/Engines/ZipformerTesting.hpp"
#include "tests/Support/StreamRecorder.hpp"

namespace nelva {
namespace {

using namespace std::chrono_literals;
using nelva::testing::eventually;
using nelva::testing::failureOf;
using nelva::testing::speech;
using nelva::testing::StreamRecorder;
using nelva::testing::Texts;
using nelva::testing::textsOf;
using nelva::testing::ZipformerEngineTest;

// --- Interleaving on the one process ------------------------------------------------------

TEST_F(ZipformerEngineTest, LiveCaptionsGoOnWhileADictationRequestWaits) {
  auto engine = preparedEngine();
  StreamRecorder<TranscriptEvent> recorder(engine->start());
  fake.override("audio", {{"hold", fake.holdFile("audio").string()}});
  auto appended = std::async(std::launch::async, [&] { engine->append(speech(1600)); });
  ASSERT_TRUE(fake.waitForCount("audio", 1));

  // The held audio was heard first; the live request is answered while it waits.
  EXPECT_EQ(engine->liveAudio(speech(1600), "me"), "কথা2");
  EXPECT_EQ(engine->liveCut("me"), "কথা2");
  EXPECT_EQ(appended.wait_for(0s), std::future_status::timeout);
  EXPECT_TRUE(recorder.elements().empty());

  fake.release("audio");
  appended.get();
  ASSERT_TRUE(recorder.waitForCount(1));
  EXPECT_EQ(textsOf(recorder.elements()), Texts{"volatile কথা1"});
  fake.clearOverride("audio");
  engine->finish();
  ASSERT_TRUE(recorder.waitUntilEnded());
}

TEST_F(ZipformerEngineTest, DictationGoesOnWhileALiveRequestWaits) {
  auto engine = preparedEngine();
  fake.override("laudio", {{"hold", fake.holdFile("laudio").string()}});
  auto live =
      std::async(std::launch::async, [&] { return engine->liveAudio(speech(1600), "them"); });
  ASSERT_TRUE(fake.waitForCount("laudio", 1));

  StreamRecorder<TranscriptEvent> recorder(engine->start());
  engine->append(speech(1600));
  const auto cut = engine->endSentence();
  engine->finish();
  ASSERT_TRUE(recorder.waitUntilEnded());
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(cut->text(), "কথা2");
  EXPECT_EQ(live.wait_for(0s), std::future_status::timeout);

  fake.release("laudio");
  EXPECT_EQ(live.get(), "কথা1");
}

TEST_F(ZipformerEngineTest, ReadingAnsweredAfterItsSentenceWasCutIsNotTheNextSentences) {
  auto engine = preparedEngine();
  StreamRecorder<TranscriptEvent> recorder(engine->start());
  fake.override("audio", {{"hold", fake.holdFile("audio").string()}});
  auto appended = std::async(std::launch::async, [&] { engine->append(speech(1600)); });
  ASSERT_TRUE(fake.waitForCount("audio", 1));
  // The sidecar takes requests in order: the cut's reading already holds the held audio.
  const auto cut = engine->endSentence();
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(cut->text(), "কথা1");
  fake.release("audio");
  appended.get();
  fake.clearOverride("audio");
  engine->finish();
  ASSERT_TRUE(recorder.waitUntilEnded());
  EXPECT_EQ(textsOf(recorder.elements()), (Texts{"final কথা1", "final "}))
      << "the late reading of the closed sentence came back under the next sentence's id";
}

// --- Shutdown -------------------------------------------------------------------------------

TEST_F(ZipformerEngineTest, ShutdownEndsTheProcessAndTheNextPrepareLoadsAgain) {
  RecognitionContext context;
  context.hotwords = {"মতিঝিল"};
  auto engine = preparedEngine(context);
  engine->shutdown();
  EXPECT_FALSE(engine->hasSidecar());
  EXPECT_EQ(engine->loadedHotwords(), Texts{"মতিঝিল"}) << "shutdown keeps the loaded list";
  EXPECT_FALSE(engine->liveAudio(speech(1600), "me").has_value());
  const long first = fake.starts().at(0);
  EXPECT_TRUE(eventually([&] { return ::kill(first, 0) != 0; })) << "the process still runs";

  engine->prepare(context);
  EXPECT_EQ(fake.ops(), (Texts{"load", "load"}));
  EXPECT_EQ(fake.starts().size(), 2u);
}

TEST_F(ZipformerEngineTest, ShutdownEndsAWaitingDictationRequestAndALoadInFlight) {
  auto engine = preparedEngine();
  StreamRecorder<TranscriptEvent> recorder(engine->start());
  fake.override("audio", {{"hold", fake.holdFile("never").string()}});
  auto appended = std::async(std::launch::async, [&] { engine->append(speech(1600)); });
  ASSERT_TRUE(fake.waitForCount("audio", 1));
  engine->shutdown();
  appended.get();  // the request failed with "terminated", which append does not pass on
  engine->finish();
  ASSERT_TRUE(recorder.waitUntilEnded());
  EXPECT_FALSE(recorder.endError());
  EXPECT_TRUE(recorder.elements().empty());

  // A load into a new process that a shutdown overtakes leaves nothing loaded.
  fake.override("load", {{"hold", fake.holdFile("never").string()}});
  auto prepared =
      std::async(std::launch::async, [&] { return failureOf([&] { engine->prepare({}); }); });
  ASSERT_TRUE(fake.waitForCount("load", 2));
  engine->shutdown();
  EXPECT_EQ(prepared.get(), "terminated");
  EXPECT_FALSE(engine->hasSidecar());
  const long loading = fake.requestsOf("load").back().pid;
  EXPECT_TRUE(eventually([&] { return ::kill(loading, 0) != 0; })) << "the loading process runs";
}

// --- A child that dies, a request that is never answered ----------------------------------

TEST_F(ZipformerEngineTest, ChildThatDiedIsLoadedAgainBeforeDictationGoesOn) {
  auto engine = preparedEngine();
  const long first = fake.starts().at(0);
  ASSERT_EQ(::kill(static_cast<pid_t>(first), SIGKILL), 0);
  ASSERT_TRUE(eventually([&] { return ::kill(static_cast<pid_t>(first), 0) != 0; }));
  // A live caption that comes in meanwhile must not start a child without the model.
  EXPECT_FALSE(engine->liveAudio(speech(1600), "me").has_value());
  EXPECT_EQ(fake.starts().size(), 1u) << "a request started a child that was never sent load";

  engine->prepare({});  // the same hotwords, but the child they were loaded into has gone
  StreamRecorder<TranscriptEvent> recorder(engine->start());
  engine->append(speech(1600));
  engine->finish();
  ASSERT_TRUE(recorder.waitUntilEnded());
  EXPECT_FALSE(recorder.endError());
  EXPECT_EQ(textsOf(recorder.elements()), (Texts{"volatile কথা1", "final কথা1"}));
  EXPECT_EQ(fake.ops(), (Texts{"load", "load", "start", "audio", "finish"}));
  EXPECT_EQ(engine->liveAudio(speech(1600), "me"), "কথা2") << "live captions work again too";
}

TEST_F(ZipformerEngineTest, StreamOfAChildThatDiedSendsNothingToItsSuccessor) {
  auto engine = preparedEngine();
  StreamRecorder<TranscriptEvent> recorder(engine->start());
  const auto first = static_cast<pid_t>(fake.starts().at(0));
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  ASSERT_TRUE(eventually([&] { return ::kill(first, 0) != 0; }));
  engine->prepare({});  // a new child, loaded; the open stream was started in the old one
  engine->append(speech(1600));
  const auto cut = engine->endSentence();
  ASSERT_TRUE(cut.has_value()) << "a failed cut still settles the sentence";
  EXPECT_TRUE(cut->words.empty());
  EXPECT_EQ(fake.count("audio"), 0u) << "audio of the old stream reached the new child";
  EXPECT_EQ(fake.count("cut"), 0u) << "a cut of the old stream reached the new child";
  engine->cancel();
  ASSERT_TRUE(recorder.waitUntilEnded());
  EXPECT_EQ(fake.ops(), (Texts{"load", "start", "load"}));
}

TEST_F(ZipformerEngineTest, RequestsThatAreNeverAnsweredComeBackWithinTheirBounds) {
  auto configuration = this->configuration();
  configuration.streamSeconds = 0.3;
  configuration.liveSeconds = 0.3;
  auto engine = makeEngine(configuration);
  engine->prepare({});
  Diagnostics::resetCounts();
  StreamRecorder<TranscriptEvent> recorder(engine->start());
  fake.override("audio", {{"hang", true}});
  fake.override("laudio", {{"hang", true}});
  const auto started = std::chrono::steady_clock::now();
  engine->append(speech(1600));
  EXPECT_FALSE(engine->liveAudio(speech(1600), "me").has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_EQ(Diagnostics::count("ZipformerEngine", "audio request failed; that audio is lost"), 1u);
  EXPECT_EQ(Diagnostics::count("ZipformerEngine", "live caption request failed"), 1u);

  fake.clearOverride("audio");
  engine->append(speech(1600));  // the child still serves the stream
  engine->finish();
  ASSERT_TRUE(recorder.waitUntilEnded());
  EXPECT_EQ(textsOf(recorder.elements()), (Texts{"volatile কথা1", "final কথা1"}));
}

}  // namespace
}  // namespace nelva
