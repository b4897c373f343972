// The meeting processor while a meeting runs: audio in, transcript lines, running notes, live
// inputs and closing, on scripted engines and a library in a temporary folder.

#include <gtest/gtest.h>

#include <filesystem>

#include "NelvaCore/Meetings/Processing/MeetingProcessor.hpp"
#include "tests/Meetings/Processing/ProcessorFakes.hpp"

namespace nelva::testing {
namespace {

using Updates = std::vector<MeetingUpdate>;

TEST(MeetingProcessorAudio, TracksAndDurationFollowAudibleChunks) {
  ProcessorRig rig;
  auto processor = rig.make();
  // A silent microphone track is transcribed but is not a track of the meeting.
  processor->submit(chunkOf(0, 0, 30, {{MeetingTrack::me, 0.001f}, {MeetingTrack::them, 0.2f}}),
                    false);
  processor->submit(chunkOf(1, 30, 30, {{MeetingTrack::me, -0.5f}}), false);
  ASSERT_TRUE(waitForRecord(*processor, processed(2)));
  // Submitted again: the duration does not shrink and nothing is transcribed twice.
  processor->submit(chunkOf(0, 0, 30, {{MeetingTrack::me, 0.5f}}), true);
  auto record = processor->close();
  EXPECT_EQ(record.tracks, (std::vector{MeetingTrack::me, MeetingTrack::them}));
  EXPECT_DOUBLE_EQ(record.duration, 60);
  // Chunk 0 (two tracks) and chunk 1 (one track); the repeat is skipped once processed.
  EXPECT_EQ(rig.transcriber->calls(), 3);
  EXPECT_EQ(record.processedChunks, (std::vector<std::int64_t>{0, 1}));
  auto stored = rig.library->store(record.id)->chunks();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(rig.library->load(record.id), record);
}

TEST(MeetingProcessorAudio, AStoreFailureIsPublishedOnceAndTheChunkStillArrives) {
  ProcessorRig rig;
  auto processor = rig.make();
  // A file where the audio folder should be makes every write of the store fail.
  auto audio = rig.library->directory(rig.start.id) / "audio";
  std::filesystem::remove_all(audio);
  writeFile(audio, "not a folder");
  processor->submit(chunkOf(0, 0, 10, {{MeetingTrack::them, 0.3f}}), false);
  auto record = processor->close();
  auto updates = drain(processor->updates());
  auto failures = only<MeetingUpdate::Failed>(updates);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_TRUE(failures[0].text.starts_with("Could not save audio: ")) << failures[0].text;
  auto lines = only<MeetingUpdate::Lines>(updates);
  ASSERT_EQ(lines.size(), 1u);
  ASSERT_EQ(lines[0].lines.size(), 1u);
  EXPECT_EQ(record.lines, lines[0].lines);
}

TEST(MeetingProcessorAudio, PiecesStandForTheirChunk) {
  ProcessorRig rig;
  auto processor = rig.make();
  processor->submitPiece(chunkOf(100, 40, 8, {{MeetingTrack::them, 0.2f}}), 5);
  processor->submitPiece(chunkOf(101, 32, 8, {{MeetingTrack::me, 0.2f}}), 5);
  processor->submit(chunkOf(5, 32, 16, {{MeetingTrack::me, 0.2f}, {MeetingTrack::them, 0.2f}}),
                    false);
  // Chunk 5 is handled now (its notes are stored), so a late piece of it is dropped.
  processor->submit(chunkOf(6, 48, 4, {{MeetingTrack::me, 0}}), false);
  ASSERT_TRUE(waitForRecord(*processor, processed(2)));
  auto record = processor->close();
  processor->submitPiece(chunkOf(102, 48, 4, {{MeetingTrack::me, 0.2f}}), 5);
  auto updates = drain(processor->updates());

  auto lines = only<MeetingUpdate::Lines>(updates);
  ASSERT_EQ(lines.size(), 3u);  // two pieces, then chunk 6 (the chunk 5 itself publishes none)
  EXPECT_EQ(lines[0].chunk, 5);
  EXPECT_EQ(lines[1].chunk, 5);
  EXPECT_EQ(lines[2].chunk, 6);
  EXPECT_EQ(only<MeetingUpdate::Transcribed>(updates),
            (std::vector<MeetingUpdate::Transcribed>{{48}, {40}}));
  // Chunk 5 was not heard again: 2 pieces + chunk 6's one track.
  EXPECT_EQ(rig.transcriber->calls(), 3);
  ASSERT_GE(record.lines.size(), 2u);
  EXPECT_EQ(record.lines[0].track, MeetingTrack::me);  // the piece from 32 s sorts first
  EXPECT_DOUBLE_EQ(record.lines[0].start, 32.5);
  EXPECT_EQ(record.lines[0].speaker, "Me");
  EXPECT_EQ(record.lines[1].speaker, "Them");
  EXPECT_EQ(record.lines[1].chunk, 5);
  EXPECT_EQ(record.stats.transcribeMs.size(), 2u);
}

TEST(MeetingProcessorAudio, DictatedRangesMarkMicrophoneLinesWithClosedBounds) {
  struct Case {
    double start, end;
    MeetingTrack track;
    bool dictated;
  };
  const Case cases[] = {{10, 12, MeetingTrack::me, true},
                        {15, 16, MeetingTrack::me, true},
                        {15.5, 16, MeetingTrack::me, false},
                        {10, 12, MeetingTrack::them, false}};
  for (bool before : {true, false}) {
    SCOPED_TRACE(before ? "range before the audio" : "range after the lines");
    ProcessorRig rig;
    rig.transcriber =
        std::make_shared<ScriptedTranscriber>([&cases](std::span<const float>, MeetingTrack track) {
          std::vector<ChunkTranscriberLine> lines;
          for (const auto& c : cases) {
            if (c.track == track) lines.push_back({.start = c.start, .end = c.end, .text = "x"});
          }
          return lines;
        });
    auto processor = rig.make();
    if (before) processor->markDictated({12, 15});
    processor->submit(chunkOf(0, 0, 20, {{MeetingTrack::me, 0.1f}, {MeetingTrack::them, 0.1f}}),
                      false);
    auto record = processor->close();
    if (!before) {
      processor->markDictated({12, 15});
      record = processor->record();
    }
    ASSERT_EQ(record.lines.size(), std::size(cases));
    for (const auto& c : cases) {
      auto line = std::ranges::find_if(record.lines, [&c](const TranscriptLine& l) {
        return l.start == c.start && l.end == c.end && l.track == c.track;
      });
      ASSERT_NE(line, record.lines.end());
      EXPECT_EQ(line->dictated, c.dictated) << c.start << "-" << c.end;
    }
  }
}

TEST(MeetingProcessorAudio, WholeDiarizationBlocksAreScheduledPerTrack) {
  ProcessorRig rig;
  auto backend = std::make_shared<ScriptedSpeakerBackend>();
  auto blocks =
      std::make_shared<BlockDiarizer>(backend, BlockDiarizer::Settings{.blockSeconds = 60});
  rig.diarizer = blocks;
  auto processor = rig.make();
  for (int i = 0; i < 5; ++i) {
    processor->submit(
        chunkOf(i, i * 26.0, 26, {{MeetingTrack::me, 0.1f}, {MeetingTrack::them, 0.1f}}), false);
  }
  processor->close();
  // 130 s: blocks 0-60 and 60-120 of both tracks, each read whole from the store; 120-130 stays.
  EXPECT_EQ(backend->blocks(), (std::vector<std::size_t>(4, 960000)));
  EXPECT_DOUBLE_EQ(blocks->doneUntil(MeetingTrack::me), 120);
  EXPECT_DOUBLE_EQ(blocks->doneUntil(MeetingTrack::them), 120);
  EXPECT_EQ(processor->diarizeScheduledUntil(),
            (std::map<MeetingTrack, double>{{MeetingTrack::me, 120}, {MeetingTrack::them, 120}}));
}

TEST(MeetingProcessorAudio, NoBlocksWithoutABlockDiarizerAndNothingSavedWithoutALibrary) {
  ProcessorRig rig;
  auto store = rig.library->store(rig.start.id);
  auto processor =
      MeetingProcessor::make(rig.start, store, nullptr, rig.transcriber, NotesWriter(rig.model),
                             rig.diarizer, nullptr, false, nullptr, rig.helpers());
  processor->submit(chunkOf(0, 0, 130, {{MeetingTrack::them, 0.1f}}), false);
  processor->addUserNote({.time = 3, .text = "typed"});
  ASSERT_TRUE(waitForRecord(*processor, processed(1)));
  auto record = processor->close();
  EXPECT_TRUE(processor->diarizeScheduledUntil().empty());
  EXPECT_EQ(record.userNotes.size(), 1u);
  EXPECT_EQ(record.processedChunks, (std::vector<std::int64_t>{0}));
  EXPECT_FALSE(rig.library->load(record.id));
}

}  // namespace
}  // namespace nelva::testing
