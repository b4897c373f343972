// What the capture path costs per tapped buffer: 48 kHz stereo in 1024-frame buffers through the
// conversion to 16 kHz mono, the ring and the voice-activity detector, next to plain soxr_process
// on the same buffers. "x_real_time" is seconds of audio handled per second of one core; the goal
// is at least 1000.

#include <benchmark/benchmark.h>
#include <soxr.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "NelvaCore/Dictation/AudioCapture.hpp"
#include "NelvaCore/Dictation/EnergyVoiceActivity.hpp"
#include "NelvaCore/Platform/ScriptedAudioBackend.hpp"

namespace {

using namespace nelva;

constexpr AudioFormat stereo48{.sampleRate = 48000, .channelCount = 2};
constexpr std::uint32_t frames = 1024;

// Ten seconds of speech-like sound: bursts of a few harmonics with noise, and pauses.
const std::vector<AudioPCMBuffer>& tenSeconds() {
  static const std::vector<AudioPCMBuffer> buffers = [] {
    std::vector<AudioPCMBuffer> out;
    std::mt19937 random(5);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    const std::int64_t total = 10 * 48000;
    for (std::int64_t first = 0; first + frames <= total; first += frames) {
      AudioPCMBuffer buffer(stereo48, frames);
      for (std::uint32_t f = 0; f < frames; ++f) {
        const double t = double(first + f) / 48000;
        const bool voiced = std::fmod(t, 1.5) < 1.0;
        double v = 0;
        if (voiced) {
          for (int h = 1; h <= 4; ++h) v += 0.1 / h * std::sin(2 * std::numbers::pi * 180 * h * t);
        }
        buffer.channel(0)[f] = float(v) + noise(random);
        buffer.channel(1)[f] = float(0.8 * v) + noise(random);
      }
      out.push_back(std::move(buffer));
    }
    return out;
  }();
  return buffers;
}

void reportRealTime(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * frames);
  state.counters["x_real_time"] = benchmark::Counter(
      double(state.iterations()) * frames / stereo48.sampleRate, benchmark::Counter::kIsRate);
}

// soxr alone, streaming 48 to 16 kHz, on `channels` planes of the same buffers.
void runSoxr(benchmark::State& state, unsigned channels) {
  const auto& buffers = tenSeconds();
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  soxr_error_t error = nullptr;
  soxr_t soxr = soxr_create(48000, 16000, channels, &error, &io, &quality, &runtime);
  std::vector<std::vector<float>> planes(channels, std::vector<float>(400));
  std::vector<float*> out;
  for (auto& plane : planes) out.push_back(plane.data());
  std::vector<const float*> in(channels);
  std::size_t index = 0;
  for (auto _ : state) {
    const auto& buffer = buffers[index++ % buffers.size()];
    for (unsigned c = 0; c < channels; ++c) in[c] = buffer.channel(c);
    std::size_t used = 0, made = 0;
    soxr_process(soxr, in.data(), frames, &used, out.data(), 400, &made);
    benchmark::DoNotOptimize(made);
  }
  soxr_delete(soxr);
  reportRealTime(state);
}

// The baseline: both channels of the buffers, as the data arrives.
void BM_SoxrProcessStereo(benchmark::State& state) { runSoxr(state, 2); }
BENCHMARK(BM_SoxrProcessStereo);

// The first channel only: the resampler's share of the capture path, which resamples once after
// mixing down.
void BM_SoxrProcessMono(benchmark::State& state) { runSoxr(state, 1); }
BENCHMARK(BM_SoxrProcessMono);

// The whole capture path for a dictation: the tap handler converts each buffer, appends it to
// the ring and hands it to onSamples, which feeds the voice-activity detector.
void BM_CaptureConversionRingAndVoiceActivity(benchmark::State& state) {
  const auto& buffers = tenSeconds();
  auto audio = ScriptedAudioBackend::make(stereo48);
  auto capture = AudioCapture::make(30 * 60, {.backend = audio});
  EnergyVoiceActivity vad(0.01f, 0.5);
  std::size_t events = 0;
  capture->onSamples = [&](const std::vector<float>& samples) {
    events += vad.accept(samples).size();
  };
  capture->start();
  std::size_t index = 0;
  for (auto _ : state) audio->deliver(buffers[index++ % buffers.size()]);
  capture->stop();
  benchmark::DoNotOptimize(events);
  state.counters["vad_events"] = double(events);
  reportRealTime(state);
}
BENCHMARK(BM_CaptureConversionRingAndVoiceActivity);

}  // namespace

BENCHMARK_MAIN();
