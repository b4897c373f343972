// Audio buffers and the converter between formats: exact sample conversions at equal rates,
// resampling through libsoxr that keeps pitch and level, nothing lost between calls, the end of
// the stream letting out what the filter held, and clear failures for what cannot be done.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "NelvaCore/Platform/Speech/SpeechAnalysisError.hpp"
#include "NelvaCore/Platform/Speech/SpeechAudio.hpp"
#include "NelvaCore/Platform/Speech/SpeechAudioConverter.hpp"

namespace nelva {
namespace {

using Status = SpeechAudioConverter::OutputStatus;

// Feeds known samples to SpeechAudioConverter and compares what reaches the output buffers, after
// checking the buffers and the int16 conversion that those expectations rest on. bufferOf and sine
// make the input, convertOnce wraps one convert call whose callback supplies it, and frequencyOf
// and rmsOf measure resampled audio. A converter carries audio over from one call to the next, so
// tests spanning several calls keep one converter, feed it in order and signal the end last. This
// shared format is the source side of every conversion that runs here.
const SpeechAudioFormat input = SpeechAudioFormat::nelvaInput();

// Fills channel 0 only, so it suits mono formats. An empty sample list throws, because make
// refuses a capacity of zero.
SpeechAudioBuffer bufferOf(const SpeechAudioFormat& format, const std::vector<float>& samples) {
  auto buffer = SpeechAudioBuffer::make(format, samples.size());
  if (!buffer) throw std::runtime_error("no buffer");
  for (std::uint32_t i = 0; i < samples.size(); ++i) buffer->setSample(0, i, samples[i]);
  buffer->setFrameLength(static_cast<std::uint32_t>(samples.size()));
  return *buffer;
}

// `from` is the index of the first sample within a longer tone, so buffers made with successive
// offsets join without a jump in phase. The peak of 0.5 leaves room before clipping.
std::vector<float> sine(double frequency, double rate, std::size_t count, std::size_t from = 0) {
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i) {
    samples[i] = static_cast<float>(
        0.5 * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(from + i) / rate));
  }
  return samples;
}

// One convert() call that hands over `given` once (or nothing, or the end of the stream).
struct Call {
  Status status;
  // Stays empty when the conversion succeeds.
  std::optional<std::string> error;
};

// `given` is borrowed: the callback returns the pointer itself, so the buffer must live until
// convert returns.
Call convertOnce(SpeechAudioConverter& converter, SpeechAudioBuffer& output,
                 const SpeechAudioBuffer* given, bool endOfStream = false) {
  // The converter may ask more than once in a call; without this flag it would be handed the same
  // buffer again and again.
  bool handed = false;
  Call call{};
  call.status = converter.convert(
      output, call.error,
      [&](std::uint32_t, SpeechAudioConverter::InputStatus& status) -> const SpeechAudioBuffer* {
        if (given && !handed) {
          handed = true;
          status = SpeechAudioConverter::InputStatus::haveData;
          return given;
        }
        // A null buffer alone does not say whether more may come later, so the status has to tell
        // a pause from the end.
        status = endOfStream ? SpeechAudioConverter::InputStatus::endOfStream
                             : SpeechAudioConverter::InputStatus::noDataNow;
        return nullptr;
      });
  return call;
}

TEST(SpeechAudioBuffer, IsMadeOnlyForAValidFormatAndACapacityThatFitsThirtyTwoBits) {
  struct Case {
    const char* name;
    SpeechAudioFormat format;
    // 64 bits wide, so that a count past 32 bits reaches make uncut and can be refused.
    std::uint64_t capacity;
    bool made;
  };
  // The NaN rate needs its own case because every ordering comparison with NaN is false, so a
  // plain test for a rate of zero or less would let it through.
  const Case cases[] = {
      {"one frame", input, 1, true},
      {"zero frames", input, 0, false},
      {"past 32 bits", input, SpeechAudioBuffer::maxFrames + 1, false},
      {"zero rate", {.sampleRate = 0}, 16, false},
      {"no channels", {.channels = 0}, 16, false},
      {"not a number", {.sampleRate = std::nan("")}, 16, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SpeechAudioBuffer::make(c.format, c.capacity).has_value(), c.made);
  }
}

