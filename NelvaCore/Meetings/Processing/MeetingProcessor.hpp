#pragma once

// Drives one meeting from audio to a finished record. The host makes one processor per meeting,
// feeds it live pieces and whole chunks of audio while the meeting runs, hands it what it learns
// about the call (typed notes, speaker cues, bridge messages, the peer's name, background
// context, dictated stretches, template, language, title) and ends it with finish (notes) or
// close (no notes). The processor owns the meeting's record, saves it through the library and
// publishes every step on its update stream.
//
//   auto processor = MeetingProcessor::make(record, store, library, transcriber, writer,
//                                           diarizer, voices, true, nullptr, helpers);
//   processor->submitPiece(piece, 4);           // live pieces of chunk 4 first,
//   processor->submit(chunk4, false);            // then the chunk itself
//   processor->addUserNote({.time = 61, .text = "budget"});
//   MeetingRecord done = processor->close();
//   while (auto update = processor->updates().next()) show(*update);
//
// Work: a bounded pool of readers (ReadingSettings) reads the queued pieces and chunks
// ahead, every track of every item a job of its own (ChunkTranscribing::preread: the English
// recogniser's words, which no language state decides), so the two tracks of a chunk and the
// chunks of a backlog are read side by side. One worker thread then takes the items strictly in
// submission order and transcribes them with what was read ahead (the language state of each
// track applied chunk after chunk), so everything published (lines, notes, saves, the order of
// the updates) comes in the same order as with a single reader. A chunk the store holds is read
// back from it for the readers, and the queues hold no copy of its audio; the readers run at
// most a few items ahead of the worker, so a long backlog costs no memory for its audio.
// Chunk notes are written by a second thread, chunk after chunk, while the worker goes on; live
// diarization blocks run one after another on a third; a live preview (with a refiner) runs as a
// job of the shared task pool and holds the processor only weakly. The threads hold the processor
// weakly too, so a processor dropped without close or finish ends its threads and goes away.
//
// Thread contract: an actor. One mutex guards the record and the processor's state and is never
// held while the transcriber, the notes model, the diarizer, the library or the store works.
// Every call may come from any thread. submit, submitPiece and the live inputs return at once
// (submit writes the chunk's audio first; the inputs that save wait for the file system); close
// blocks until the queued work and the diarization blocks are done, which takes as long as the
// transcriber and diarizer take for them. Saves run one at a time, each writing the record as it
// stands when its turn comes. A second lock serialises the saves and is taken before, never
// while, the actor's mutex is held.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "NelvaCore/Calls/BridgeMessage.hpp"
#include "NelvaCore/Calls/CallEndDetector.hpp"
#include "NelvaCore/Calls/MeetingClock.hpp"
#include "NelvaCore/Foundation/AsyncStream.hpp"
#include "NelvaCore/Foundation/OwnedTask.hpp"
#include "NelvaCore/Meetings/Capture/BlockDiarizer.hpp"
#include "NelvaCore/Meetings/Capture/ChunkTranscriber.hpp"
#include "NelvaCore/Meetings/Capture/SpeakerDiarizer.hpp"
#include "NelvaCore/Meetings/Notes/ContextItem.hpp"
#include "NelvaCore/Meetings/Notes/NotesWriter.hpp"
#include "NelvaCore/Meetings/Notes/TranscriptImprover.hpp"
#include "NelvaCore/Meetings/Notes/VoiceMemory.hpp"
#include "NelvaCore/Meetings/Processing/MeetingUpdate.hpp"
#include "NelvaCore/Meetings/Records/ChunkStore.hpp"
#include "NelvaCore/Meetings/Records/MeetingChunk.hpp"
#include "NelvaCore/Meetings/Records/MeetingLibrary.hpp"
#include "NelvaCore/Meetings/Records/MeetingListHelpers.hpp"
#include "NelvaCore/Meetings/Records/MeetingRecord.hpp"

