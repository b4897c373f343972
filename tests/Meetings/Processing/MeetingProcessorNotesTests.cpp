// Running notes of the meeting processor: chunk notes in order with the two chunks before as
// context, sections after every twentieth chunk, failures, live previews with an after-meeting
// pass, and what a late notes task may still do after close.

#include <gtest/gtest.h>

#include <filesystem>

#include "NelvaCore/Meetings/Processing/MeetingProcessor.hpp"
#include "tests/Meetings/Processing/ProcessorFakes.hpp"

namespace nelva::testing {
namespace {

// Submits chunks of 30 s that follow each other without a gap: chunk i starts at i * 30, so chunk
// 19 covers 570 to 600. Passing first lets a test continue the numbering in a later call.
void submitChunks(MeetingProcessor& processor, int first, int count) {
  for (int i = first; i < first + count; ++i) {
    processor.submit(chunkOf(i, i * 30.0, 30, {{MeetingTrack::them, 0.1f}}), false);
  }
}

TEST(MeetingProcessorNotes, ChunkNotesFollowTheTwoChunksBefore) {
  ProcessorRig rig;
  auto processor = rig.make();
  submitChunks(*processor, 0, 6);
  // close does not wait for notes still being written, so the test waits for all six chunks first;
  // otherwise the last notes could be missing from the record and the updates.
  ASSERT_TRUE(waitForRecord(*processor, processed(6)));
  auto record = processor->close();

  auto calls = rig.model->calls();
  // Six chunks are too few for a section, so call n is the one for chunk n and can be looked up by
  // index.
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[0].user.find("note "), std::string::npos);
  EXPECT_NE(calls[1].user.find("note 0"), std::string::npos);
  const auto& fifth = calls[5].user;
  EXPECT_EQ(fifth.find("note 2"), std::string::npos);
  // Chunk 5 gets the notes of chunks 3 and 4, older first. The assertion keeps the order check
  // below from comparing against npos.
  ASSERT_NE(fifth.find("note 3"), std::string::npos);
  EXPECT_LT(fifth.find("note 3"), fifth.find("note 4"));