TEST(SpeechAudioBuffer, KeepsItsFrameLengthWithinItsCapacityAndReadsEveryLayoutAlike) {
  auto planar = SpeechAudioBuffer::make({.channels = 2}, 4);
  auto interleaved = SpeechAudioBuffer::make(
      {.channels = 2, .sampleFormat = SpeechSampleFormat::int16, .interleaved = true}, 4);
  ASSERT_TRUE(planar && interleaved);
  for (auto* buffer : {&*planar, &*interleaved}) {
    // A length of 9 is cut to the capacity of 4 rather than refused.
    buffer->setFrameLength(9);
    EXPECT_EQ(buffer->frameLength(), 4u);
    for (std::uint32_t frame = 0; frame < 4; ++frame) {
      // These values are exact in both sample types (0.25 is 8192 / 32768), so the checks below
      // can ask for equality.
      buffer->setSample(0, frame, 0.25f * static_cast<float>(frame));
      buffer->setSample(1, frame, -0.5f);
    }
    EXPECT_EQ(buffer->channelFloats(0), (std::vector<float>{0.0f, 0.25f, 0.5f, 0.75f}));
    EXPECT_EQ(buffer->channelFloats(1), std::vector<float>(4, -0.5f));
  }
  // Planar storage is one block per channel; interleaved storage frame after frame.
  EXPECT_EQ(planar->floats()[4], -0.5f);
  // Index 1 is frame 0 of channel 1, and -0.5 * 32768 = -16384. In the planar buffer the same
  // sample sits at index 4, after the four frames of channel 0.
  EXPECT_EQ(interleaved->int16s()[1], -16384);
}

