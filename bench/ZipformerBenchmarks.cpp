// The Zipformer engine's own costs around the sidecar, with the python3 fake recogniser of the
// tests standing in for the model: one appended 0.1 s buffer end to end (batch, "pcm" encoding,
// request, reply, event), a repeated prepare that sends nothing (the hotword list built and
// compared), and the splitting of a reading into words.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "NelvaCore/Engines/ZipformerEngine.hpp"
#include "NelvaCore/Foundation/NelvaError.hpp"
#include "NelvaCore/Foundation/UUID.hpp"
#include "tests/Support/TestSupport.hpp"

namespace {

std::string python() {
  return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "/bin/python3";
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size()))) - 1;
  return values[std::min(rank, values.size() - 1)];
}

struct Bench {
  nelva::testing::TemporaryFolder models;
  std::filesystem::path folder = models.path() / "zipformer-bn";
  std::shared_ptr<nelva::ZipformerEngine> engine;

  Bench() {
    std::filesystem::create_directories(folder);
    const auto script = nelva::testing::fixturePath("fake_engine_sidecar.py");
    engine = std::make_shared<nelva::ZipformerEngine>(
        nelva::ZipformerEngine::Configuration{.modelDirectory = folder, .python = python()},
        [script] { return std::optional<std::filesystem::path>(script); });
  }
};

// A context the size of a well-used personal dictionary and a profession's hotwords.
nelva::RecognitionContext largeContext() {
  nelva::RecognitionContext context;
  const std::vector<std::string> stems = {"গুলশান", "বনানী", "মতিঝিল", "ধানমন্ডি", "উত্তরা"};
  for (int i = 0; i < 300; ++i) {
    context.dictionary.push_back(
        nelva::DictionaryEntry{.id = nelva::makeUUID(),
                               .written = stems[i % stems.size()] + " " + std::to_string(i),
                               .language = nelva::EntryLanguage::bangla});
  }
  for (int i = 0; i < 100; ++i) context.hotwords.push_back("হটওয়ার্ড " + std::to_string(i));
  return context;
}

void AppendOneChunk(benchmark::State& state) {
  Bench bench;
  bench.engine->prepare({});
  auto stream = bench.engine->start();
  std::vector<float> samples(1600);
  std::vector<double> latenciesMs;
  float level = 0.1f;
  for (auto _ : state) {
    std::fill(samples.begin(), samples.end(), level);
    level = -level;
    const auto start = std::chrono::steady_clock::now();
    bench.engine->append(samples);
    const auto end = std::chrono::steady_clock::now();
    latenciesMs.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    // Sentences of a second, as dictation cuts them, so the reading stays sentence-sized.
    if (latenciesMs.size() % 10 == 0) bench.engine->endSentence();
    try {
      while (stream.next(nelva::deadlineAfter(0.0))) {
      }
    } catch (const nelva::NelvaError&) {
      // Drained: nothing more is waiting.
    }
  }
  state.counters["p50_ms"] = percentile(latenciesMs, 0.50);
  state.counters["p99_ms"] = percentile(latenciesMs, 0.99);
  bench.engine->cancel();
  bench.engine->shutdown();
}
BENCHMARK(AppendOneChunk)->Iterations(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

void RepeatedPrepareWithTheSameHotwords(benchmark::State& state) {
  Bench bench;
  const auto context = largeContext();
  bench.engine->prepare(context);
  for (auto _ : state) bench.engine->prepare(context);
  bench.engine->shutdown();
}
BENCHMARK(RepeatedPrepareWithTheSameHotwords)->Unit(benchmark::kMicrosecond);

void WordsOfAReading(benchmark::State& state) {
  std::string reading;
  for (int i = 0; i < 30; ++i) reading += (i % 7 == 0 ? "\n" : " ") + std::string("কথাগুলো");
  for (auto _ : state) benchmark::DoNotOptimize(nelva::ZipformerEngine::words(reading));
}
BENCHMARK(WordsOfAReading);

}  // namespace

BENCHMARK_MAIN();
