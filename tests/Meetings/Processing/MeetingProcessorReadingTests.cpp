// The meeting processor's readers: queued chunks read ahead side by side, and everything
// published in chunk order, the same whether one reader reads or eight.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "NelvaCore/Foundation/Diagnostics.hpp"
#include "NelvaCore/Foundation/TaskPool.hpp"
#include "NelvaCore/Meetings/Capture/ChunkTranscriber.hpp"
#include "NelvaCore/Meetings/Processing/MeetingProcessor.hpp"
#include "NelvaCore/Platform/Speech/SpeechAnalysisError.hpp"
#include "tests/Meetings/Processing/ProcessorFakes.hpp"
#include "tests/Support/EnglishMeetingTranscriber.hpp"
#include "tests/Support/ScriptedMeetingReaders.hpp"

namespace nelva::testing {
namespace {

constexpr std::int64_t chunkCount = 16;
constexpr double chunkSeconds = 9;

// The level of a track of a chunk: what the keyed recogniser hears in it.
int levelOf(std::int64_t chunk, MeetingTrack track) {
  return static_cast<int>(chunk % 9) + (track == MeetingTrack::me ? 10 : 30);
}

// Bursts of 2 s at the track's level with 1 s of silence after each, so each track has regions.
MeetingChunk speechChunk(std::int64_t index) {
  MeetingChunk chunk{.index = index, .start = static_cast<double>(index) * chunkSeconds};
  for (MeetingTrack track : {MeetingTrack::me, MeetingTrack::them}) {
    std::vector<float> samples(static_cast<std::size_t>(chunkSeconds * 16000), 0.0f);
    const float level = static_cast<float>(levelOf(index, track)) / 100.0f;
    for (std::size_t i = 0; i < samples.size(); ++i) {
      if (i % 48000 < 32000) samples[i] = (i % 2 == 0) ? level : -level;
    }
    chunk.tracks[track] = std::move(samples);
  }
  return chunk;
}

// Words named after the level heard, with a confidence that differs from level to level, so
// the language decision of a track depends on the chunks before it.
std::vector<TimedWord> wordsByLevel(std::span<const float> samples) {
  float loudest = 0;
  for (float sample : samples) loudest = std::max(loudest, std::fabs(sample));
  const long key = std::lround(loudest * 100);
  if (key == 0) return {};
  const double seconds = static_cast<double>(samples.size()) / 16000;
  const double confidence = static_cast<double>((key * 37) % 10) / 10.0;
  std::vector<TimedWord> words;
  for (int i = 0; i < 4; ++i) {
    words.push_back(TimedWord{.text = "k" + std::to_string(key) + "w" + std::to_string(i),
                              .start = seconds * i / 4,
                              .end = seconds * (i + 1) / 4,
                              .confidence = confidence});
  }
  return words;
}

using Line = std::tuple<std::int64_t, MeetingTrack, double, double, std::string, SpokenLanguage,
                        std::optional<double>>;

std::vector<Line> linesOf(const MeetingRecord& record) {
  std::vector<Line> lines;
  for (const TranscriptLine& line : record.lines) {
    lines.emplace_back(line.chunk, line.track, line.start, line.end, line.text, line.language,
                       line.englishConfidence);
  }
  return lines;
}

// Waits (at most 20 s) until nothing but the test and its rig hold the object.
template <class T>
bool onlyTestHolds(const std::shared_ptr<T>& object) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (object.use_count() > 2) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

struct Outcome {
  std::vector<Line> lines;
  std::vector<std::int64_t> publishedChunks;  // the chunk of every Lines update, in order
  std::size_t stored = 0;
  int mostAtOnce = 0;
  std::uint64_t recognitionFailures = 0;
};

// One meeting of speech chunks through a processor with `readers` readers. Imported chunks are
// stored first and read back by the processor; live ones are kept in memory.
Outcome runMeeting(std::size_t readers, bool imported,
                   const KeyedEnglishRecognizer::Answer& answer) {
  ProcessorRig rig;
  auto english = std::make_shared<KeyedEnglishRecognizer>(answer, 25);
  rig.transcribing = englishMeetingTranscriber(english);
  rig.readers = readers;
  if (imported) rig.start.source = MeetingSource::imported;
  const std::uint64_t failuresBefore =
      Diagnostics::count("ChunkTranscriber", "English recognition failed");
  auto processor = rig.make();
  auto store = rig.library->store(rig.start.id);
  for (std::int64_t i = 0; i < chunkCount; ++i) {
    const MeetingChunk chunk = speechChunk(i);
    if (imported) store->write(chunk);
    processor->submit(chunk, imported);
  }
  MeetingRecord record = processor->close();
  Outcome outcome{
      .lines = linesOf(record),
      .stored = store->chunks().size(),
      .mostAtOnce = english->mostAtOnce(),
      .recognitionFailures =
          Diagnostics::count("ChunkTranscriber", "English recognition failed") - failuresBefore};
  for (const auto& update : only<MeetingUpdate::Lines>(drain(processor->updates()))) {
    outcome.publishedChunks.push_back(update.chunk);
  }
  return outcome;
}

std::vector<std::int64_t> everyChunk() {
  std::vector<std::int64_t> chunks;
  for (std::int64_t i = 0; i < chunkCount; ++i) chunks.push_back(i);
  return chunks;
}

class MeetingProcessorReaders : public ::testing::TestWithParam<bool> {};

TEST_P(MeetingProcessorReaders, EightReadersGiveTheLinesOfOne) {
  const bool imported = GetParam();
  const Outcome one = runMeeting(1, imported, wordsByLevel);
  const Outcome eight = runMeeting(8, imported, wordsByLevel);
  ASSERT_FALSE(one.lines.empty());
  // Both languages were decided, so the per-track state took part.
  EXPECT_LT(one.lines.size(), static_cast<std::size_t>(chunkCount) * 2 * 3);
  EXPECT_EQ(eight.lines, one.lines);
  EXPECT_EQ(one.publishedChunks, everyChunk());
  EXPECT_EQ(eight.publishedChunks, everyChunk());
  EXPECT_EQ(one.mostAtOnce, 1);
  // The random delays let later chunks finish first; the updates still came in order.
  EXPECT_GE(eight.mostAtOnce, 2);
  EXPECT_EQ(eight.stored, static_cast<std::size_t>(chunkCount));
}

INSTANTIATE_TEST_SUITE_P(LiveAndImported, MeetingProcessorReaders, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Imported" : "Live"; });

TEST(MeetingProcessorReaders, AModelThatFailsToLoadFailsOnlyThatReadingAsWithOneReader) {
  // The microphone track of chunks 2 and 11 (the same level) meets a recogniser whose model
  // cannot be loaded.
  const int failing = levelOf(2, MeetingTrack::me);
  const auto answer = [failing](std::span<const float> samples) {
    float loudest = 0;
    for (float sample : samples) loudest = std::max(loudest, std::fabs(sample));
    if (std::lround(loudest * 100) == failing) {
      throw SpeechAnalysisError("pocketsphinx could not load the model at /nowhere");
    }
    return wordsByLevel(samples);
  };
  const Outcome one = runMeeting(1, true, answer);
  const Outcome eight = runMeeting(8, true, answer);
  EXPECT_EQ(one.recognitionFailures, 2u);
  EXPECT_EQ(eight.recognitionFailures, 2u);
  EXPECT_EQ(eight.lines, one.lines);
  for (const Line& line : eight.lines) {
    EXPECT_FALSE(std::get<0>(line) % 9 == 2 && std::get<1>(line) == MeetingTrack::me);
  }
  EXPECT_EQ(eight.publishedChunks, everyChunk());
}

// A transcriber whose reading ahead takes a while and whose turn only copies what was read.
class SlowReader : public ChunkTranscribing {
 public:
  explicit SlowReader(int delayMs) : delayMs_(delayMs) {}
  struct Read : ChunkPreread {
    std::vector<ChunkTranscriberLine> lines;
  };

  std::vector<ChunkTranscriberLine> transcribe(std::span<const float> samples) override {
    return transcribe(samples, MeetingTrack::them);
  }
  std::vector<ChunkTranscriberLine> transcribe(std::span<const float> samples,
                                               MeetingTrack track) override {
    return linesFor(samples, track);
  }
  std::shared_ptr<const ChunkPreread> preread(std::span<const float> samples,
                                              MeetingTrack track) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs_));
    ++prereads;
    auto read = std::make_shared<Read>();
    read->lines = linesFor(samples, track);
    return read;
  }
  std::vector<ChunkTranscriberLine> transcribe(std::span<const float> samples, MeetingTrack track,
                                               const ChunkPreread* preread) override {
    if (const auto* read = dynamic_cast<const Read*>(preread)) return read->lines;
    return transcribe(samples, track);
  }

