// The command-line host's answer time: from the release of the hotkey (the end of the file) to
// the inserted text, for a 10-second English dictation played in real time through `nelva
// dictate`, as the host itself measures it into the history record. Each run is a fresh process,
// as a user's would be. Beside it, in the same run, the real-time factor of the recogniser alone
// (the system speech engine on pocketsphinx, fed the same audio as fast as it takes it, a fresh
// backend each time like the host's).

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "NelvaCore/Engines/AppleSpeechEngine.hpp"
#include "NelvaCore/Foundation/Json.hpp"
#include "NelvaCore/Foundation/TaskPool.hpp"
#include "NelvaCore/Platform/Speech/PocketsphinxSpeechBackend.hpp"
#include "tests/Support/SynthesizedSpeech.hpp"
#include "tests/Support/TestSupport.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr double dictationSeconds = 10.0;

// Two sentences with a pause, the second correcting itself, padded with silence to 10 s.
const std::vector<float>& dictation() {
  static const std::vector<float> audio = [] {
    std::vector<float> samples = nelva::testing::sentencesWithPauses(
        {"Please send the report to the team before the meeting tomorrow morning.",
         "Let us meet on Monday, no wait, on Friday afternoon."},
        0.6);
    samples.resize(static_cast<std::size_t>(dictationSeconds * 16000.0), 0.0f);
    return samples;
  }();
  return audio;
}

void writeWave(const fs::path& path, const std::vector<float>& samples) {
  SF_INFO info{
      .frames = 0, .samplerate = 16000, .channels = 1, .format = SF_FORMAT_WAV | SF_FORMAT_PCM_16};
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file) throw std::runtime_error(sf_strerror(nullptr));
  sf_writef_float(file, samples.data(), sf_count_t(samples.size()));
  sf_close(file);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The recogniser alone: prepared, fed the whole dictation as a tap would but without waiting for
// real time, finished. Seconds from the first sample to the end of the stream.
double recogniserSeconds(const std::vector<float>& audio) {
  auto engine = std::make_shared<nelva::AppleSpeechEngine>(
      "en-US", std::make_shared<nelva::PocketsphinxSpeechBackend>());
  engine->prepare({});
  nelva::AsyncStream<nelva::TranscriptEvent> events = engine->start();
  const auto began = Clock::now();
  constexpr std::size_t tap = 1024;
  for (std::size_t at = 0; at < audio.size(); at += tap) {
    engine->append(std::span<const float>(audio).subspan(at, std::min(tap, audio.size() - at)));
  }
  engine->finish();
  const double spent = std::chrono::duration<double>(Clock::now() - began).count();
  while (events.next()) {
  }
  engine.reset();
  nelva::TaskPool::shared().waitUntilIdle(nelva::deadlineAfter(60));
  return spent;
}

void BM_ReleaseToInsertedText(benchmark::State& state) {
  nelva::testing::TemporaryFolder folder;
  const fs::path sample = folder.path() / "dictation.wav";
  writeWave(sample, dictation());
  std::vector<double> toInserted;
  std::vector<double> toFinal;
  std::vector<double> factors;
  for (auto _ : state) {
    nelva::testing::TemporaryFolder home;
    const auto run =
        nelva::testing::runProgram(NELVA_HOST_EXE, {"dictate", sample.string()},
                                   {{"HOME", home.path().string()}}, std::chrono::minutes(2));
    if (run.status != 0) {
      state.SkipWithError(("nelva dictate failed: " + run.error).c_str());
      return;
    }
    const nelva::Json records = nelva::JsonFields::parse(
        nelva::testing::readFile(home.path() / "Library/Application Support/Nelva/history.json"));
    const nelva::Json& timings = records.at(0).at("timings");
    toInserted.push_back(timings.at("keyUpToInserted").get<double>());
    toFinal.push_back(timings.at("keyUpToFinalText").get<double>());
    state.SetIterationTime(toInserted.back());
    factors.push_back(recogniserSeconds(dictation()) / dictationSeconds);
  }
  state.counters["medianReleaseToInsertedMs"] = median(toInserted) * 1000;
  state.counters["medianReleaseToFinalTextMs"] = median(toFinal) * 1000;
  state.counters["recogniserRealTimeFactor"] = median(factors);
  // The answer time as a share of the time the recogniser alone needs for the whole dictation.
  state.counters["releaseToInsertedOverRecogniser"] =
      median(toInserted) / (median(factors) * dictationSeconds);
}
BENCHMARK(BM_ReleaseToInsertedText)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
