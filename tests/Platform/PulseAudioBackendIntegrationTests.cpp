// The PulseAudio backend against a private server the test starts: devices, formats, the tap
// receiving exactly what a pipe microphone was fed, and route-change notices.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <numeric>

#include "NelvaCore/Platform/PulseAudioBackend.hpp"
#include "tests/Support/PrivatePulseServer.hpp"

namespace nelva {
namespace {

using namespace std::chrono_literals;
using testing::PrivatePulseServer;

constexpr AudioFormat stereo48{.sampleRate = 48000, .channelCount = 2};
constexpr AudioFormat mono16{.sampleRate = 16000, .channelCount = 1};

// Buffers a tap received, on the engine's thread, for the test to wait on.
class TapRecorder {
 public:
  AudioTapBlock tap() {
    return [this](const AudioPCMBuffer& buffer, const AudioTime& time) {
      std::lock_guard guard(mutex_);
      buffers_.push_back(buffer);
      times_.push_back(time.sampleTime);
      changed_.notify_all();
    };
  }
  bool waitForFrames(std::size_t frames, std::chrono::milliseconds bound = 20s) {
    std::unique_lock guard(mutex_);
    return changed_.wait_for(guard, bound, [&] { return framesLocked() >= frames; });
  }
  std::vector<AudioPCMBuffer> buffers() {
    std::lock_guard guard(mutex_);
    return buffers_;
  }
  std::vector<std::int64_t> times() {
    std::lock_guard guard(mutex_);
    return times_;
  }

