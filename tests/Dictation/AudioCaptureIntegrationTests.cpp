// Audio capture on the real PulseAudio backend, against a private server the test starts: a
// known 48 kHz stereo signal fed into a pipe microphone reaches the ring as 16 kHz mono, and a
// new default microphone under a waiting consumer restarts the capture there.

#include <gtest/gtest.h>

#include <thread>

#include "NelvaCore/Dictation/AudioDeviceChoice.hpp"
#include "NelvaCore/Platform/PulseAudioBackend.hpp"
#include "tests/Dictation/AudioCaptureFixture.hpp"
#include "tests/Support/PrivatePulseServer.hpp"

namespace nelva {
namespace {

using namespace nelva::testing;

constexpr AudioFormat stereo48{.sampleRate = 48000, .channelCount = 2};
constexpr AudioFormat mono16{.sampleRate = 16000, .channelCount = 1};

// Polls a condition that other threads make true, within a generous bound.
template <class F>
bool eventually(F condition, std::chrono::milliseconds bound = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return condition();
}

class PulseAudioCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PrivatePulseServer::available()) GTEST_SKIP() << PrivatePulseServer::missing;
    server = std::make_unique<PrivatePulseServer>(
        std::vector<PrivatePulseServer::Microphone>{{"desk", stereo48}, {"headset", mono16}});
    ASSERT_TRUE(server->ready()) << server->log();
    backend = std::make_shared<PulseAudioBackend>(PulseAudioOptions{.server = server->address()});
    capture = AudioCapture::make(60, {.backend = backend});
    capture->onSamples = dictated.handler();
    capture->onFirstBuffer = [this](double) { firstBuffers.bump(); };
    capture->onConfigurationChange = [this] { changes.bump(); };
  }

  std::unique_ptr<PrivatePulseServer> server;
  std::shared_ptr<PulseAudioBackend> backend;
  Collector dictated;
  Counter firstBuffers;
  Counter changes;
  std::shared_ptr<AudioCapture> capture;
};

TEST_F(PulseAudioCapture, AKnownSignalReachesTheRingAt16kHzMono) {
  capture->prepare();
  capture->start();
  // Two seconds of 440 Hz, 0.5 on the left and 0.3 on the right, at twice real time.
  constexpr std::int64_t frames = 2 * 48000;
  const auto signal = interleavedSine(stereo48, frames, 0, 440, {0.5f, 0.3f});
  ASSERT_TRUE(server->feedPaced("desk", signal, 2048, 2.0));
  // All but the last partial tap buffer and the resampler's delay arrive.
  ASSERT_TRUE(eventually([&] { return capture->samplesWritten() >= 32000 - 1024 - 1500; }))
      << capture->samplesWritten();
  capture->stop();

  const auto written = capture->samplesWritten();
  EXPECT_LE(written, 32000);
  const auto ring = capture->read(0, written);
  EXPECT_EQ(ring, dictated.samples());
  EXPECT_EQ(firstBuffers.count(), 1);
  const auto fit = fitSine(std::span<const float>(ring.data() + 2000, 16000), 440, 16000);
  EXPECT_NEAR(fit.amplitude, 0.4, 0.004);
  EXPECT_LT(fit.residual, 0.002);
}

TEST_F(PulseAudioCapture, ANewDefaultMicrophoneRestartsAWaitingConsumerOnIt) {
  Collector consumer;
  const auto id = capture->addConsumer(true, consumer.handler());
  ASSERT_TRUE(server->pactl({"set-default-source", "headset"}));
  ASSERT_TRUE(changes.waitFor(1));
  // The real back-off timer restarts the input 0.2 s later, now on the headset's 16 kHz mono,
  // which passes through unchanged.
  std::vector<float> ramp(16000);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = float(i % 400) / 400.0f - 0.5f;
  // Feed until the restarted capture hears the headset.
  ASSERT_TRUE(eventually([&] {
    server->feed("headset", std::vector<float>(1024, 0.25f));
    const auto heard = consumer.samples();
    return !heard.empty() && heard.back() == 0.25f;
  }));
  const auto before = consumer.samples().size();
  ASSERT_TRUE(server->feed("headset", ramp));
  // Buffers of the steady level fed while the input restarted may still come before the ramp:
  // wait for the ramp's start and what follows it, not for a count of samples.
  const auto from = std::ptrdiff_t(before > 2048 ? before - 2048 : 0);
  std::vector<float> heard;
  ASSERT_TRUE(eventually([&] {
    heard = consumer.samples();
    const auto found = std::find(heard.begin() + from, heard.end(), -0.5f);
    return found != heard.end() && heard.end() - found >= std::ptrdiff_t(15 * 1024);
  }));
  // Find the ramp's start and check what follows sample by sample.
  auto start = std::find(heard.begin() + from, heard.end(), -0.5f);
  ASSERT_NE(start, heard.end());
  for (std::size_t i = 0; i < 15 * 1024 && start + std::ptrdiff_t(i) != heard.end(); ++i) {
    ASSERT_NEAR(start[std::ptrdiff_t(i)], ramp[i], 1e-6) << "at " << i;
  }
  capture->removeConsumer(id);

  // The picker shows both microphones, the default first by name.
  const auto rows =
      AudioDeviceChoice::options("", backend->inputDevices(), backend->defaultInputDevice()->name);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].second, "System default (headset)");
  EXPECT_EQ(rows[1].first, "desk");
}

}  // namespace
}  // namespace nelva