TEST(SpeechAudioBuffer, Int16SamplesAreScaledRoundedAndClipped) {
  struct Case {
    float in;
    std::int16_t out;
  };
  // The scale is 32768, so 1.0 would be 32768 and is clipped to 32767, while -1.0 fits exactly.
  // 0.00002 scales to about 0.66 and must round to 1; cutting off the fraction would give 0. NaN
  // becomes silence.
  const Case cases[] = {{0.0f, 0},       {0.5f, 16384},  {-0.5f, -16384}, {1.0f, 32767},
                        {-1.0f, -32768}, {1.5f, 32767},  {-3.0f, -32768}, {std::nanf(""), 0},
                        {0.00002f, 1},   {-0.00002f, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(toInt16Sample(c.in), c.out);
  }
}

TEST(SpeechAudioConverter, ConvertsSampleTypeLayoutAndChannelsExactlyAtEqualRates) {
  const std::vector<float> samples = {0.0f, 0.5f, -0.25f, 1.0f, -1.0f};
  const SpeechAudioBuffer given = bufferOf(input, samples);
  struct Case {
    const char* name;
    SpeechAudioFormat to;
  };
  const Case cases[] = {
      {"int16 interleaved", {.sampleFormat = SpeechSampleFormat::int16, .interleaved = true}},
      {"float interleaved", {.interleaved = true}},
      {"two planar channels", {.channels = 2}},
      {"two int16 channels interleaved",
       {.channels = 2, .sampleFormat = SpeechSampleFormat::int16, .interleaved = true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpeechAudioConverter converter(input, c.to);
    // Room for 64 frames against 5 given, so the call ends because the input ran dry and not
    // because the output is full.
    auto output = SpeechAudioBuffer::make(c.to, 64);
    ASSERT_TRUE(output);
    const Call call = convertOnce(converter, *output, &given);
    EXPECT_EQ(call.status, Status::inputRanDry);
    EXPECT_FALSE(call.error);
    ASSERT_EQ(output->frameLength(), samples.size());
    // The mono input must appear unchanged in every output channel.
    for (std::uint32_t channel = 0; channel < c.to.channels; ++channel) {
      for (std::uint32_t i = 0; i < samples.size(); ++i) {
        // An int16 sample is read back divided by 32768, so 0.5 returns exactly but 1.0 returns as
        // 32767 / 32768.
        const float expected = c.to.sampleFormat == SpeechSampleFormat::int16
                                   ? static_cast<float>(toInt16Sample(samples[i])) / 32768.0f
                                   : samples[i];
        EXPECT_EQ(output->sample(channel, i), expected) << "channel " << channel << " frame " << i;
      }
    }
  }
}

TEST(SpeechAudioConverter, KeepsWhatDidNotFitForTheNextCall) {
  SpeechAudioConverter converter(input, {.sampleFormat = SpeechSampleFormat::int16});
  const SpeechAudioBuffer given = bufferOf(input, sine(440, 16000, 1024));
  // 1000 frames of room for 1024 of input: the first call fills the buffer and reports haveData,
  // and 24 frames wait in the converter.
  auto output = SpeechAudioBuffer::make(converter.outputFormat(), 1000);
  ASSERT_TRUE(output);
  EXPECT_EQ(convertOnce(converter, *output, &given).status, Status::haveData);
  EXPECT_EQ(output->frameLength(), 1000u);
  // Saved now because the next call overwrites the same output buffer.
  const float last = output->sample(0, 999);

  // Nothing new is handed over, so these 24 frames can only be the ones kept back. They start at
  // the front of the buffer, and the last of them is input frame 1000 + 23 = 1023.
  EXPECT_EQ(convertOnce(converter, *output, nullptr).status, Status::inputRanDry);
  ASSERT_EQ(output->frameLength(), 24u);
  EXPECT_NE(output->sample(0, 0), last);
  EXPECT_EQ(output->sample(0, 23),
            static_cast<float>(toInt16Sample(given.sample(0, 1023))) / 32768.0f);

  // At equal rates no resampling filter holds audio back, so the end of the stream brings no
  // further frames.
  EXPECT_EQ(convertOnce(converter, *output, nullptr, true).status, Status::endOfStream);
  EXPECT_EQ(output->frameLength(), 0u);
}

// Zero crossings per second over the samples, halved: the frequency of a sine.
double frequencyOf(const std::vector<float>& samples, double rate) {
  int crossings = 0;
  for (std::size_t i = 1; i < samples.size(); ++i) {
    // A sample of exactly zero counts as positive, so a crossing that lands on zero is counted
    // once.
    if ((samples[i - 1] < 0) != (samples[i] < 0)) ++crossings;
  }
  // A sine crosses zero twice per cycle: 880 crossings in one second give 440.
  return crossings / 2.0 / (static_cast<double>(samples.size()) / rate);
}

double rmsOf(const std::vector<float>& samples) {
  double sum = 0;
  for (float s : samples) sum += static_cast<double>(s) * s;
  return std::sqrt(sum / static_cast<double>(samples.size()));
}

TEST(SpeechAudioConverter, ResamplesBufferByBufferKeepingPitchLevelAndLength) {
  struct Case {
    double toRate;
  };
  // Ratios of 3, 0.5 and 2.75625: up, down, and one that is not a whole number.
  for (const Case c : {Case{48000}, Case{8000}, Case{44100}}) {
    SCOPED_TRACE(c.toRate);
    const SpeechAudioFormat to{.sampleRate = c.toRate};
    SpeechAudioConverter converter(input, to);
    const double ratio = c.toRate / 16000.0;
    std::vector<float> out;
    constexpr std::size_t chunk = 1024;
    constexpr std::size_t chunks = 16;
    for (std::size_t k = 0; k < chunks; ++k) {
      // Continues the tone at frame k * 1024; starting each buffer at phase zero would add clicks
      // and disturb the pitch and level measured below.
      const SpeechAudioBuffer given = bufferOf(input, sine(440, 16000, chunk, k * chunk));
      // The 32 spare frames leave room for audio that the filter held from earlier calls and lets
      // out in this one.
      auto output = SpeechAudioBuffer::make(to, static_cast<std::uint64_t>(ratio * chunk + 32));
      ASSERT_TRUE(output);
      const Call call = convertOnce(converter, *output, &given);
      ASSERT_FALSE(call.error) << *call.error;
      const auto frames = output->channelFloats(0);
      out.insert(out.end(), frames.begin(), frames.end());
    }
    // The filter holds some audio back until the end of the stream lets it out.
    const double expected = ratio * chunk * chunks;
    EXPECT_LT(static_cast<double>(out.size()), expected);
    for (;;) {
      auto output = SpeechAudioBuffer::make(to, 4096);
      // Repeated because the held audio may need more than one buffer. Frames are appended before
      // the status is looked at, since the call that reports the end may still carry some, and a
      // status other than haveData fails the test instead of looping forever.
      const Call call = convertOnce(converter, *output, nullptr, true);
      const auto frames = output->channelFloats(0);
      out.insert(out.end(), frames.begin(), frames.end());
      if (call.status == Status::endOfStream) break;
      ASSERT_EQ(call.status, Status::haveData);
    }
    EXPECT_NEAR(static_cast<double>(out.size()), expected, 1.0);

    // Away from the ends the tone is the same tone at the same level.
    const std::vector<float> middle(out.begin() + static_cast<std::ptrdiff_t>(out.size() / 4),
                                    out.end() - static_cast<std::ptrdiff_t>(out.size() / 4));
    // The middle half lasts about 0.512 s, where one crossing more or less shifts the result by
    // about 1 Hz, well inside the 4.4 Hz allowed.
    EXPECT_NEAR(frequencyOf(middle, c.toRate), 440.0, 440.0 * 0.01);
    // A sine with a peak of 0.5 has an RMS of 0.5 / sqrt(2), about 0.354.
    EXPECT_NEAR(rmsOf(middle), 0.5 / std::sqrt(2.0), 0.01);
  }
}

TEST(SpeechAudioConverter, RefusesFormatsItCannotConvert) {
  struct Case {
    const char* name;
    SpeechAudioFormat from;
    SpeechAudioFormat to;
  };
  // One channel can be spread over several, as tested above, but two channels are neither mixed
  // down nor spread to three.
  const Case cases[] = {
      {"stereo into mono", {.channels = 2}, {.channels = 1}},
      {"stereo into three channels", {.channels = 2}, {.channels = 3}},
      {"a zero rate", input, {.sampleRate = 0}},
      {"no channels", {.channels = 0}, input},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(SpeechAudioConverter(c.from, c.to), SpeechAnalysisError);
  }
}

// Unlike formats refused at construction, a mismatched buffer is found during convert and comes
// back as a status with a message, not as an exception.
TEST(SpeechAudioConverter, ReportsBuffersOfTheWrongFormatAsAnError) {
  SpeechAudioConverter converter(input, {.sampleRate = 48000});
  const SpeechAudioBuffer given = bufferOf(input, sine(440, 16000, 256));
  auto wrongOutput = SpeechAudioBuffer::make(input, 1024);
  Call call = convertOnce(converter, *wrongOutput, &given);
  EXPECT_EQ(call.status, Status::error);
  ASSERT_TRUE(call.error);
  EXPECT_NE(call.error->find("output buffer"), std::string::npos) << *call.error;

  const SpeechAudioBuffer wrongInput =
      bufferOf({.sampleFormat = SpeechSampleFormat::int16}, sine(440, 16000, 256));
  // This output has the converter's own format, so only the int16 input can be at fault, and the
  // message must name that side. The converter is the one that has already reported an error.
  auto output = SpeechAudioBuffer::make({.sampleRate = 48000}, 1024);
  call = convertOnce(converter, *output, &wrongInput);
  EXPECT_EQ(call.status, Status::error);
  ASSERT_TRUE(call.error);
  EXPECT_NE(call.error->find("input buffer"), std::string::npos) << *call.error;
}

}  // namespace
}  // namespace nelva
