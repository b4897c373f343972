// Audio capture on a scripted microphone: conversion to 16 kHz mono into the ring, onSamples and
// the consumers; dictation and consumers side by side; permission; failed starts; dropped
// buffers; the exported start function.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>

#include "NelvaCore/Dictation/NelvaStartInput.hpp"
#include "NelvaCore/Foundation/Diagnostics.hpp"
#include "NelvaCore/Foundation/NelvaError.hpp"
#include "NelvaCore/Platform/FileAudioBackend.hpp"
#include "tests/Dictation/AudioCaptureFixture.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva {
namespace {

using namespace nelva::testing;

// What 48 kHz buffers of 1024 frames give at 16 kHz, less at most the resampler's start-up delay.
void expectConvertedLength(std::size_t got, int buffers) {
  // At 48 kHz three input frames make one output sample, so 100 buffers are 102400 frames and
  // 34133.3 samples. A count from 32634 to 34133 passes for them.
  const double exact = buffers * 1024.0 / 3.0;
  EXPECT_LE(double(got), exact);
  EXPECT_GE(double(got), exact - 1500) << "more than the resampler's delay went missing";
}

// The converted 440 Hz sine over whole seconds after the start-up delay: the mixed-down
// amplitude, and almost nothing else.
void expectMixedDownSine(const std::vector<float>& samples, double amplitude) {
  // The span below reads up to index 17999, so a shorter vector has to end the helper here. A
  // failed ASSERT returns from this function alone; the calling test goes on.
  ASSERT_GE(samples.size(), 20000u);
  // The first 2000 samples hold the resampler's start-up and would spoil the fit. The 16000 that
  // follow are one second at 16 kHz, which is 440 whole periods, so no partial period skews the
  // amplitude.
  const std::span<const float> steady(samples.data() + 2000, 16000);
  const auto fit = fitSine(steady, 440, 16000);
  EXPECT_NEAR(fit.amplitude, amplitude, 0.004);
  EXPECT_LT(fit.residual, 0.002);
}

// The ring read from index 0 must equal, sample for sample, the joined pieces that onSamples
// received. A full buffer converts to 1024 / 3 = 341.3 samples, rounded up to 342 for the size
// check.
TEST_F(AudioCaptureTest, StereoAt48kHzArrivesAs16kHzMonoInTheRingAndAtOnSamples) {
  capture->start();
  deliver(100);
  const auto written = capture->samplesWritten();
  expectConvertedLength(std::size_t(written), 100);
  const auto ring = capture->read(0, written);
  EXPECT_EQ(ring, dictated.samples());
  expectMixedDownSine(ring, 0.4);
  // Every buffer fits its output room: the exact resampled length plus 32 samples of slack.
  for (std::size_t size : dictated.sizes()) EXPECT_LE(size, 342u + 32u);
  // The callback fires once for the start, not once for each of the 100 buffers.
  EXPECT_EQ(firstBuffers.count(), 1);
}

TEST_F(AudioCaptureTest, OtherRatesAndChannelCountsConvertToo) {
  struct Case {
    AudioFormat format;
    std::vector<float> amplitudes;
    double mixed;
  };
  // The expected amplitude is the mean of the channels: (0.2 + 0.4 + 0.6 + 0.0) / 4 = 0.3 for the
  // four-channel case. The rates cover downsampling, no rate change at 16000 and upsampling from
  // 8000.
  const Case cases[] = {
      {{44100, 1}, {0.6f}, 0.6},
      {{16000, 1}, {0.25f}, 0.25},
      {{8000, 4}, {0.2f, 0.4f, 0.6f, 0.0f}, 0.3},
      {{96000, 2}, {0.1f, 0.3f}, 0.2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format.sampleRate);
    auto backend = ScriptedAudioBackend::make(c.format);
    // A ring of 20 seconds outlasts the roughly three seconds delivered, so index 0 is still held
    // when the whole take is read back.
    auto capture = AudioCapture::make(20, {.backend = backend});
    capture->start();
    // Three seconds rounded up to whole buffers: at 44100 Hz that is 129.2, so 130 buffers and
    // about 48297 output samples, well over the 20000 that the sine check needs.
    const int buffers = int(std::ceil(3.0 * c.format.sampleRate / 1024));
    for (int i = 0; i < buffers; ++i) {
      // The start frame advances by 1024 per buffer, so the sine runs on without a phase jump. A
      // jump at the buffer edges would show up as residual in the fit.
      backend->deliver(sineBuffer(c.format, 1024, std::int64_t(i) * 1024, 440, c.amplitudes));
    }
    const double exact = buffers * 1024.0 * 16000 / c.format.sampleRate;
    const auto written = capture->samplesWritten();
    EXPECT_LE(double(written), exact);
    EXPECT_GE(double(written), exact - 1500);
    expectMixedDownSine(capture->read(0, written), c.mixed);
    capture->stop();
  }
}

TEST_F(AudioCaptureTest, ConsumersHearTheMicrophoneWithoutADictation) {
  Collector first;
  Collector second;
  // The first consumer starts the engine and the second joins it, which is why one start is
  // counted for both.
  const auto a = capture->addConsumer(false, first.handler());
  const auto b = capture->addConsumer(false, second.handler());
  EXPECT_NE(a, b);
  EXPECT_EQ(audio->counts().starts, 1u);
  deliver(70);
  EXPECT_EQ(first.samples(), second.samples());
  expectConvertedLength(first.samples().size(), 70);
  expectMixedDownSine(first.samples(), 0.4);
  // The ring, onSamples and the first-buffer callback belong to a dictation, so they stay
  // untouched while consumers alone are listening.
  EXPECT_EQ(capture->samplesWritten(), 0);
  EXPECT_EQ(dictated.calls(), 0u);
  EXPECT_EQ(firstBuffers.count(), 0);

  capture->removeConsumer(a);
  // Both consumers have been called equally often so far, so this one count serves as the baseline
  // for the remaining consumer and for the removed one.
  const auto before = second.calls();
  deliver(3);
  EXPECT_GT(second.calls(), before);
  EXPECT_EQ(first.calls(), before) << "a removed consumer still hears the microphone";
  EXPECT_TRUE(capturing());

  // Removing the last user takes the tap off and releases the input, then prepares once more. The
  // count is taken just before, so that one prepare can be told from earlier ones.
  const auto prepares = audio->counts().prepares;
  capture->removeConsumer(b);
  EXPECT_FALSE(capturing()) << "the input was not released";
  EXPECT_EQ(audio->counts().tapsRemoved, 1u);
  EXPECT_EQ(audio->counts().prepares, prepares + 1) << "no prepare after the release";
}

TEST_F(AudioCaptureTest, ADictationAndAConsumerRunOnOneEngine) {
  Collector consumer;
  const auto id = capture->addConsumer(false, consumer.handler());
  // These 20 buffers come before the dictation and must reach the consumer alone; the ring is
  // still empty after start() joins the running engine.
  deliver(20);
  capture->start();
  EXPECT_EQ(audio->counts().startAttempts, 1u) << "start restarted a running engine";
  EXPECT_EQ(capture->samplesWritten(), 0);
  deliver(20);
  EXPECT_EQ(firstBuffers.count(), 1);
  const auto written = capture->samplesWritten();
  // 20 buffers make at most 6826 samples; the bound of 6000 leaves room for the resampler's delay.
  EXPECT_GT(written, 6000);
  // The consumer got everything; the dictation only what came after its start.
  const auto all = consumer.samples();
  const auto ring = capture->read(0, written);
  ASSERT_LE(ring.size(), all.size());
  // Both sides are fed the same converted samples, so the ring has to match the tail of the
  // consumer's audio exactly, not just approximately.
  EXPECT_TRUE(std::equal(ring.begin(), ring.end(), all.end() - std::ptrdiff_t(ring.size())));

  // stop() ends the dictation but not the engine, because a consumer still needs it. The ring
  // stops growing yet stays readable, so a caller can fetch the take after stopping.
  capture->stop();
  EXPECT_TRUE(capturing()) << "stop released the consumer's engine";
  deliver(10);
  EXPECT_EQ(capture->samplesWritten(), written) << "the ring grew after stop";
  EXPECT_EQ(capture->read(0, written), ring) << "stop lost the dictation's audio";
  EXPECT_GT(consumer.samples().size(), all.size());
  capture->removeConsumer(id);
  EXPECT_FALSE(capturing());
}

// A start while already running empties the ring and rearms the callback without starting the
// engine again. Three calls to start() therefore give three first buffers but two engine starts,
// the second one after the stop.
TEST_F(AudioCaptureTest, EveryStartResetsTheRingAndRearmsTheFirstBuffer) {
  capture->start();
  deliver(10);
  EXPECT_EQ(firstBuffers.count(), 1);
  const auto firstTake = capture->samplesWritten();
  EXPECT_GT(firstTake, 0);
  capture->start();  // again, without stop
  EXPECT_EQ(capture->samplesWritten(), 0);
  deliver(10);
  EXPECT_EQ(firstBuffers.count(), 2);
  capture->stop();
  EXPECT_FALSE(capturing());
  capture->start();
  deliver(5);
  EXPECT_EQ(firstBuffers.count(), 3);
  EXPECT_EQ(audio->counts().starts, 2u);
}

TEST_F(AudioCaptureTest, ReadsAreClampedToWhatWasWritten) {
  capture->start();
  deliver(10);
  const auto written = capture->samplesWritten();
  // The offsets used below, written - 3 and samples 16 to 31, need a take of some length; ten
  // buffers give at most 3413 samples.
  ASSERT_GT(written, 100);
  EXPECT_TRUE(capture->read(written, 10).empty());
  EXPECT_TRUE(capture->read(written + 5, 10).empty());
  EXPECT_EQ(capture->read(written - 3, 1000).size(), 3u);
  // The largest count must be cut to what is held, without overflowing when an end index is worked
  // out from it.
  EXPECT_EQ(capture->read(0, std::numeric_limits<std::int64_t>::max()).size(),
            std::size_t(written));
  // Five samples from the lowest index end far before index 0, so nothing overlaps the take.
  EXPECT_EQ(capture->read(std::numeric_limits<std::int64_t>::min(), 5).size(), 0u);
  const auto all = capture->read(0, written);
  // At 16 kHz 0.001 s is index 16 and 0.002 s is index 32. The end is exclusive, which leaves 16
  // samples.
  const auto range = capture->samples({.start = 0.001, .end = 0.002});
  ASSERT_EQ(range.size(), 16u);
  EXPECT_TRUE(std::equal(range.begin(), range.end(), all.begin() + 16));
}

TEST_F(AudioCaptureTest, BuffersInAnotherFormatAreDropped) {
  capture->start();
  deliver(10);
  const auto written = capture->samplesWritten();
  // The count may already hold earlier drops, so the test compares the rise and not the total.
  const auto drops = Diagnostics::count("AudioCapture", "dropped a buffer in an unexpected format");
  // The first three buffers differ from the running format in rate alone, the next three in
  // channel count alone. Either mismatch is enough to drop a buffer, giving 3 + 3 = 6.
  deliver(3, {44100, 2});
  deliver(3, {48000, 1});
  EXPECT_EQ(capture->samplesWritten(), written);
  EXPECT_EQ(Diagnostics::count("AudioCapture", "dropped a buffer in an unexpected format"),
            drops + 6);
  // A dropped buffer does not end the take: audio in the original format is converted again
  // afterwards.
  deliver(3);
  EXPECT_GT(capture->samplesWritten(), written);
}

TEST_F(AudioCaptureTest, PermissionDecidesWhatStartsAndWhatPrepares) {
  struct Case {
    MicrophonePermission permission;
    bool startAllowed;
    bool prepares;
  };
  // An undecided permission lets a start through but holds back prepare(); restricted and denied
  // block both.
  const Case cases[] = {
      {MicrophonePermission::authorized, true, true},
      {MicrophonePermission::notDetermined, true, false},
      {MicrophonePermission::restricted, false, false},
      {MicrophonePermission::denied, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.permission));
    auto backend = ScriptedAudioBackend::make(stereo48);
    backend->setMicrophonePermission(c.permission);
    auto capture = AudioCapture::make(1, {.backend = backend});
    capture->prepare();
    EXPECT_EQ(backend->counts().prepares, c.prepares ? 1u : 0u);
    if (c.startAllowed) {
      capture->start();
      EXPECT_EQ(backend->counts().starts, 1u);
      capture->stop();
      // A consumer passes the same permission check as a dictation and causes its own engine start
      // once the dictation has released the input.
      const auto id = capture->addConsumer(false, [](const std::vector<float>&) {});
      EXPECT_EQ(backend->counts().starts, 2u);
      capture->removeConsumer(id);
      continue;
    }
    try {
      capture->start();
      ADD_FAILURE() << "start did not refuse";
    } catch (const NelvaError& error) {
      EXPECT_EQ(error, NelvaError::audio(AudioFailure::permissionDenied));
    }
    bool heard = false;
    try {
      // Asking for a retry does not soften a refusal: missing permission still throws, and the
      // handler is not kept for later.
      capture->addConsumer(true, [&](const std::vector<float>&) { heard = true; });
      ADD_FAILURE() << "addConsumer did not refuse";
    } catch (const NelvaError& error) {
      EXPECT_EQ(error, NelvaError::audio(AudioFailure::permissionDenied));
    }
    // The refusal comes before the engine is asked to start, so not even a failed attempt is
    // counted.
    EXPECT_EQ(backend->counts().startAttempts, 0u);
    // Nothing was registered: once allowed, a buffer reaches nobody.
    backend->setMicrophonePermission(MicrophonePermission::authorized);
    capture->start();
    backend->deliver(sineBuffer(stereo48, 1024, 0, 440, {0.5f, 0.5f}));
    EXPECT_FALSE(heard);
    capture->stop();
  }
}

