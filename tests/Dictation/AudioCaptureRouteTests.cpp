// Audio capture when the microphone is missing or moves: the back-off retries of waiting
// consumers, route changes with and without consumers, choosing the input device, and dropping
// the capture while audio still flows.

#include <gtest/gtest.h>

#include "NelvaCore/Foundation/Deadline.hpp"
#include "NelvaCore/Foundation/Diagnostics.hpp"
#include "NelvaCore/Foundation/TaskPool.hpp"
#include "tests/Dictation/AudioCaptureFixture.hpp"

namespace nelva {
namespace {

using namespace nelva::testing;
using Outcome = ScriptedAudioBackend::StartOutcome;

bool waitForStartAttempts(ScriptedAudioBackend& audio, std::size_t attempts) {
  return audio.waitUntil([&](const auto& c) { return c.startAttempts >= attempts; }, 10s);
}

bool waitForStarts(ScriptedAudioBackend& audio, std::size_t starts) {
  return audio.waitUntil([&](const auto& c) { return c.starts >= starts; }, 10s);
}

const ScriptedAudioBackend::Device builtIn{
    .info = {.id = 1, .uid = "built-in", .name = "Built-in Microphone"},
    .format = {.sampleRate = 48000, .channelCount = 2}};
const ScriptedAudioBackend::Device headset{.info = {.id = 2, .uid = "headset", .name = "Headset"},
                                           .format = {.sampleRate = 16000, .channelCount = 1}};

class TwoMicrophones : public AudioCaptureTest {
 protected:
  TwoMicrophones() { audio->setDevices({builtIn, headset}, 1); }
};

TEST_F(AudioCaptureTest, AWaitingConsumerIsRetriedWithBackOffThenEveryFiveSeconds) {
  audio->setStartOutcome(Outcome::fail);
  Collector consumer;
  const auto id = capture->addConsumer(true, consumer.handler());
  EXPECT_FALSE(id.empty());
  EXPECT_EQ(audio->counts().startAttempts, 1u);

  const double expected[] = {0.2, 0.6, 1.4, 3.0, 6.2, 11.2, 16.2, 21.2};
  std::size_t attempts = 1;
  for (double at : expected) {
    SCOPED_TRACE(at);
    const auto fired = timer.fireNext();
    ASSERT_TRUE(fired) << "no retry was scheduled";
    EXPECT_NEAR(*fired, at, 1e-9);
    ASSERT_TRUE(waitForStartAttempts(*audio, ++attempts));
  }

  // The microphone comes back: the next retry starts it and the consumer hears it.
  audio->setStartOutcome(Outcome::succeed);
  const auto fired = timer.fireNext();
  ASSERT_TRUE(fired);
  EXPECT_NEAR(*fired, 26.2, 1e-9);
  ASSERT_TRUE(waitForStarts(*audio, 1));
  settle();
  EXPECT_EQ(timer.pending(), 0u) << "retries went on after the start";
  deliver(10);
  EXPECT_GT(consumer.calls(), 0u);
  EXPECT_EQ(capture->samplesWritten(), 0);
}

TEST_F(AudioCaptureTest, AConsumerWaitsForAMicrophoneThatIsNotThereYet) {
  audio->setDevices({}, std::nullopt);
  Collector consumer;
  capture->addConsumer(true, consumer.handler());
  ASSERT_TRUE(timer.fireNext());
  settle();
  EXPECT_FALSE(capturing());
  audio->setDevices({builtIn}, 1);
  ASSERT_TRUE(timer.fireNext());
  ASSERT_TRUE(waitForStarts(*audio, 1));
  deliver(10);
  EXPECT_GT(consumer.calls(), 0u);
}

TEST_F(AudioCaptureTest, RemovingTheLastConsumerEndsTheRetries) {
  audio->setStartOutcome(Outcome::fail);
  const auto id = capture->addConsumer(true, [](const std::vector<float>&) {});
  ASSERT_TRUE(timer.fireNext());
  ASSERT_TRUE(waitForStartAttempts(*audio, 2));
  capture->removeConsumer(id);
  audio->setStartOutcome(Outcome::succeed);
  // The retry that was already scheduled finds nobody waiting and stops.
  ASSERT_TRUE(timer.fireNext());
  settle();
  EXPECT_EQ(audio->counts().startAttempts, 2u);
  EXPECT_EQ(timer.pending(), 0u);
  EXPECT_FALSE(capturing());
}

TEST_F(AudioCaptureTest, ARouteChangeWithConsumersRebuildsAndRestarts) {
  Collector consumer;
  capture->addConsumer(false, consumer.handler());
  deliver(5);
  const AudioFormat mono44{.sampleRate = 44100, .channelCount = 1};
  audio->setDeviceFormat(1, mono44);
  audio->changeRoute();
  ASSERT_TRUE(configurationChanges.waitFor(1));
  const auto fired = timer.fireNext();
  ASSERT_TRUE(fired);
  EXPECT_NEAR(*fired, 0.2, 1e-9);
  ASSERT_TRUE(waitForStarts(*audio, 2));
  EXPECT_EQ(audio->capturingFormat(), mono44);
  EXPECT_EQ(audio->counts().enginesMade, 2u);

  // The new engine's converter takes the new format; the stream starts afresh.
  const auto before = consumer.samples().size();
  deliver(60, mono44);
  const auto after = consumer.samples();
  const double exact = 60 * 1024.0 * 16000 / 44100;
  EXPECT_LE(double(after.size() - before), exact);
  EXPECT_GE(double(after.size() - before), exact - 1500);
  const std::span<const float> fresh(after.data() + before + 2000, 16000);
  EXPECT_NEAR(fitSine(fresh, 440, 16000).amplitude, 0.5, 0.004);
}

TEST_F(AudioCaptureTest, ARouteChangeWithoutConsumersOnlyTellsTheHost) {
  capture->start();
  capture->stop();
  EXPECT_EQ(audio->counts().enginesMade, 1u) << "a healthy engine was rebuilt";

  capture->start();
  deliver(3);
  audio->changeRoute();  // the scripted engine stops, as the platform's does
  ASSERT_TRUE(configurationChanges.waitFor(1));
  settle();
  EXPECT_EQ(timer.pending(), 0u);
  EXPECT_EQ(audio->counts().enginesMade, 1u);
  // stop() notices that the change stopped the engine and rebuilds it, then prepares it.
  const auto prepares = audio->counts().prepares;
  capture->stop();
  EXPECT_EQ(audio->counts().enginesMade, 2u);
  EXPECT_EQ(audio->counts().prepares, prepares + 1);
  capture->start();
  EXPECT_TRUE(capturing());
}

TEST_F(AudioCaptureTest, ADiscardedEngineNoLongerReportsRouteChanges) {
  Collector consumer;
  capture->addConsumer(false, consumer.handler());
  audio->changeRoute();
  ASSERT_TRUE(configurationChanges.waitFor(1));
  settle();
  audio->changeRoute();  // reaches the old engine, whose observer is gone, and no running one
  settle();
  EXPECT_EQ(configurationChanges.count(), 1);
  ASSERT_TRUE(timer.fireNext());
  ASSERT_TRUE(waitForStarts(*audio, 2));
}

TEST_F(TwoMicrophones, ARetryFromBeforeADeviceChangeDoesNothing) {
  audio->setStartOutcome(Outcome::fail);
  capture->addConsumer(true, [](const std::vector<float>&) {});
  ASSERT_EQ(timer.pending(), 1u);
  capture->useInputDevice(2);  // discards the input again and schedules its own retry
  settle();
  ASSERT_EQ(timer.pending(), 2u);
  ASSERT_TRUE(timer.fireNext());  // the older one
  settle();
  EXPECT_EQ(audio->counts().startAttempts, 1u) << "a stale retry tried to start";
  audio->setStartOutcome(Outcome::succeed);
  ASSERT_TRUE(timer.fireNext());
  ASSERT_TRUE(waitForStarts(*audio, 1));
  EXPECT_EQ(audio->capturingDevice(), 2u);
}

TEST_F(TwoMicrophones, ANewDeviceWithConsumersRestartsOnIt) {
  struct Case {
    bool dictating;
    int hostTold;
  };
  for (const auto& c : {Case{false, 0}, Case{true, 1}}) {
    SCOPED_TRACE(c.dictating);
    auto audio = ScriptedAudioBackend::make(builtIn.format);
    audio->setDevices({builtIn, headset}, 1);
    ManualRetryTimer timer;
    Counter changes;
    auto capture = AudioCapture::make(1, {.backend = audio, .retryTimer = timer.timer()});
    capture->onConfigurationChange = [&] { changes.bump(); };
    const auto id = capture->addConsumer(false, [](const std::vector<float>&) {});
    if (c.dictating) capture->start();
    capture->useInputDevice(2);
    capture->prepare();
    EXPECT_EQ(changes.count(), c.hostTold);
    EXPECT_FALSE(audio->capturingFormat()) << "the old input was kept";
    const auto fired = timer.fireNext();
    ASSERT_TRUE(fired);
    EXPECT_NEAR(*fired, 0.2, 1e-9);
    ASSERT_TRUE(waitForStarts(*audio, 2));
    EXPECT_EQ(audio->capturingDevice(), 2u);
    EXPECT_EQ(audio->capturingFormat(), headset.format);
    if (c.dictating) capture->stop();
    capture->removeConsumer(id);
  }
}

TEST_F(TwoMicrophones, TheDeviceInUseIsNotRestarted) {
  capture->addConsumer(false, [](const std::vector<float>&) {});
  capture->useInputDevice(1);
  settle();
  EXPECT_TRUE(capturing());
  EXPECT_EQ(audio->counts().enginesMade, 1u);
  EXPECT_EQ(timer.pending(), 0u);
  EXPECT_EQ(configurationChanges.count(), 0);
}

TEST_F(TwoMicrophones, ANewDeviceDuringADictationWaitsForItsEnd) {
  capture->start();
  capture->useInputDevice(2);
  settle();
  EXPECT_EQ(audio->capturingDevice(), 1u);
  EXPECT_EQ(configurationChanges.count(), 0);
  capture->stop();  // released and prepared again, now on the chosen device
  capture->start();
  EXPECT_EQ(audio->capturingDevice(), 2u);
  EXPECT_EQ(audio->capturingFormat(), headset.format);
}

TEST_F(TwoMicrophones, AnIdleCaptureAppliesTheDeviceAtOnceOnlyWithPermission) {
  capture->useInputDevice(2);
  settle();
  EXPECT_EQ(audio->counts().devicePins, 1u);

  auto undecided = ScriptedAudioBackend::make(builtIn.format);
  undecided->setDevices({builtIn, headset}, 1);
  undecided->setMicrophonePermission(MicrophonePermission::notDetermined);
  auto other = AudioCapture::make(1, {.backend = undecided});
  other->useInputDevice(2);
  other->prepare();
  EXPECT_EQ(undecided->counts().devicePins, 0u);
  other->start();  // the start applies it
  EXPECT_EQ(undecided->capturingDevice(), 2u);
}

TEST_F(TwoMicrophones, TheSystemDefaultChoiceWaitsForARebuild) {
  capture->useInputDevice(2);
  capture->start();
  EXPECT_EQ(audio->capturingDevice(), 2u);
  capture->stop();
  capture->useInputDevice(std::nullopt);
  settle();
  capture->start();
  EXPECT_EQ(audio->capturingDevice(), 2u) << "the same engine keeps its pin";
  audio->changeRoute();
  ASSERT_TRUE(configurationChanges.waitFor(1));
  capture->stop();  // rebuilds the stopped engine
  capture->start();
  EXPECT_EQ(audio->capturingDevice(), 1u);
}

TEST_F(TwoMicrophones, ARefusedPinKeepsTheCurrentDevice) {
  audio->setRefusesDevicePins(true);
  const auto refused = Diagnostics::count("AudioCapture", "input device pin refused");
  capture->useInputDevice(2);
  capture->start();
  EXPECT_EQ(audio->capturingDevice(), 1u);
  EXPECT_GT(Diagnostics::count("AudioCapture", "input device pin refused"), refused);
  deliver(5);
  EXPECT_GT(capture->samplesWritten(), 0);
}

TEST(AudioCaptureLifetime, DroppingARunningCaptureWithoutStopIsSafe) {
  auto audio = ScriptedAudioBackend::make({48000, 2});
  ManualRetryTimer timer;
  Collector consumer;
  auto capture = AudioCapture::make(1, {.backend = audio, .retryTimer = timer.timer()});
  capture->addConsumer(false, consumer.handler());
  capture->start();
  for (int i = 0; i < 5; ++i) audio->deliver(sineBuffer({48000, 2}, 1024, i * 1024, 440, {0.5f}));
  const auto heard = consumer.calls();
  ASSERT_GT(heard, 0u);
  std::weak_ptr<AudioCapture> weak = capture;
  capture.reset();
  EXPECT_TRUE(weak.expired());
  // A late buffer and a route change find nobody.
  audio->deliver(sineBuffer({48000, 2}, 1024, 0, 440, {0.5f}));
  audio->changeRoute();
  EXPECT_EQ(consumer.calls(), heard);
  ASSERT_TRUE(TaskPool::shared().waitUntilIdle(deadlineAfter(10)));
  EXPECT_FALSE(audio->capturingFormat()) << "the dropped capture's engine still runs";
}

TEST(AudioCaptureLifetime, APendingRetryOutlivesItsCaptureHarmlessly) {
  auto audio = ScriptedAudioBackend::make({48000, 2});
  audio->setStartOutcome(Outcome::fail);
  ManualRetryTimer timer;
  auto capture = AudioCapture::make(1, {.backend = audio, .retryTimer = timer.timer()});
  capture->addConsumer(true, [](const std::vector<float>&) {});
  capture.reset();
  audio->setStartOutcome(Outcome::succeed);
  ASSERT_TRUE(timer.fireNext());
  ASSERT_TRUE(TaskPool::shared().waitUntilIdle(deadlineAfter(10)));
  EXPECT_EQ(audio->counts().startAttempts, 1u);
  EXPECT_EQ(timer.pending(), 0u);
}

TEST(AudioCaptureLifetime, TheLastReferenceMayGoInsideAConsumer) {
  auto audio = ScriptedAudioBackend::make({48000, 2});
  auto holder = AudioCapture::make(1, {.backend = audio});
  std::weak_ptr<AudioCapture> weak = holder;
  int calls = 0;
  holder->addConsumer(false, [&](const std::vector<float>&) {
    ++calls;
    holder.reset();  // on the tap thread, which is this test's thread here
  });
  for (int i = 0; i < 20 && holder; ++i) {
    audio->deliver(sineBuffer({48000, 2}, 1024, i * 1024, 440, {0.5f}));
  }
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(weak.expired());
  ASSERT_TRUE(TaskPool::shared().waitUntilIdle(deadlineAfter(10)));
  EXPECT_FALSE(audio->capturingFormat());
}

}  // namespace
}  // namespace nelva
