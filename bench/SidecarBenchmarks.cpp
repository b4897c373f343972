// The sidecar channel without any model: the round trip of one 0.1 s "audio" request to a python3
// child that answers at once, and the "pcm" encoding of samples.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "NelvaCore/Engines/SidecarProcess.hpp"
#include "tests/Support/TestSupport.hpp"

namespace {

std::string python() {
  return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "/bin/python3";
}

std::vector<float> tone(std::size_t count) {
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i)
    samples[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
  return samples;
}

// Nearest-rank percentile on its own sorted copy, so the caller's order stays. With 2000 values, p
// = 0.99 gives ceil(1980) - 1, index 1979. Expects p above 0 and at most 1; no values give 0.
double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size()))) - 1;
  return values[std::min(rank, values.size() - 1)];
}

void AudioRequestRoundTrip(benchmark::State& state) {
  nelva::SidecarProcess sidecar(python(), nelva::testing::fixturePath("fake_sidecar.py"));
  const std::vector<float> samples = tone(1600);
  // Sent before the timed loop, so the cost of the first exchange stays out of the latencies.
  sidecar.request("warm-up");
  std::vector<double> latenciesMs;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // The samples are encoded between the two clock reads, so each latency covers the encoding as
    // well as the exchange.
    auto reply = sidecar.request("audio", {{"pcm", nelva::SidecarProcess::encode(samples)}});
    const auto end = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(reply);
    latenciesMs.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  state.counters["p50_ms"] = percentile(latenciesMs, 0.50);
  state.counters["p99_ms"] = percentile(latenciesMs, 0.99);
  sidecar.terminate();
}
// Wall time, because the wait for the child uses hardly any CPU time here. 2000 iterations leave
// 20 latencies above the p99 rank.
BENCHMARK(AudioRequestRoundTrip)->Iterations(2000)->Unit(benchmark::kMicrosecond)->UseRealTime();

void PcmEncoding(benchmark::State& state) {
  const std::vector<float> samples = tone(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(nelva::SidecarProcess::encode(samples));
  }
  // Counts the input's bytes, four per float sample, not the encoded size: 1600 samples are 6400
  // bytes an iteration.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0) * 4);
  state.counters["samples_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(state.range(0)),
      benchmark::Counter::kIsRate);
}
// At 16 kHz, 0.1 s and 30 s of audio.
BENCHMARK(PcmEncoding)->Arg(1600)->Arg(16000 * 30);

}  // namespace

BENCHMARK_MAIN();