namespace nelva {

class ReadAheadLimit;

class MeetingProcessor : public std::enable_shared_from_this<MeetingProcessor> {
 public:
  using Clock = std::chrono::steady_clock;

  using Lines = std::vector<TranscriptLine>;
  // Services of the notes side that the processor is handed. Each is called without the
  // processor's lock; each may block.
  struct Helpers {
    // The background block for the final-notes prompt from the chosen items; none for none.
    std::function<std::optional<std::string>(const std::vector<ContextItem>&)> contextBlock;
    // The lines without microphone echoes of the call audio.
    std::function<Lines(const Lines&)> dropEchoes;
    // The lines with neighbouring lines of one speaker joined.
    std::function<Lines(const Lines&)> joinLines;
    // Only with a refiner: how many lines are new or different after the pass.
    std::function<std::int64_t(const Lines& before, const Lines& after)> changedLines;
    // Only with a refiner: the record with its notes written again from its transcript (the
    // notes version installed); throws when the model fails.
    std::function<MeetingRecord(const MeetingRecord& record, NotesLanguage language,
                                MeetingTemplate meetingTemplate, bool retake,
                                const std::optional<std::string>& context)>
        rewrite;
  };

  // Why speaker detection could not run again. Compares by case.
  class RedetectError : public std::exception {
   public:
    enum class Kind { noAudio, failed };
    explicit RedetectError(Kind kind) : kind_(kind) {}
    Kind kind() const { return kind_; }
    const char* what() const noexcept override {
      return kind_ == Kind::noAudio ? "noAudio" : "failed";
    }
    bool operator==(const RedetectError& other) const { return kind_ == other.kind_; }

   private:
    Kind kind_;
  };

  // How many readers read queued chunks ahead; validated by make.
  struct ReadingSettings {
    // What one reader costs in resident memory: its loaded English recogniser (a pocketsphinx
    // decoder with its full search: acoustic model, its own dictionary and small language model
    // over the process's shared dictionary entries and n-gram tables (SharedDictionary,
    // SharedLanguageModel) and the search's tree, about 35 MB) and what decoding a track and its
    // thread's allocator arena add to it.
    // Measured as the slope of a 5-minute meeting's peak over the readers: 148 MB with 1,
    // 421 MB with 7 and 557 MB with 10, 45 to 46 MB a reader.
    static constexpr std::uint64_t bytesPerReader = std::uint64_t{46} << 20;
    // What the readers may hold together by default, so that a meeting's peak stays under 600 MB
    // whatever the machine's cores, a two-hour one included: the rest of a meeting (the record,
    // the import, the pipeline's audio ring as far as it is used, the threads, and the language
    // model's tables and the dictionary, loaded once for all readers) held about 102 MB, and a
    // long meeting's peak lies a few percent above a short one's.
    static constexpr std::uint64_t readersBudgetBytes = std::uint64_t{460} << 20;

    // 0: as many as the machine affords (readersFor its cores and the memory available now).
    std::size_t readers = 0;
    // The readers the settings give on this machine.
    std::size_t readerCount() const;
    // The default on a machine with `cores` cores and `availableBytes` of memory available (0:
    // not known): one reader per core, but no more than readersBudgetBytes pay for, nor than
    // half the available memory does (the rest is the system's and the other programs'); at
    // least one.
    static std::size_t readersFor(std::size_t cores, std::uint64_t availableBytes);
  };

  // A closed range of meeting seconds.
  struct SecondsRange {
    double lower = 0;
    double upper = 0;
    // Whether the range meets the closed interval from start to end.
    bool meets(double start, double end) const { return lower <= end && upper >= start; }
  };