TEST_F(AudioCaptureTest, FailedStartsReplaceTheEngineAndSayWhy) {
  struct Case {
    const char* what;
    std::function<void(ScriptedAudioBackend&)> script;
    AudioFailure failure;
  };
  // A missing device and a format with zero rate or zero channels are reported as noDevice. A
  // start that returns failure and one that raises are both reported as deviceBusy.
  const Case cases[] = {
      {"no sample rate",
       [](ScriptedAudioBackend& a) { a.setDeviceFormat(1, {.sampleRate = 0, .channelCount = 2}); },
       AudioFailure::noDevice},
      {"no channels",
       [](ScriptedAudioBackend& a) {
         a.setDeviceFormat(1, {.sampleRate = 48000, .channelCount = 0});
       },
       AudioFailure::noDevice},
      {"no default device", [](ScriptedAudioBackend& a) { a.setDevices({}, std::nullopt); },
       AudioFailure::noDevice},
      {"busy device",
       [](ScriptedAudioBackend& a) { a.setStartOutcome(ScriptedAudioBackend::StartOutcome::fail); },
       AudioFailure::deviceBusy},
      {"start raised",
       [](ScriptedAudioBackend& a) {
         a.setStartOutcome(ScriptedAudioBackend::StartOutcome::raise);
       },
       AudioFailure::deviceBusy},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto backend = ScriptedAudioBackend::make(stereo48);
    auto capture = AudioCapture::make(1, {.backend = backend});
    Collector samples;
    capture->onSamples = samples.handler();
    // The fault is set up after the capture is built, so it is start() that meets it and not
    // make().
    c.script(*backend);
    // Engines made during construction are left out of the count, so a rise of one is the
    // replacement for the failed engine.
    const auto made = backend->counts().enginesMade;
    try {
      capture->start();
      ADD_FAILURE() << "start succeeded";
    } catch (const NelvaError& error) {
      EXPECT_EQ(error, NelvaError::audio(c.failure));
    }
    EXPECT_EQ(backend->counts().enginesMade, made + 1) << "the failed engine was kept";
    // The dictation did not stay armed: a consumer's audio does not reach the ring.
    backend->setDevices({{.info = {.id = 1, .uid = "mic", .name = "Mic"}, .format = stereo48}}, 1);
    backend->setStartOutcome(ScriptedAudioBackend::StartOutcome::succeed);
    // Starting a consumer shows that the replacement engine works and lets audio flow, which would
    // expose a dictation still armed from the failed start.
    const auto id = capture->addConsumer(false, [](const std::vector<float>&) {});
    for (int i = 0; i < 5; ++i) backend->deliver(sineBuffer(stereo48, 1024, i * 1024, 440, {0.5f}));
    EXPECT_EQ(capture->samplesWritten(), 0);
    EXPECT_EQ(samples.calls(), 0u);
    capture->removeConsumer(id);
  }
}