  ASSERT_EQ(record.chunkNotes.size(), 6u);
  for (std::int64_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(record.chunkNotes[i].chunk, i);
    EXPECT_DOUBLE_EQ(record.chunkNotes[i].end, i * 30.0 + 30);
    ASSERT_EQ(record.chunkNotes[i].items.size(), 1u);
    EXPECT_EQ(record.chunkNotes[i].items[0].text, "note " + std::to_string(i));
  }
  EXPECT_EQ(record.processedChunks, (std::vector<std::int64_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(record.stats.chunkNotesMs.size(), 6u);
  EXPECT_EQ(record.stats.transcribeMs.size(), 6u);
  EXPECT_TRUE(processor->lastChunkDoneAt());
  EXPECT_EQ(rig.library->load(record.id), record);
  auto published = only<MeetingUpdate::ChunkNotesReady>(drain(processor->updates()));
  ASSERT_EQ(published.size(), 6u);
  EXPECT_EQ(published[5].notes, record.chunkNotes[5]);
}

// Runs 21 chunks so that the section after chunk 19 falls due and one more chunk follows it.
// Neither failure may stop the later chunks or cause a second section call.
TEST(MeetingProcessorNotes, FailuresStoreEmptyNotesAndTheTwentiethChunkStillWritesItsSection) {
  struct Case {
    const char* name;
    bool failChunk;
    bool failSection;
  };
  for (const Case& c : {Case{"chunk fails", true, false}, Case{"section fails", false, true}}) {
    SCOPED_TRACE(c.name);
    ProcessorRig rig;
    rig.model->hook = [&c](const ScriptedNotesModel::Call& call, int number) {
      if (call.section && c.failSection) throw std::runtime_error("section down");
      // Call numbers start at 0 and the section comes after its twentieth chunk, so call 19 is the
      // one for chunk 19.
      if (!call.section && number == 19 && c.failChunk) throw std::runtime_error("model down");
    };
    auto processor = rig.make();
    submitChunks(*processor, 0, 21);
    ASSERT_TRUE(waitForRecord(*processor, processed(21)));
    auto record = processor->close();
    auto updates = drain(processor->updates());
    auto failures = only<MeetingUpdate::Failed>(updates);
    ASSERT_EQ(failures.size(), 1u);
    auto sectionCalls =
        std::ranges::count_if(rig.model->calls(), &ScriptedNotesModel::Call::section);
    // A failed section is not tried again when chunk 20 arrives.
    EXPECT_EQ(sectionCalls, 1);
    if (c.failChunk) {
      EXPECT_EQ(failures[0].text, "Chunk notes: model down");
      // The failed chunk keeps its place with empty notes and its times, 19 * 30 = 570 to 600, so
      // positions in the list still match chunk numbers. Its duration of 0 does the same for the
      // timings.
      EXPECT_EQ(record.chunkNotes[19], (ChunkNotes{.chunk = 19, .start = 570, .end = 600}));
      EXPECT_EQ(record.stats.chunkNotesMs[19], 0);
      // The failed chunk's update comes right after its failure.
      auto failed = std::ranges::find_if(
          updates, [](const MeetingUpdate& u) { return u.as<MeetingUpdate::Failed>(); });
      ASSERT_NE(std::next(failed), updates.end());
      auto* next = std::next(failed)->as<MeetingUpdate::ChunkNotesReady>();
      ASSERT_TRUE(next);
      EXPECT_EQ(next->notes.chunk, 19);
      ASSERT_TRUE(record.sectionNotes);
      ASSERT_EQ(record.sectionNotes->size(), 1u);
      // The section carries chunk 0, not 19, the chunk that made it due.
      EXPECT_EQ((*record.sectionNotes)[0].chunk, 0);
      ASSERT_TRUE(record.stats.sectionMs);
      EXPECT_EQ(record.stats.sectionMs->size(), 1u);
    } else {
      EXPECT_EQ(failures[0].text, "Section notes: section down");
      // The optional stays unset after a failure; no empty section takes its place.
      EXPECT_FALSE(record.sectionNotes);
      EXPECT_FALSE(record.stats.sectionMs);
    }
    EXPECT_EQ(record.chunkNotes.size(), 21u);
  }
}

TEST(MeetingProcessorNotes, WithARefinerImportedMeetingsGetEmptyNotesAndNoModelCalls) {
  ProcessorRig rig;
  rig.refiner = std::make_shared<UnusedRefiner>();
  rig.start = newRecord(MeetingSource::imported);
  auto processor = rig.make();
  submitChunks(*processor, 0, 3);
  // No wait is needed before close here: it finishes the queued chunks, and with no model call
  // they count as processed once transcribed.
  auto record = processor->close();
  EXPECT_TRUE(rig.model->calls().empty());
  EXPECT_TRUE(record.chunkNotes.empty());
  EXPECT_EQ(record.processedChunks, (std::vector<std::int64_t>{0, 1, 2}));
  EXPECT_EQ(record.stats.transcribeMs.size(), 3u);
  EXPECT_TRUE(record.stats.chunkNotesMs.empty());
  // Empty notes are still published for each chunk, although the record stores none.
  auto published = only<MeetingUpdate::ChunkNotesReady>(drain(processor->updates()));
  ASSERT_EQ(published.size(), 3u);
  EXPECT_EQ(published[2].notes, (ChunkNotes{.chunk = 2, .start = 60, .end = 90}));
  EXPECT_EQ(rig.library->load(record.id), record);
}

TEST(MeetingProcessorNotes, OnePreviewAtATimeAndItsNotesLeadTheNextOne) {
  ProcessorRig rig;
  rig.refiner = std::make_shared<UnusedRefiner>();
  Gate gate;
  rig.model->hook = [&gate](const ScriptedNotesModel::Call&, int number) {
    if (number == 0) gate.wait();
  };
  auto processor = rig.make();
  submitChunks(*processor, 0, 1);
  // The first preview must be inside the model before chunk 1 is submitted, or chunk 1 might get a
  // preview of its own.
  ASSERT_TRUE(gate.reached());
  // Chunk 1 arrives while the preview of chunk 0 runs: it gets empty notes at once.
  submitChunks(*processor, 1, 1);
  // Both chunks count as processed while the gate still holds the preview, so a slow preview does
  // not hold back the record.
  ASSERT_TRUE(waitForRecord(*processor, processed(2)));
  gate.open();
  // The preview of chunk 0 has to end before chunk 2 arrives, or chunk 2 would get empty notes
  // just as chunk 1 did.
  ASSERT_TRUE(TaskPool::shared().waitUntilIdle(deadlineAfter(20)));
  submitChunks(*processor, 2, 1);
  ASSERT_TRUE(waitForRecord(*processor, processed(3)));
  // A chunk counts as processed before its preview ends, and close would keep a late preview from
  // being published, so the pool must be idle first.
  ASSERT_TRUE(TaskPool::shared().waitUntilIdle(deadlineAfter(20)));
  auto record = processor->close();

  auto published = only<MeetingUpdate::ChunkNotesReady>(drain(processor->updates()));
  ASSERT_EQ(published.size(), 3u);
  // Chunk 1 comes first because its empty notes were published while chunk 0 was held at the gate.
  EXPECT_EQ(published[0].notes, (ChunkNotes{.chunk = 1, .start = 30, .end = 60}));
  EXPECT_EQ(published[1].notes.chunk, 0);
  ASSERT_EQ(published[1].notes.items.size(), 1u);
  EXPECT_EQ(published[2].notes.chunk, 2);
  auto calls = rig.model->calls();
  ASSERT_EQ(calls.size(), 2u);
  // The second call is for chunk 2. Chunk 1 had no preview, so the notes of chunk 0 are the latest
  // to lead it.
  EXPECT_NE(calls[1].user.find("note 0"), std::string::npos);
  // Previews are never stored.
  EXPECT_TRUE(record.chunkNotes.empty());
}

TEST(MeetingProcessorNotes, ALateNotesTaskAfterCloseNeitherSavesNorPublishes) {
  ProcessorRig rig;
  Gate gate;
  rig.model->hook = [&gate](const ScriptedNotesModel::Call&, int) { gate.wait(); };
  auto processor = rig.make();
  submitChunks(*processor, 0, 1);
  ASSERT_TRUE(gate.reached());
  // Returns while the notes task still waits at the gate, so the closed record has no chunk notes.
  auto closed = processor->close();
  EXPECT_TRUE(closed.chunkNotes.empty());
  // The host deletes the meeting; the notes that come in later must not bring its folder back.
  rig.library->delete_(closed.id);
  gate.open();
  // The late task still updates the record in memory, which gives the test a sign that it has run
  // before the disk and the updates are checked.
  ASSERT_TRUE(waitForRecord(*processor, processed(1)));
  EXPECT_EQ(processor->record().chunkNotes.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(rig.library->directory(closed.id)));
  EXPECT_TRUE(only<MeetingUpdate::ChunkNotesReady>(drain(processor->updates())).empty());
}

// Opens a gate when the processor lets its transcriber go, which it does only while it is
// destroyed.
class PartingTranscriber : public ScriptedTranscriber {
 public:
  PartingTranscriber(Script script, std::shared_ptr<Gate> gone)
      : ScriptedTranscriber(std::move(script)), gone_(std::move(gone)) {}
  ~PartingTranscriber() override { gone_->open(); }

 private:
  // Shared with the test, because the destructor may run on a worker thread and the gate has to
  // outlive both sides.
  std::shared_ptr<Gate> gone_;
};

TEST(MeetingProcessorNotes, ADroppedProcessorEndsItsThreadsAndGoesAway) {
  ProcessorRig rig;
  auto gate = std::make_shared<Gate>();
  auto gone = std::make_shared<Gate>();
  rig.transcriber = std::make_shared<PartingTranscriber>(
      [gate](std::span<const float> samples, MeetingTrack track) {
        gate->wait();
        return lineEachTrack()(samples, track);
      },
      gone);
  auto processor = rig.make();
  // The rig's own reference would keep the transcriber alive, its destructor would not run, and
  // the wait on gone below would not end.
  rig.transcriber.reset();
  std::weak_ptr<MeetingProcessor> weak = processor;
  submitChunks(*processor, 0, 3);
  // Makes sure the worker is inside the transcriber, and so holds the processor, before the test
  // drops its reference.
  ASSERT_TRUE(gate->reached());
  processor.reset();
  // The worker holds the processor only while it handles an item.
  EXPECT_FALSE(weak.expired());
  gate->open();
  gone->wait();
  // The last strong reference is gone before the members are destroyed, so once the transcriber
  // has opened this gate the weak pointer must have expired.
  EXPECT_TRUE(weak.expired());
  EXPECT_TRUE(TaskPool::shared().waitUntilIdle(deadlineAfter(20)));
}

}  // namespace
}  // namespace nelva::testing