  // Stores the arguments and opens the update stream and the work queue; starts nothing,
  // publishes nothing, saves nothing. The library and the voice memory may be null, and so may
  // the refiner (no after-meeting pass); throws std::invalid_argument for a null store,
  // transcriber or diarizer, or helpers without a context block, echo filter or line joiner
  // (with a refiner also without a line count or a rewrite).
  static std::shared_ptr<MeetingProcessor> make(
      MeetingRecord record, std::shared_ptr<ChunkStore> store,
      std::shared_ptr<MeetingLibrary> library, std::shared_ptr<ChunkTranscribing> transcriber,
      NotesWriter writer, std::shared_ptr<SpeakerDiarizer> diarizer,
      std::shared_ptr<VoiceMemory> voices, bool learnOwnerVoice,
      std::shared_ptr<MeetingTranscriptRefiner> refiner, Helpers helpers);
  // With how many readers read chunks ahead (the first form: ReadingSettings{}, the machine's
  // default).
  static std::shared_ptr<MeetingProcessor> make(
      MeetingRecord record, std::shared_ptr<ChunkStore> store,
      std::shared_ptr<MeetingLibrary> library, std::shared_ptr<ChunkTranscribing> transcriber,
      NotesWriter writer, std::shared_ptr<SpeakerDiarizer> diarizer,
      std::shared_ptr<VoiceMemory> voices, bool learnOwnerVoice,
      std::shared_ptr<MeetingTranscriptRefiner> refiner, Helpers helpers, ReadingSettings reading);

  // Ends the threads (the queues are finished, their current item completes) and frees the rest.
  ~MeetingProcessor();
  MeetingProcessor(const MeetingProcessor&) = delete;
  MeetingProcessor& operator=(const MeetingProcessor&) = delete;

  // The update stream; ends with close or finish. Copies share the one stream.
  const AsyncStream<MeetingUpdate>& updates() const { return updates_; }
  // A copy of the current record.
  MeetingRecord record() const;
  // When the last chunk was completely handled.
  std::optional<Clock::time_point> lastChunkDoneAt() const;
  // Meeting seconds of each track up to which diarization blocks have been scheduled.
  std::map<MeetingTrack, double> diarizeScheduledUntil() const;

  // ------------------------------------------------------------------------------------------
  // Audio

  // A finished chunk: written to the store unless alreadyStored (a failure publishes
  // "Could not save audio: ..." and the chunk is still transcribed from memory), its audible
  // tracks and its end taken into the record, queued for the worker, and diarization blocks
  // scheduled. A chunk that was already stored is read back from the store when its turn to be
  // read comes, and the processor keeps no copy of its audio; one written here is kept in memory
  // until it is transcribed, as live meetings always did. Blocks while the store writes.
  void submit(const MeetingChunk& chunk, bool alreadyStored);
  // A live piece of chunk `chunk`, queued for early transcription; dropped when that chunk was
  // already handled.
  void submitPiece(const MeetingChunk& piece, std::int64_t chunk);

  // ------------------------------------------------------------------------------------------
  // Live inputs (none fails, none publishes)

  void addUserNote(const UserNote& note);          // saved
  void setUserNotes(std::vector<UserNote> notes);  // saved
  void addSpeakerCues(const std::vector<SpeakerCue>& cues);
  void addBridgeMessages(const std::vector<BridgeMessage>& messages, const MeetingClock& clock);
  void setCallPeer(const std::optional<std::string>& name);
  void setNotesContext(const std::vector<ContextItem>& items);
  void markDictated(SecondsRange range);
  void set(MeetingTemplate meetingTemplate, NotesLanguage language);
  void setTitle(std::string title);  // saved
  // The background block kept for the final notes.
  std::optional<std::string> notesContext() const;

  // Ends the meeting without notes: ends the work queue, waits for the worker and the
  // diarization blocks, saves, ends the update stream and returns the record. Notes still being
  // written go on in memory but save no more: the host owns the meeting's files from now on.
  MeetingRecord close();