TEST_F(AudioCaptureTest, AConsumerWithoutRetryIsRemovedWhenTheStartFails) {
  audio->setStartOutcome(ScriptedAudioBackend::StartOutcome::fail);
  Collector refused;
  try {
    capture->addConsumer(false, refused.handler());
    ADD_FAILURE() << "addConsumer succeeded";
  } catch (const NelvaError& error) {
    EXPECT_EQ(error, NelvaError::audio(AudioFailure::deviceBusy));
  }
  // With false as the first argument the failure goes to the caller alone, and no timer is left to
  // try again.
  EXPECT_EQ(timer.pending(), 0u) << "a retry was scheduled without being asked for";
  audio->setStartOutcome(ScriptedAudioBackend::StartOutcome::succeed);
  capture->start();
  deliver(10);
  EXPECT_GT(capture->samplesWritten(), 0);
  EXPECT_EQ(refused.calls(), 0u);
  capture->stop();
  // A consumer still registered after its failed start would hold the engine open past this
  // stop().
  EXPECT_FALSE(capturing()) << "the refused consumer kept the engine";
}

TEST(NelvaStartInput, InstallsTheTapAndStarts) {
  auto audio = ScriptedAudioBackend::make({48000, 2});
  auto engine = audio->makeEngine();
  int buffers = 0;
  const AudioTapBlock tap = [&](const AudioPCMBuffer&, const AudioTime&) { ++buffers; };
  // A true result means that the tap is installed and the engine runs; the buffer delivered below
  // must reach the block exactly once.
  EXPECT_TRUE(NelvaStartInput(engine.get(), &tap));
  EXPECT_TRUE(engine->isRunning());
  audio->deliver(AudioPCMBuffer({48000, 2}, 1024));
  EXPECT_EQ(buffers, 1);
}