  std::atomic<int> prereads = 0;

 private:
  const int delayMs_;
  static std::vector<ChunkTranscriberLine> linesFor(std::span<const float> samples,
                                                    MeetingTrack track) {
    return {{.start = 0.5,
             .end = 1.5,
             .language = SpokenLanguage::english,
             .text = std::string(toString(track)) + " " + std::to_string(samples.size()),
             .englishConfidence = 1}};
  }
};

TEST(MeetingProcessorReaders, CloseDuringParallelReadingWaitsForEveryChunk) {
  ProcessorRig rig;
  auto reader = std::make_shared<SlowReader>(20);
  rig.transcribing = reader;
  rig.readers = 8;
  rig.start.source = MeetingSource::imported;
  auto processor = rig.make();
  auto store = rig.library->store(rig.start.id);
  for (std::int64_t i = 0; i < 24; ++i) {
    const MeetingChunk chunk = chunkOf(i, static_cast<double>(i) * 2, 2,
                                       {{MeetingTrack::me, 0.2f}, {MeetingTrack::them, 0.3f}});
    store->write(chunk);
    processor->submit(chunk, true);
  }
  const MeetingRecord record = processor->close();
  EXPECT_EQ(record.lines.size(), 48u);
  for (std::size_t i = 0; i < record.lines.size(); ++i) {
    EXPECT_EQ(record.lines[i].chunk, static_cast<std::int64_t>(i / 2));
  }
  EXPECT_EQ(store->chunks().size(), 24u);
  EXPECT_EQ(rig.library->load(record.id)->lines, record.lines);
  processor.reset();
  // Every reader let go of the transcriber: none is left running.
  EXPECT_TRUE(onlyTestHolds(reader));
}

