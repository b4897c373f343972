// The meeting record is saved whole after every processed chunk, so its encoding and decoding
// run many times per meeting. Measured on a two-hour meeting: 1500 transcript lines, 240 chunks
// of notes, two finished notes versions, three 256-value voice embeddings and caption turns.

#include <benchmark/benchmark.h>

#include <string>

#include "bench/MeetingFixtures.hpp"

namespace {

using namespace nelva;
using nelva::benchmarks::twoHourMeeting;

void BM_EncodeMeetingFile(benchmark::State& state) {
  const MeetingRecord record = twoHourMeeting();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = JsonFields::pretty(Json(record));
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["fileKiB"] = static_cast<double>(bytes) / 1024.0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_EncodeMeetingFile)->Unit(benchmark::kMillisecond);

void BM_DecodeMeetingFile(benchmark::State& state) {
  const std::string text = JsonFields::pretty(Json(twoHourMeeting()));
  for (auto _ : state) {
    MeetingRecord record = JsonFields::parseObject(text).get<MeetingRecord>();
    benchmark::DoNotOptimize(record);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DecodeMeetingFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