TEST(NelvaStartInput, TurnsRaisedExceptionsIntoFalseAndNamesThem) {
  auto audio = ScriptedAudioBackend::make({48000, 2});
  const AudioTapBlock tap = [](const AudioPCMBuffer&, const AudioTime&) {};
  const auto logged = [] {
    return Diagnostics::count("AudioCapture", "could not start the microphone tap");
  };
  // The log count is compared by its rise: one entry for each of the two raised exceptions, none
  // for the quiet failure.
  const auto before = logged();

  // A second tap on the same bus raises.
  auto engine = audio->makeEngine();
  ASSERT_TRUE(NelvaStartInput(engine.get(), &tap));
  EXPECT_FALSE(NelvaStartInput(engine.get(), &tap));
  EXPECT_EQ(logged(), before + 1);

  // A start that raises.
  audio->setStartOutcome(ScriptedAudioBackend::StartOutcome::raise);
  auto second = audio->makeEngine();
  EXPECT_FALSE(NelvaStartInput(second.get(), &tap));
  EXPECT_EQ(logged(), before + 2);

  // A start that fails quietly is no exception.
  audio->setStartOutcome(ScriptedAudioBackend::StartOutcome::fail);
  auto third = audio->makeEngine();
  EXPECT_FALSE(NelvaStartInput(third.get(), &tap));
  EXPECT_EQ(logged(), before + 2);

  // A null engine or a null block gives false and is not dereferenced.
  EXPECT_FALSE(NelvaStartInput(nullptr, &tap));
  EXPECT_FALSE(NelvaStartInput(third.get(), nullptr));
}