  // Finishes the meeting: ends the work queue, stops the live preview, waits for the worker and
  // the chunk notes, drops echoes, runs the speaker stage, the after-meeting pass (with a
  // refiner), fills empty marked user notes, joins lines, settles the notes language, writes the
  // final notes and name suggestions, marks the record ready, saves, ends the update stream and
  // returns the record saved last. Never throws; blocks for as long as the engines take. What
  // the host changes meanwhile (title, typed notes, speaker names, cues, the peer) is kept.
  MeetingRecord finish(Clock::time_point stoppedAt, std::optional<NotesLanguageChoice> language,
                       std::optional<CallEndDetector::Reason> autoStopReason);

  // Detects the speakers of the finished meeting again from its stored audio, carrying the
  // user's names over to the new labels by voice; saves and returns the record. Throws
  // RedetectError: noAudio before changing anything, failed (no turns) with the record restored.
  MeetingRecord redetectSpeakers();

 private:
  // Where a chunk lies in the meeting.
  struct ChunkSpan {
    std::int64_t index = 0;
    double start = 0;
    double end = 0;
  };
  struct Reading;
  // A queued piece or chunk: where its audio is and what the readers read ahead of it.
  struct Work {
    ChunkSpan span;
    std::optional<std::int64_t> pieceOf;  // set for a live piece: the index of its chunk
    std::shared_ptr<Reading> reading;
  };
  // One track of a queued item for a reader.
  struct ReadJob {
    std::shared_ptr<Reading> reading;
    MeetingTrack track = MeetingTrack::me;
    std::uint64_t sequence = 0;  // its place among all the tracks queued, from 0
  };
  struct NotesJob {
    ChunkSpan chunk;
    std::vector<TranscriptLine> lines;
    double transcribeMs = 0;
  };
  struct BlockJob {
    MeetingTrack track = MeetingTrack::me;
    double from = 0;
    double to = 0;
  };

  MeetingProcessor(MeetingRecord record, std::shared_ptr<ChunkStore> store,
                   std::shared_ptr<MeetingLibrary> library,
                   std::shared_ptr<ChunkTranscribing> transcriber, NotesWriter writer,
                   std::shared_ptr<SpeakerDiarizer> diarizer, std::shared_ptr<VoiceMemory> voices,
                   bool learnOwnerVoice, std::shared_ptr<MeetingTranscriptRefiner> refiner,
                   Helpers helpers, std::size_t readers);

  // The meeting's diarizer when it works block by block, else null.
  BlockDiarizer* blockDiarizer() const { return dynamic_cast<BlockDiarizer*>(diarizer_.get()); }
  // Under the lock.
  void startWorkerIfNeeded();
  void startReadersIfNeeded();
  // Under the lock: queues the item for the worker and its tracks for the readers.
  void enqueue(Work work);
  void startNotesChainIfNeeded();
  void startBlockChainIfNeeded();
  void scheduleDiarizationBlocks();
  void publish(MeetingUpdate::Value update);
  // Without the lock: writes a copy of the record as it stands and returns it; failures are
  // reported only.
  MeetingRecord save();
  // Without the lock, from a notes task: saves unless the meeting was closed.
  void saveFromNotes();
  // Inside the save turn: writes the copy through the library, if any.
  void write(const MeetingRecord& copy) const;
  // Waits, with the lock released, until the counter is zero.
  void waitUntil(std::unique_lock<std::mutex>& lock, const std::size_t& pending);

  // The worker's steps (without the lock on entry).
  void runWork(Work work, const std::stop_token& stop);
  // Whether the readers are to read the item (a chunk already handled, or heard through its
  // live pieces, is not heard again).
  bool wantsReading(const Reading& reading) const;
  // A reader's step, without the processor: one track of one item read (back from the store
  // when it is stored there) and read ahead.
  static void readTrack(const ReadJob& job, bool wanted, const ChunkStore& store,
                        ChunkTranscribing& transcriber);
  // Waits until the readers are done with every track of the item; false when stopped.
  bool awaitReading(Reading& reading, const std::stop_token& stop);
  std::vector<TranscriptLine> transcribe(const Reading& reading, const ChunkSpan& span,
                                         std::int64_t chunk);
  void transcribePiece(const Work& work, std::int64_t chunk, const std::stop_token& stop);
  void process(const Work& work, const std::stop_token& stop);
  void runBlock(const BlockJob& job);

