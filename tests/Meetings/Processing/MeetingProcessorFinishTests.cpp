// Finishing a meeting: the stages and their updates, the final notes with and without an
// after-meeting pass, failures, and what the host changes while the notes are written.

#include <gtest/gtest.h>

#include <thread>

#include "NelvaCore/Meetings/Processing/MeetingProcessor.hpp"
#include "tests/Meetings/Processing/ProcessorFakes.hpp"

namespace nelva::testing {
namespace {

using Lines = MeetingProcessor::Lines;

// The record as meeting.json keeps it (dates in whole seconds).
MeetingRecord asWritten(const MeetingRecord& record) {
  return *MeetingLibrary::decode(MeetingLibrary::encode(record));
}

// The updates of finishing only: statuses, stages, notes and failures, as short texts.
std::vector<std::string> finishSteps(const std::vector<MeetingUpdate>& updates) {
  std::vector<std::string> steps;
  for (const auto& update : updates) {
    if (auto* status = update.as<MeetingUpdate::Status>()) {
      steps.push_back("status " + std::string(toString(status->status)));
    } else if (auto* stage = update.as<MeetingUpdate::Finishing>()) {
      steps.push_back(std::string(toString(stage->stage)));
    } else if (auto* notes = update.as<MeetingUpdate::NotesReady>()) {
      steps.push_back("notes " + notes->notes.title);
    } else if (auto* failed = update.as<MeetingUpdate::Failed>()) {
      steps.push_back(failed->text);
    }
  }
  return steps;
}

// Two tracks: the microphone hears the user, the call audio the other side and, once, an echo.
std::shared_ptr<ScriptedTranscriber> meetingTranscriber() {
  return std::make_shared<ScriptedTranscriber>(
      [](std::span<const float> samples, MeetingTrack track) {
        auto lines = lineEachTrack()(samples, track);
        if (track == MeetingTrack::them) lines.push_back({.start = 1, .end = 2, .text = "echo"});
        return lines;
      });
}

TEST(MeetingProcessorFinish, AMeetingEndsReadyWithNotesAfterEveryStage) {
  ProcessorRig rig;
  rig.transcriber = meetingTranscriber();
  rig.start.title = "Meeting";
  rig.start.notesLanguage = NotesLanguage::bangla;
  auto processor = rig.make();
  processor->submitPiece(chunkOf(50, 0, 8, {{MeetingTrack::me, 0.2f}}), 0);
  processor->submit(chunkOf(0, 0, 30, {{MeetingTrack::me, 0.2f}, {MeetingTrack::them, 0.2f}}),
                    false);
  processor->submit(chunkOf(1, 30, 30, {{MeetingTrack::me, 0.2f}, {MeetingTrack::them, 0.2f}}),
                    false);
  processor->addUserNote({.time = 40, .mark = UserNote::Mark::action});
  processor->addUserNote({.time = 41, .mark = UserNote::Mark::personal});
  // The call window showed Rahim speaking through the second chunk.
  std::vector<SpeakerCue> cues;
  for (double t = 30.5; t < 59.5; t += 0.5) cues.push_back({.time = t, .name = "Rahim"});
  processor->addSpeakerCues(cues);
  auto stoppedAt = MeetingProcessor::Clock::now();
  auto record = processor->finish(stoppedAt, NotesLanguageChoice::sameAsMeeting,
                                  CallEndDetector::Reason::leftCall);
  auto updates = drain(processor->updates());

  EXPECT_EQ(finishSteps(updates),
            (std::vector<std::string>{"status writingNotes", "transcribing", "speakers", "minutes",
                                      "notes Release sync", "names", "status ready"}));
  EXPECT_EQ(record.status, MeetingStatus::ready);
  EXPECT_EQ(record.autoStopReason, CallEndDetector::Reason::leftCall);
  EXPECT_EQ(record.title, "Release sync");
  // The spoken lines are English, so the notes are too.
  EXPECT_EQ(record.notesLanguage, NotesLanguage::english);
  ASSERT_EQ(record.notes.size(), 1u);
  EXPECT_EQ(record.currentNotes()->summary.at(0).text, "We ship next week");
  EXPECT_GT(record.stats.mergeMs, 0);
  EXPECT_GT(record.stats.stopToNotesMs, 0);
  EXPECT_EQ(record.chunkNotes.size(), 2u);
  EXPECT_EQ(rig.joins, 1);
  EXPECT_TRUE(std::ranges::none_of(record.lines, [](const auto& l) { return l.text == "echo"; }));
  // The call window named the remote line it covered.
  EXPECT_TRUE(std::ranges::any_of(record.lines, [](const TranscriptLine& l) {
    return l.track == MeetingTrack::them && l.speaker == "Rahim";
  }));
  // The marked note took the latest line spoken then (the remote one, listed after the
  // microphone's line of the same start); the private one stays empty.
  EXPECT_EQ(record.userNotes[0].text, "them said we ship the release next week");
  EXPECT_EQ(record.userNotes[1].text, "");
  EXPECT_EQ(rig.library->load(record.id), asWritten(record));
}

TEST(MeetingProcessorFinish, AFailedMergeLeavesNoNotesAndStillEndsReady) {
  ProcessorRig rig;
  rig.model->hook = [](const ScriptedNotesModel::Call& call, int) {
    if (call.merge) throw std::runtime_error("server gone");
  };
  auto processor = rig.make();
  processor->submit(chunkOf(0, 0, 30, {{MeetingTrack::them, 0.2f}}), false);
  auto record = processor->finish(MeetingProcessor::Clock::now(), std::nullopt, std::nullopt);
  EXPECT_EQ(finishSteps(drain(processor->updates())),
            (std::vector<std::string>{"status writingNotes", "transcribing", "speakers", "minutes",
                                      "Notes: server gone", "names", "status ready"}));
  EXPECT_TRUE(record.notes.empty());
  EXPECT_EQ(record.stats.mergeMs, 0);
  EXPECT_EQ(record.title, "Weekly sync");
  EXPECT_EQ(record.status, MeetingStatus::ready);
  EXPECT_FALSE(record.autoStopReason);
  EXPECT_EQ(rig.library->load(record.id), asWritten(record));
}

// A pass that answers from a script.
class ScriptedRefiner : public MeetingTranscriptRefiner {
 public:
  std::function<std::optional<std::vector<TranscriptLine>>(const MeetingRecord&)> script;
  std::optional<std::vector<TranscriptLine>> improve(const MeetingRecord& record,
                                                     const ChunkStore&) const override {
    return script(record);
  }
};

TEST(MeetingProcessorFinish, TheAfterMeetingPassDecidesTheLinesAndTheNotesAreRewritten) {
  struct Case {
    const char* name;
    std::function<std::optional<std::vector<TranscriptLine>>(const MeetingRecord&)> pass;
    std::optional<TranscriptPassStatus> status;
    std::size_t lines;
  };
  const auto oneLine = [](const MeetingRecord& record) {
    auto line = record.lines.at(0);
    line.text = "better";
    return std::optional(std::vector{line});
  };
  const Case cases[] = {
      {"improved", oneLine, TranscriptPassStatus{TranscriptPassStatus::Improved{1, 1}}, 1},
      {"nothing to improve", [](const MeetingRecord&) { return std::optional<Lines>(); },
       std::nullopt, 2},
      {"pass fails",
       [](const MeetingRecord&) -> std::optional<Lines> { throw std::runtime_error("no engine"); },
       TranscriptPassStatus{TranscriptPassStatus::Failed{"no engine"}}, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessorRig rig;
    auto refiner = std::make_shared<ScriptedRefiner>();
    refiner->script = c.pass;
    rig.refiner = refiner;
    rig.start.title = "";
    auto processor = rig.make();
    processor->submit(chunkOf(0, 0, 30, {{MeetingTrack::me, 0.2f}, {MeetingTrack::them, 0.2f}}),
                      false);
    auto record = processor->finish(MeetingProcessor::Clock::now(), std::nullopt, std::nullopt);
    EXPECT_EQ(
        finishSteps(drain(processor->updates())),
        (std::vector<std::string>{"status writingNotes", "transcribing", "speakers", "refining",
                                  "minutes", "notes Rewritten notes", "names", "status ready"}));
    EXPECT_EQ(record.transcriptPass, c.status);
    EXPECT_EQ(record.lines.size(), c.lines);
    EXPECT_EQ(record.title, "Rewritten notes");
    EXPECT_EQ(rig.library->load(record.id), asWritten(record));
  }
}

TEST(MeetingProcessorFinish, AFailedRewriteKeepsTheRunningNotes) {
  ProcessorRig rig;
  auto refiner = std::make_shared<ScriptedRefiner>();
  refiner->script = [](const MeetingRecord&) { return std::optional<Lines>(); };
  rig.refiner = refiner;
  rig.rewrite = [](const MeetingRecord&, NotesLanguage, MeetingTemplate, bool,
                   const std::optional<std::string>&) -> MeetingRecord {
    throw std::runtime_error("model missing");
  };
  const ChunkNotes earlier{.chunk = 0, .start = 0, .end = 30};
  rig.start.chunkNotes = {earlier};
  rig.start.sectionNotes = std::vector{earlier};
  auto processor = rig.make();
  auto record = processor->finish(MeetingProcessor::Clock::now(), std::nullopt, std::nullopt);
  auto steps = finishSteps(drain(processor->updates()));
  EXPECT_NE(std::ranges::find(steps, "Notes: model missing"), steps.end());
  EXPECT_EQ(record.status, MeetingStatus::ready);
  EXPECT_EQ(record.chunkNotes, std::vector{earlier});
  EXPECT_EQ(record.sectionNotes, std::vector{earlier});
}

TEST(MeetingProcessorFinish, WhatTheHostChangesDuringTheRewriteIsKept) {
  ProcessorRig rig;
  auto refiner = std::make_shared<ScriptedRefiner>();
  refiner->script = [](const MeetingRecord&) { return std::optional<Lines>(); };
  rig.refiner = refiner;
  Gate release;
  auto rewrite = rig.rewrite;
  rig.rewrite = [&, rewrite](const MeetingRecord& record, NotesLanguage language,
                             MeetingTemplate meetingTemplate, bool retake,
                             const std::optional<std::string>& context) {
    release.wait();
    return rewrite(record, language, meetingTemplate, retake, context);
  };
  auto processor = rig.make();
  MeetingRecord finished;
  std::jthread finishing([&] {
    finished = processor->finish(MeetingProcessor::Clock::now(), std::nullopt, std::nullopt);
  });
  ASSERT_TRUE(release.reached());
  processor->setTitle("Budget review");
  processor->addUserNote({.time = 5, .text = "ask about Q3"});
  processor->setCallPeer("Rahim");
  processor->addSpeakerCues({{.time = 2, .name = "Rahim"}});
  release.open();
  finishing.join();
  EXPECT_EQ(finished.title, "Budget review");
  EXPECT_EQ(finished.userNotes, (std::vector<UserNote>{{.time = 5, .text = "ask about Q3"}}));
  EXPECT_EQ(finished.callPeer, "Rahim");
  EXPECT_EQ(finished.speakerCues, (std::vector<SpeakerCue>{{.time = 2, .name = "Rahim"}}));
  ASSERT_EQ(finished.notes.size(), 1u);
  EXPECT_EQ(rig.library->load(finished.id), asWritten(finished));
}

}  // namespace
}  // namespace nelva::testing
