// The meeting store's speed goals, each next to its baseline in the same run:
// - FLAC-in-CAF encoding of 16 kHz speech on one core, against libFLAC alone encoding the same
//   samples into memory (the container, the float conversion and the file writes are the
//   difference); the counter xRealTime is seconds of audio per second.
// - all() over a library of 1000 short meetings, against reading and parsing their files alone.
// - saving a two-hour meeting.json (encode, atomic write, sync), against encoding it alone.

#include <FLAC/stream_encoder.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include "NelvaCore/Foundation/AtomicFile.hpp"
#include "NelvaCore/Meetings/Records/CafFlac.hpp"
#include "NelvaCore/Meetings/Records/MeetingLibrary.hpp"
#include "bench/MeetingFixtures.hpp"
#include "tests/Support/SyntheticAudio.hpp"
#include "tests/Support/TestSupport.hpp"

namespace {

using namespace nelva;
namespace fs = std::filesystem;

constexpr double audioSeconds = 60;

const std::vector<float>& speech() {
  static const std::vector<float> samples =
      testing::speechLike(static_cast<std::size_t>(audioSeconds * 16000), 42);
  return samples;
}

void realTime(benchmark::State& state) {
  state.counters["xRealTime"] = benchmark::Counter(
      audioSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_CafFlacWrite(benchmark::State& state) {
  testing::TemporaryFolder folder;
  const fs::path file = folder.path() / "0000-me.caf";
  const auto& samples = speech();  // made before the clock runs
  for (auto _ : state) CafFlac::write(file, samples);
  state.counters["fileKiB"] = static_cast<double>(fs::file_size(file)) / 1024;
  realTime(state);
}
BENCHMARK(BM_CafFlacWrite)->Unit(benchmark::kMillisecond);

FLAC__StreamEncoderWriteStatus intoMemory(const FLAC__StreamEncoder*, const FLAC__byte buffer[],
                                          size_t bytes, uint32_t, uint32_t, void* client) {
  auto& out = *static_cast<std::vector<FLAC__byte>*>(client);
  out.insert(out.end(), buffer, buffer + bytes);
  return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

void BM_LibFlacAlone(benchmark::State& state) {
  std::vector<FLAC__int32> integers;
  for (float sample : speech())
    integers.push_back(static_cast<FLAC__int32>(
        std::lrintf(std::fmax(-32768.0f, std::fmin(32767.0f, sample * 32768.0f)))));
  std::vector<FLAC__byte> out;
  for (auto _ : state) {
    out.clear();
    FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
    FLAC__stream_encoder_set_channels(encoder, 1);
    FLAC__stream_encoder_set_bits_per_sample(encoder, 16);
    FLAC__stream_encoder_set_sample_rate(encoder, 16000);
    FLAC__stream_encoder_set_compression_level(encoder, 5);
    FLAC__stream_encoder_init_stream(encoder, intoMemory, nullptr, nullptr, nullptr, &out);
    FLAC__stream_encoder_process_interleaved(encoder, integers.data(),
                                             static_cast<uint32_t>(integers.size()));
    FLAC__stream_encoder_finish(encoder);
    FLAC__stream_encoder_delete(encoder);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["fileKiB"] = static_cast<double>(out.size()) / 1024;
  realTime(state);
}
BENCHMARK(BM_LibFlacAlone)->Unit(benchmark::kMillisecond);

void BM_CafFlacRead(benchmark::State& state) {
  testing::TemporaryFolder folder;
  const fs::path file = folder.path() / "0000-me.caf";
  CafFlac::write(file, speech());
  for (auto _ : state) benchmark::DoNotOptimize(CafFlac::read(file));
  realTime(state);
}
BENCHMARK(BM_CafFlacRead)->Unit(benchmark::kMillisecond);

// One library of 1000 short meetings, saved once for every listing benchmark.
struct Library {
  testing::TemporaryFolder folder;
  MeetingLibrary library{folder.path() / "Meetings"};
  Library() {
    const Date start = *Date::fromISO8601("2026-01-01T09:00:00Z");
    for (int i = 0; i < 1000; ++i) library.save(benchmarks::shortMeeting(start + i * 3600.0));
  }
};

Library& library() {
  static Library shared;
  return shared;
}

void BM_LibraryAll(benchmark::State& state) {
  const MeetingLibrary& meetings = library().library;
  std::size_t count = 0;
  for (auto _ : state) count = meetings.all().size();
  state.counters["meetings"] = static_cast<double>(count);
}
BENCHMARK(BM_LibraryAll)->Unit(benchmark::kMillisecond);

void BM_LibraryFilesParsedOnly(benchmark::State& state) {
  const fs::path root = library().library.root();
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    for (const auto& entry : fs::directory_iterator(root)) {
      const std::string text = readWholeFile(entry.path() / "meeting.json");
      bytes += text.size();
      benchmark::DoNotOptimize(JsonFields::parse(text));
    }
  }
  state.counters["fileKiB"] = static_cast<double>(bytes) / 1024 / 1000;
}
BENCHMARK(BM_LibraryFilesParsedOnly)->Unit(benchmark::kMillisecond);

void BM_SaveTwoHourMeeting(benchmark::State& state) {
  testing::TemporaryFolder folder;
  const MeetingLibrary meetings(folder.path() / "Meetings");
  const MeetingRecord record = benchmarks::twoHourMeeting();
  for (auto _ : state) meetings.save(record);
  state.counters["fileKiB"] =
      static_cast<double>(fs::file_size(meetings.directory(record.id) / "meeting.json")) / 1024;
}
BENCHMARK(BM_SaveTwoHourMeeting)->Unit(benchmark::kMillisecond);

void BM_EncodeTwoHourMeetingOnly(benchmark::State& state) {
  const MeetingRecord record = benchmarks::twoHourMeeting();
  for (auto _ : state) benchmark::DoNotOptimize(MeetingLibrary::encode(record));
}
BENCHMARK(BM_EncodeTwoHourMeetingOnly)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