  // Running notes (without the lock on entry).
  void writeChunkNotes(const ChunkSpan& chunk, const std::vector<TranscriptLine>& lines,
                       double transcribeMs);
  void runSection(std::int64_t section);
  // Writes the sections that are missing: the last, short one and any that failed.
  void completeSections();
  // Under the lock: the chunk or section notes that feed the final notes.
  std::vector<ChunkNotes> notesInput() const;
  // Under the lock.
  void startPreview(const ChunkSpan& chunk, const std::vector<TranscriptLine>& lines);
  // Without the lock, from the preview job that `preview` stops.
  void publishPreview(ChunkNotes notes, const std::shared_ptr<std::stop_source>& preview);
  // The final notes without a refiner; none when the merge failed (without the lock on entry).
  std::optional<MeetingNotes> writeNotes(NotesLanguage language, MeetingTemplate meetingTemplate);
  // The final notes with a refiner (without the lock on entry).
  void rewriteNotes();

  // The speaker stage (without the lock on entry); none publishes.
  bool diarizeTracks(const std::optional<std::vector<float>>& ownerHint);
  void nameSpeakersFromCaptions();
  void nameSpeakersFromCallApp();
  void suggestNames();

  // Under the lock: stores one chunk's notes and its statistics, publishes them.
  void storeChunkNotes(ChunkNotes notes, double transcribeMs);

  // Constant after creation.
  const std::shared_ptr<ChunkStore> store_;
  const std::shared_ptr<MeetingLibrary> library_;
  const std::shared_ptr<ChunkTranscribing> transcriber_;
  const NotesWriter writer_;
  const std::shared_ptr<MeetingTranscriptRefiner> refiner_;
  const std::shared_ptr<SpeakerDiarizer> diarizer_;
  const std::shared_ptr<VoiceMemory> voices_;
  const bool learnOwnerVoice_;
  const Helpers helpers_;
  const AsyncStream<MeetingUpdate> updates_;
  const std::size_t readers_;
  const std::shared_ptr<ReadAheadLimit> readLimit_;
  const AsyncStream<Work> queue_;
  const AsyncStream<ReadJob> readQueue_;
  const AsyncStream<NotesJob> notesQueue_;
  const AsyncStream<BlockJob> blockQueue_;

  mutable std::mutex mutex_;
  std::mutex saveMutex_;
  std::condition_variable settled_;
  MeetingRecord record_;
  std::vector<BridgeMessage> bridgeMessages_;
  std::map<MeetingTrack, double> diarizeScheduledUntil_;
  std::vector<SecondsRange> dictatedRanges_;
  std::map<std::int64_t, std::vector<TranscriptLine>> pieceLines_;
  std::map<std::int64_t, double> pieceMs_;
  std::vector<NoteItem> highlights_;
  std::optional<Clock::time_point> lastChunkDoneAt_;
  std::optional<std::string> notesContext_;
  // Items queued and not yet fully handled, per chain.
  std::size_t workPending_ = 0;
  std::size_t notesPending_ = 0;
  std::size_t blocksPending_ = 0;
  std::uint64_t readJobs_ = 0;
  // The running preview's stop: set while one runs.
  std::shared_ptr<std::stop_source> preview_;
  bool closed_ = false;

  // Last: stopped and joined first, while everything above still exists.
  OwnedTask diarizeChain_;
  OwnedTask notesChain_;
  std::vector<OwnedTask> readerTasks_;
  OwnedTask worker_;
};

}  // namespace nelva