TEST(MeetingProcessorReaders, ADroppedProcessorEndsItsReadersAndKeepsTheStoredChunks) {
  ProcessorRig rig;
  auto reader = std::make_shared<SlowReader>(50);
  rig.transcribing = reader;
  rig.readers = 4;
  auto processor = rig.make();
  for (std::int64_t i = 0; i < 40; ++i) {
    processor->submit(chunkOf(i, static_cast<double>(i) * 2, 2,
                              {{MeetingTrack::me, 0.2f}, {MeetingTrack::them, 0.3f}}),
                      false);
  }
  processor.reset();
  TaskPool::shared().waitUntilIdle(deadlineAfter(20));
  // The readers stopped after the tracks they were reading; the 80 tracks would take a second.
  EXPECT_LT(reader->prereads.load(), 80);
  EXPECT_TRUE(onlyTestHolds(reader));
  EXPECT_EQ(rig.library->store(rig.start.id)->chunks().size(), 40u);
}

TEST(MeetingProcessorReaders, GivenReaderCountIsKept) {
  EXPECT_EQ(MeetingProcessor::ReadingSettings{.readers = 3}.readerCount(), 3u);
  EXPECT_EQ(MeetingProcessor::ReadingSettings{.readers = 40}.readerCount(), 40u);
}

TEST(MeetingProcessorReaders, DefaultReadersFollowTheCoresAndTheMemory) {
  using Settings = MeetingProcessor::ReadingSettings;
  constexpr std::uint64_t gib = std::uint64_t{1} << 30;
  constexpr std::uint64_t reader = Settings::bytesPerReader;
  // The readers the memory budget alone pays for (10 at 460 MB and 46 MB a reader).
  constexpr std::size_t budget = Settings::readersBudgetBytes / reader;
  static_assert(budget >= 2, "the budget pays for at least two readers");
  struct Case {
    const char* machine;
    std::size_t cores;
    std::uint64_t available;
    std::size_t readers;
  };
  const Case cases[] = {
      {"one core", 1, 16 * gib, 1},
      {"fewer cores than the budget pays for", budget - 1, 16 * gib, budget - 1},
      {"as many cores as the budget pays for", budget, 16 * gib, budget},
      {"many cores: the budget caps them", 15, 16 * gib, budget},
      {"a hundred cores", 128, 256 * gib, budget},
      {"no core reported", 0, 16 * gib, 1},
      {"memory not reported: the budget alone", 15, 0, budget},
      {"half the memory pays for two readers", 15, 4 * reader + reader / 2, 2},
      {"half the memory just pays for two", 15, 4 * reader, 2},
      {"half the memory falls short of two", 15, 4 * reader - 1, 1},
      {"too little memory for one: still one", 15, reader, 1},
      {"almost none available", 8, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.machine);
    EXPECT_EQ(Settings::readersFor(c.cores, c.available), c.readers);
  }
}

TEST(MeetingProcessorReaders, DefaultReaderCountIsThisMachinesRule) {
  const std::size_t readers = MeetingProcessor::ReadingSettings{}.readerCount();
  EXPECT_GE(readers, 1u);
  EXPECT_LE(readers, std::max(1u, std::thread::hardware_concurrency()));
  EXPECT_LE(readers * MeetingProcessor::ReadingSettings::bytesPerReader,
            std::max(MeetingProcessor::ReadingSettings::readersBudgetBytes,
                     MeetingProcessor::ReadingSettings::bytesPerReader));
}

}  // namespace
}  // namespace nelva::testing
