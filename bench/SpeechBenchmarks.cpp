// The system speech engine's costs. On the machine's recogniser (pocketsphinx), the real-time
// factor of a 30-second dictation on one core, beside the raw decoder's on the same audio. Over
// the scripted backend, what one append costs the engine above what handing the same buffer to
// the analysis costs by itself, as a ratio measured in the same run.

#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "NelvaCore/Engines/AppleSpeechEngine.hpp"
#include "NelvaCore/Foundation/TaskPool.hpp"
#include "NelvaCore/Platform/Speech/PocketsphinxDecoder.hpp"
#include "NelvaCore/Platform/Speech/PocketsphinxSpeechBackend.hpp"
#include "NelvaCore/Platform/Speech/ScriptedSpeechBackend.hpp"
#include "tests/Support/SynthesizedSpeech.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t tap = 1024;
constexpr double dictationSeconds = 30.0;

// Thirty seconds of dictated English: sentences with short pauses, repeated as needed.
const std::vector<float>& dictation() {
  static const std::vector<float> audio = [] {
    const std::vector<std::string> sentences = {
        "Please send the report to the team before the meeting tomorrow morning.",
        "We need to finish the budget review by Friday afternoon.",
        "Can you check whether the new office is ready for the visitors?",
        "I would like to schedule a call with the marketing department next week.",
        "Thank you for your help with the project.",
        "The quarterly numbers look better than we expected."};
    const std::vector<float> once = nelva::testing::sentencesWithPauses(sentences, 0.5);
    std::vector<float> samples;
    const auto wanted = static_cast<std::size_t>(dictationSeconds * 16000.0);
    while (samples.size() < wanted) samples.insert(samples.end(), once.begin(), once.end());
    samples.resize(wanted);
    return samples;
  }();
  return audio;
}

// Keeps this thread, and the threads it starts, on the one processor it runs on now.
class OneCore {
 public:
  OneCore() {
    sched_getaffinity(0, sizeof saved_, &saved_);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    sched_setaffinity(0, sizeof one, &one);
  }
  ~OneCore() { sched_setaffinity(0, sizeof saved_, &saved_); }

 private:
  cpu_set_t saved_;
};

double seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// One dictation of the audio on the engine: prepared ahead as a dictation finds it, then fed
// as fast as a tap could deliver and finished. The time runs from the first sample to the end of
// the stream; the final words are counted.
double dictate(const std::shared_ptr<nelva::PocketsphinxSpeechBackend>& backend,
               const std::vector<float>& audio, std::size_t& words) {
  auto engine = std::make_shared<nelva::AppleSpeechEngine>("en-US", backend);
  engine->prepare({});
  nelva::AsyncStream<nelva::TranscriptEvent> events = engine->start();
  const auto began = Clock::now();
  for (std::size_t at = 0; at < audio.size(); at += tap) {
    engine->append(std::span<const float>(audio).subspan(at, std::min(tap, audio.size() - at)));
  }
  engine->finish();
  const double spent = seconds(began, Clock::now());
  while (auto event = events.next()) {
    if (event->isFinal()) words += event->segment.words.size();
  }
  // The next session's preparation must not run beside the next measurement.
  engine.reset();
  nelva::TaskPool::shared().waitUntilIdle(nelva::deadlineAfter(60));
  return spent;
}

// The decoder alone on the same audio in 16-bit form, cut at the same pauses: the baseline.
double decode(const nelva::PocketsphinxModelFiles& files, const std::vector<std::int16_t>& pcm) {
  nelva::PocketsphinxDecoder decoder(files);
  const auto began = Clock::now();
  decoder.startUtterance();
  bool heard = false;
  for (std::size_t at = 0; at < pcm.size(); at += tap) {
    decoder.process(std::span<const std::int16_t>(pcm).subspan(at, std::min(tap, pcm.size() - at)));
    if (decoder.inSpeech()) heard = true;
    if (heard && !decoder.inSpeech()) {
      decoder.endUtterance();
      decoder.startUtterance();
      heard = false;
    }
  }
  decoder.endUtterance();
  return seconds(began, Clock::now());
}