 private:
  std::size_t framesLocked() const {
    std::size_t frames = 0;
    for (const auto& b : buffers_) frames += b.frameLength;
    return frames;
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<AudioPCMBuffer> buffers_;
  std::vector<std::int64_t> times_;
};

class Notices {
 public:
  std::function<void()> observer() {
    return [this] {
      std::lock_guard guard(mutex_);
      ++count_;
      changed_.notify_all();
    };
  }
  bool waitFor(int count, std::chrono::milliseconds bound = 20s) {
    std::unique_lock guard(mutex_);
    return changed_.wait_for(guard, bound, [&] { return count_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

class PulseAudioBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PrivatePulseServer::available()) GTEST_SKIP() << PrivatePulseServer::missing;
    server = std::make_unique<PrivatePulseServer>(
        std::vector<PrivatePulseServer::Microphone>{{"desk", stereo48}, {"headset", mono16}});
    ASSERT_TRUE(server->ready()) << server->log();
    // A loaded machine can hold the server back for seconds; nothing here is about timeouts.
    backend = std::make_shared<PulseAudioBackend>(
        PulseAudioOptions{.server = server->address(), .timeout = 20s});
  }

  std::uint32_t idOf(const std::string& uid) {
    for (const auto& device : backend->inputDevices()) {
      if (device.uid == uid) return device.id;
    }
    ADD_FAILURE() << "no device " << uid;
    return 0;
  }

  std::unique_ptr<PrivatePulseServer> server;
  std::shared_ptr<PulseAudioBackend> backend;
};

TEST_F(PulseAudioBackendTest, ListsTheMicrophonesButNotTheMonitors) {
  ASSERT_TRUE(server->pactl({"load-module", "module-null-sink", "sink_name=speakers"}));
  const auto devices = backend->inputDevices();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].uid, "desk");
  EXPECT_EQ(devices[0].name, "desk");
  EXPECT_EQ(devices[1].uid, "headset");
  EXPECT_NE(devices[0].id, devices[1].id);
  EXPECT_EQ(backend->defaultInputDevice(), devices[0]);
  ASSERT_TRUE(server->pactl({"set-default-source", "headset"}));
  EXPECT_EQ(backend->defaultInputDevice(), devices[1]);
  EXPECT_EQ(backend->microphonePermission(), MicrophonePermission::authorized);
}

TEST_F(PulseAudioBackendTest, FormatsFollowTheDefaultOrThePinnedSource) {
  auto engine = backend->makeEngine();
  EXPECT_EQ(engine->inputFormat(0), stereo48);
  EXPECT_EQ(engine->outputFormat(0), stereo48);
  EXPECT_EQ(engine->inputFormat(1), AudioFormat{});
  EXPECT_EQ(engine->inputDeviceID(), idOf("desk"));
  ASSERT_TRUE(engine->setInputDeviceID(idOf("headset")));
  EXPECT_EQ(engine->inputFormat(0), mono16);
  EXPECT_EQ(engine->inputDeviceID(), idOf("headset"));
  EXPECT_FALSE(engine->setInputDeviceID(9999));
  EXPECT_EQ(engine->inputDeviceID(), idOf("headset"));
}

TEST_F(PulseAudioBackendTest, TheTapReceivesExactlyWhatTheMicrophoneWasFed) {
  TapRecorder recorder;
  auto engine = backend->makeEngine();
  engine->installTap(0, 1024, std::nullopt, recorder.tap());
  EXPECT_THROW(engine->installTap(0, 1024, std::nullopt, recorder.tap()), AudioEngineException);
  ASSERT_TRUE(engine->start());
  EXPECT_TRUE(engine->isRunning());

  // Left a ramp, right its negative: both channels and their order are checked.
  constexpr std::size_t frames = 30 * 1024;
  std::vector<float> fed(frames * 2);
  for (std::size_t f = 0; f < frames; ++f) {
    fed[2 * f] = float(f % 1000) / 1000.0f;
    fed[2 * f + 1] = -float(f % 777) / 777.0f;
  }
  ASSERT_TRUE(server->feedPaced("desk", fed, 4096, 4.0));
  ASSERT_TRUE(recorder.waitForFrames(frames));

  const auto buffers = recorder.buffers();
  std::size_t frame = 0;
  for (const auto& buffer : buffers) {
    ASSERT_EQ(buffer.format, stereo48);
    ASSERT_EQ(buffer.frameLength, 1024u);
    for (std::uint32_t i = 0; i < buffer.frameLength; ++i, ++frame) {
      ASSERT_EQ(buffer.channel(0)[i], fed[2 * frame]) << "frame " << frame;
      ASSERT_EQ(buffer.channel(1)[i], fed[2 * frame + 1]) << "frame " << frame;
    }
  }
  EXPECT_EQ(frame, frames);
  const auto times = recorder.times();
  for (std::size_t i = 0; i < times.size(); ++i) EXPECT_EQ(times[i], std::int64_t(i) * 1024);

  engine->stop();
  EXPECT_FALSE(engine->isRunning());
  engine->removeTap(0);
}

TEST_F(PulseAudioBackendTest, ANewDefaultSourceIsARouteChange) {
  // Declared before the engine, so that they outlive its loop thread: a second notice (the
  // stream moved, then the server's default changed) may still be on its way when the test ends.
  Notices notices;
  TapRecorder recorder;
  auto engine = backend->makeEngine();
  engine->addConfigurationChangeObserver(notices.observer());
  engine->installTap(0, 1024, std::nullopt, recorder.tap());
  ASSERT_TRUE(engine->start()) << server->log();
  ASSERT_TRUE(server->pactl({"set-default-source", "headset"})) << server->log();
  // The server's log says whether it saw the change and moved the stream, when no notice came.
  EXPECT_TRUE(notices.waitFor(1)) << server->log();
}

TEST_F(PulseAudioBackendTest, APinnedSourceThatGoesAwayStopsTheEngineAndIsReported) {
  Notices notices;
  TapRecorder recorder;
  auto engine = backend->makeEngine();
  ASSERT_TRUE(engine->setInputDeviceID(idOf("headset")));
  engine->addConfigurationChangeObserver(notices.observer());
  engine->installTap(0, 1024, std::nullopt, recorder.tap());
  ASSERT_TRUE(engine->start()) << server->log();
  ASSERT_TRUE(server->pactl({"unload-module", "module-pipe-source"})) << server->log();
  EXPECT_TRUE(notices.waitFor(1)) << server->log();
  EXPECT_FALSE(engine->isRunning());
  EXPECT_EQ(engine->inputFormat(0), AudioFormat{});
  EXPECT_FALSE(engine->start());
}

TEST(PulseAudioBackendWithoutServer, AMissingServerIsAMissingMicrophone) {
  testing::TemporaryFolder folder;
  PulseAudioBackend backend(
      {.server = "unix:" + (folder.path() / "nothing").string(), .timeout = 2000ms});
  EXPECT_TRUE(backend.inputDevices().empty());
  EXPECT_FALSE(backend.defaultInputDevice());
  auto engine = backend.makeEngine();
  EXPECT_EQ(engine->inputFormat(0), AudioFormat{});
  engine->prepare();
  EXPECT_FALSE(engine->start());
  EXPECT_FALSE(engine->isRunning());
  EXPECT_FALSE(engine->setInputDeviceID(1));
}

}  // namespace
}  // namespace nelva
