// The speaker stage at the end of a meeting and detecting the speakers of a finished meeting
// again, over the block diarizer with a scripted speaker model.

#include <gtest/gtest.h>

#include "NelvaCore/Meetings/Processing/MeetingProcessor.hpp"
#include "tests/Meetings/Processing/ProcessorFakes.hpp"

namespace nelva::testing {
namespace {

// One speaker per block: the microphone's level (0.2) sounds like one voice, the call's (0.4)
// like another.
std::shared_ptr<ScriptedSpeakerBackend> twoVoices() {
  auto backend = std::make_shared<ScriptedSpeakerBackend>();
  backend->script = [](std::span<const float> samples) {
    LocalDiarization found;
    if (samples.empty()) return found;
    const bool loud = samples[samples.size() / 2] > 0.3f;
    found.segments.push_back({0, static_cast<double>(samples.size()) / 16000, 0});
    found.embeddings[0] = loud ? std::vector<float>{0, 1, 0} : std::vector<float>{1, 0, 0};
    return found;
  };
  return backend;
}

std::string labelOf(const MeetingRecord& record, MeetingTrack track) {
  auto line = std::ranges::find(record.lines, track, &TranscriptLine::track);
  if (line == record.lines.end()) return {};
  return line->diarizedSpeaker.value_or(line->speaker);
}

TEST(MeetingProcessorSpeakers, FinishingLabelsTheTracksAndFindsTheOwner) {
  ProcessorRig rig;
  rig.diarizer = std::make_shared<BlockDiarizer>(twoVoices(), BlockDiarizer::Settings{});
  rig.voices = std::make_shared<VoiceMemory>(rig.folder.path() / "voices.json");
  rig.learnOwnerVoice = true;
  auto processor = rig.make();
  processor->submit(chunkOf(0, 0, 30, {{MeetingTrack::me, 0.2f}, {MeetingTrack::them, 0.4f}}),
                    false);
  auto record = processor->finish(MeetingProcessor::Clock::now(), std::nullopt, std::nullopt);

  const auto mine = labelOf(record, MeetingTrack::me);
  const auto theirs = labelOf(record, MeetingTrack::them);
  EXPECT_TRUE(mine.starts_with("Speaker ")) << mine;
  EXPECT_TRUE(theirs.starts_with("Speaker ")) << theirs;
  EXPECT_NE(mine, theirs);
  // The only microphone speaker is the owner: shown as "Me", the label kept aside.
  EXPECT_EQ(record.ownerSpeaker, mine);
  auto micLine = std::ranges::find(record.lines, MeetingTrack::me, &TranscriptLine::track);
  EXPECT_EQ(micLine->speaker, "Me");
  ASSERT_TRUE(record.speakerEmbeddings);
  EXPECT_EQ(record.speakerEmbeddings->size(), 2u);
  EXPECT_TRUE(record.stats.diarizeAfterStopMs);
  // A sure owner match teaches the voice memory the owner's voice.
  ASSERT_TRUE(rig.voices->owner());
  EXPECT_GT(rig.voices->owner()->embedding.at(0), 0.99f);
  // Nobody else is known yet: no suggestions.
  EXPECT_FALSE(record.speakerSuggestions);
}

TEST(MeetingProcessorSpeakers, TheEndReadsOnlyWhatTheLiveBlocksLeftAndLabelsItInPlace) {
  ProcessorRig rig;
  auto backend = twoVoices();
  rig.diarizer =
      std::make_shared<BlockDiarizer>(backend, BlockDiarizer::Settings{.blockSeconds = 60});
  auto processor = rig.make();
  // The call's voice changes in the last chunk, the one no live block reached.
  for (int i = 0; i < 6; ++i) {
    processor->submit(
        chunkOf(i, i * 24.0, 24,
                {{MeetingTrack::me, 0.2f}, {MeetingTrack::them, i < 5 ? 0.4f : 0.2f}}),
        false);
  }
  auto record = processor->finish(MeetingProcessor::Clock::now(), std::nullopt, std::nullopt);

  // 0-60 and 60-120 of each track live, then 120-144 of each at the end.
  auto blocks = backend->blocks();
  std::ranges::sort(blocks);
  EXPECT_EQ(blocks, (std::vector<std::size_t>{384000, 384000, 960000, 960000, 960000, 960000}));
  std::map<double, std::string> callLabels;
  for (const auto& line : record.lines) {
    if (line.track == MeetingTrack::them) {
      callLabels[line.start] = line.diarizedSpeaker.value_or(line.speaker);
    }
  }
  ASSERT_EQ(callLabels.size(), 6u);
  EXPECT_EQ(callLabels.begin()->second, callLabels.at(callLabels.rbegin()->first - 24));
  EXPECT_NE(callLabels.rbegin()->second, callLabels.begin()->second);
}

TEST(MeetingProcessorSpeakers, RedetectionCarriesTheUsersNamesAndKeepsTheStats) {
  ProcessorRig rig;
  rig.diarizer = std::make_shared<BlockDiarizer>(twoVoices(), BlockDiarizer::Settings{});
  auto first = rig.make();
  first->submit(chunkOf(0, 0, 30, {{MeetingTrack::me, 0.2f}, {MeetingTrack::them, 0.4f}}), false);
  auto finished = first->finish(MeetingProcessor::Clock::now(), std::nullopt, std::nullopt);
  first.reset();

  // The user named the remote speaker; detection runs again on a fresh diarizer.
  const auto theirs = labelOf(finished, MeetingTrack::them);
  finished.speakerNames[theirs] = "Rahim";
  rig.start = finished;
  rig.diarizer = std::make_shared<BlockDiarizer>(twoVoices(), BlockDiarizer::Settings{});
  auto again = rig.make();
  auto record = again->redetectSpeakers();

  const auto newTheirs = labelOf(record, MeetingTrack::them);
  EXPECT_EQ(record.speakerNames.at(newTheirs), "Rahim");
  EXPECT_EQ(record.stats, finished.stats);
  EXPECT_EQ(record.ownerSpeaker, labelOf(record, MeetingTrack::me));
  EXPECT_EQ(record.status, MeetingStatus::ready);
  EXPECT_EQ(rig.library->load(record.id)->speakerNames, record.speakerNames);
}

TEST(MeetingProcessorSpeakers, RedetectionRefusesWithoutAudioOrTurnsAndChangesNothing) {
  struct Case {
    const char* name;
    bool audio;
    MeetingProcessor::RedetectError::Kind expected;
  };
  for (const Case& c : {Case{"no audio", false, MeetingProcessor::RedetectError::Kind::noAudio},
                        Case{"no turns", true, MeetingProcessor::RedetectError::Kind::failed}}) {
    SCOPED_TRACE(c.name);
    ProcessorRig rig;
    rig.start.speakerNames = {{"Speaker 1", "Asha"}};
    rig.start.ownerSpeaker = "Speaker 2";
    if (c.audio)
      rig.library->store(rig.start.id)->write(chunkOf(0, 0, 5, {{MeetingTrack::me, 0.2f}}));
    auto processor = rig.make();
    try {
      processor->redetectSpeakers();
      ADD_FAILURE() << "no error";
    } catch (const MeetingProcessor::RedetectError& error) {
      EXPECT_EQ(error.kind(), c.expected);
    }
    EXPECT_EQ(processor->record(), rig.start);
  }
}

}  // namespace
}  // namespace nelva::testing