TEST(AudioCaptureFromAFile, DictatesASoundFile) {
  testing::TemporaryFolder folder;
  const auto path = folder.path() / "dictation.wav";
  const AudioFormat format{48000, 2};
  // Two seconds of interleaved stereo are 96000 frames, or 192000 floats. The channels mix down to
  // (0.5 + 0.3) / 2 = 0.4.
  const auto signal = interleavedSine(format, 2 * 48000, 0, 440, {0.5f, 0.3f});
  SF_INFO info{.samplerate = 48000, .channels = 2, .format = SF_FORMAT_WAV | SF_FORMAT_FLOAT};
  SNDFILE* out = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(out, nullptr) << sf_strerror(nullptr);
  // sf_writef_float counts frames, not single floats, so the channel count is not multiplied in.
  sf_writef_float(out, signal.data(), 2 * 48000);
  // Closing completes the WAV file, which has to happen before the backend opens it.
  sf_close(out);

  auto file = FileAudioBackend::open(path, {.speed = 0});
  auto capture = AudioCapture::make(60, {.backend = file});
  capture->start();
  // The file must be played to its end before stop(), or the take would be cut short of its 96000
  // / 3 = 32000 samples.
  ASSERT_TRUE(file->waitUntilFinished(std::chrono::seconds(20)));
  capture->stop();
  const auto written = capture->samplesWritten();
  EXPECT_LE(written, 32000);
  EXPECT_GE(written, 32000 - 1500);
  expectMixedDownSine(capture->read(0, written), 0.4);
}

TEST(AudioCaptureMake, RefusesWhatItCannotBuild) {
  // Options without a backend are refused at construction, as is a ring of infinite length below.
  EXPECT_THROW(AudioCapture::make(10, {}), std::invalid_argument);
  EXPECT_THROW(AudioCapture::make(std::numeric_limits<double>::infinity(),
                                  {.backend = ScriptedAudioBackend::make({48000, 2})}),
               std::invalid_argument);
}

}  // namespace
}  // namespace nelva