void BM_PocketsphinxDictationRealTimeFactor(benchmark::State& state) {
  const std::vector<float>& audio = dictation();
  std::vector<std::int16_t> pcm(audio.size());
  std::transform(audio.begin(), audio.end(), pcm.begin(), nelva::toInt16Sample);
  OneCore core;
  std::size_t words = 0;
  // The first dictation of a process hears its first utterance twice (the cepstral warm-up);
  // every later one starts from the mean the last left.
  auto backend = std::make_shared<nelva::PocketsphinxSpeechBackend>();
  const double cold = dictate(backend, audio, words);
  words = 0;
  double engineSeconds = 0;
  double decoderSeconds = 0;
  for (auto _ : state) {
    const double spent = dictate(backend, audio, words);
    engineSeconds += spent;
    decoderSeconds += decode(backend->modelFiles(nelva::PocketsphinxSpeechBackend::english()), pcm);
    state.SetIterationTime(spent);
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["realTimeFactor"] = engineSeconds / runs / dictationSeconds;
  state.counters["firstDictationRealTimeFactor"] = cold / dictationSeconds;
  state.counters["decoderRealTimeFactor"] = decoderSeconds / runs / dictationSeconds;
  state.counters["engineOverDecoder"] = engineSeconds / decoderSeconds;
  state.counters["finalWords"] = static_cast<double>(words) / runs;
}
BENCHMARK(BM_PocketsphinxDictationRealTimeFactor)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_EngineAppendOverhead(benchmark::State& state) {
  constexpr int rounds = 40;
  constexpr int appendsPerRound = 500;
  const std::vector<float> samples(tap, 0.1f);
  double engineNs = 0;
  double directNs = 0;
  for (auto _ : state) {
    // The engine's append over a scripted analysis that takes the buffers and says nothing ...
    auto backend = std::make_shared<nelva::ScriptedSpeechBackend>();
    auto engine = std::make_shared<nelva::AppleSpeechEngine>("en-US", backend);
    engine->prepare({});
    auto events = engine->start();
    // ... and the same buffers handed to a started scripted analyser directly: what the
    // analysis itself asks of a caller.
    auto transcriber = std::make_shared<nelva::SpeechTranscriber>(
        nelva::SpeechLocale("en-US"), nelva::TranscriptionOptions{.volatileResults = true});
    auto analyzer = backend->makeAnalyzer(transcriber);
    analyzer->prepareToAnalyze(nelva::SpeechAudioFormat::nelvaInput());
    nelva::AsyncStream<nelva::AnalyzerInput> input;
    analyzer->start(input);
    // Taken in turns, so that both see the same machine.
    for (int round = 0; round < rounds; ++round) {
      auto began = Clock::now();
      for (int i = 0; i < appendsPerRound; ++i) engine->append(samples);
      engineNs += seconds(began, Clock::now()) * 1e9;
      began = Clock::now();
      for (int i = 0; i < appendsPerRound; ++i) {
        auto buffer = nelva::SpeechAudioBuffer::make(nelva::SpeechAudioFormat::nelvaInput(), tap);
        std::copy(samples.begin(), samples.end(), buffer->floats().begin());
        buffer->setFrameLength(tap);
        input.yield(nelva::AnalyzerInput{std::move(*buffer)});
      }
      directNs += seconds(began, Clock::now()) * 1e9;
    }
    engine->finish();
    input.finish();
    analyzer->finalizeAndFinishThroughEndOfInput();
    engine.reset();
    nelva::TaskPool::shared().waitUntilIdle(nelva::deadlineAfter(60));
  }
  const double calls = static_cast<double>(state.iterations()) * rounds * appendsPerRound;
  state.counters["engineNsPerAppend"] = engineNs / calls;
  state.counters["analysisNsPerAppend"] = directNs / calls;
  state.counters["overheadRatio"] = engineNs / directNs;
}
BENCHMARK(BM_EngineAppendOverhead)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
