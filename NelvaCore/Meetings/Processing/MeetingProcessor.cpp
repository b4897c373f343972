#include "NelvaCore/Meetings/Processing/MeetingProcessor.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <thread>

#include "NelvaCore/Foundation/Diagnostics.hpp"
#include "NelvaCore/Meetings/CallNaming/CaptionNaming.hpp"
#include "NelvaCore/Meetings/Processing/ProcessorReading.hpp"
#include "NelvaCore/Platform/SystemFacts.hpp"

namespace nelva {

namespace {

constexpr std::string_view component = "MeetingProcessor";
// Samples at most this loud do not count as audio of their track.
constexpr float silence = 0.001f;

bool audible(const std::vector<float>& samples) {
  return std::ranges::any_of(samples, [](float sample) { return std::fabs(sample) > silence; });
}

}  // namespace

std::shared_ptr<MeetingProcessor> MeetingProcessor::make(
    MeetingRecord record, std::shared_ptr<ChunkStore> store,
    std::shared_ptr<MeetingLibrary> library, std::shared_ptr<ChunkTranscribing> transcriber,
    NotesWriter writer, std::shared_ptr<SpeakerDiarizer> diarizer,
    std::shared_ptr<VoiceMemory> voices, bool learnOwnerVoice,
    std::shared_ptr<MeetingTranscriptRefiner> refiner, Helpers helpers) {
  return make(std::move(record), std::move(store), std::move(library), std::move(transcriber),
              std::move(writer), std::move(diarizer), std::move(voices), learnOwnerVoice,
              std::move(refiner), std::move(helpers), ReadingSettings{});
}

std::shared_ptr<MeetingProcessor> MeetingProcessor::make(
    MeetingRecord record, std::shared_ptr<ChunkStore> store,
    std::shared_ptr<MeetingLibrary> library, std::shared_ptr<ChunkTranscribing> transcriber,
    NotesWriter writer, std::shared_ptr<SpeakerDiarizer> diarizer,
    std::shared_ptr<VoiceMemory> voices, bool learnOwnerVoice,
    std::shared_ptr<MeetingTranscriptRefiner> refiner, Helpers helpers, ReadingSettings reading) {
  if (!store || !transcriber || !diarizer) {
    throw std::invalid_argument(
        "MeetingProcessor needs a chunk store, a transcriber and a diarizer");
  }
  if (!helpers.contextBlock || !helpers.dropEchoes || !helpers.joinLines) {
    throw std::invalid_argument(
        "MeetingProcessor needs the context block, the echo filter and the line joiner");
  }
  if (refiner && (!helpers.changedLines || !helpers.rewrite)) {
    throw std::invalid_argument("MeetingProcessor with a refiner needs a line count and a rewrite");
  }
  return std::shared_ptr<MeetingProcessor>(new MeetingProcessor(
      std::move(record), std::move(store), std::move(library), std::move(transcriber),
      std::move(writer), std::move(diarizer), std::move(voices), learnOwnerVoice,
      std::move(refiner), std::move(helpers), reading.readerCount()));
}

std::size_t MeetingProcessor::ReadingSettings::readerCount() const {
  if (readers > 0) return readers;
  return readersFor(std::thread::hardware_concurrency(), LinuxSystemFacts().availableMemory());
}

std::size_t MeetingProcessor::ReadingSettings::readersFor(std::size_t cores,
                                                          std::uint64_t availableBytes) {
  std::uint64_t count = std::min<std::uint64_t>(cores, readersBudgetBytes / bytesPerReader);
  if (availableBytes > 0) count = std::min(count, availableBytes / 2 / bytesPerReader);
  return static_cast<std::size_t>(std::max<std::uint64_t>(count, 1));
}

MeetingProcessor::MeetingProcessor(MeetingRecord record, std::shared_ptr<ChunkStore> store,
                                   std::shared_ptr<MeetingLibrary> library,
                                   std::shared_ptr<ChunkTranscribing> transcriber,
                                   NotesWriter writer, std::shared_ptr<SpeakerDiarizer> diarizer,
                                   std::shared_ptr<VoiceMemory> voices, bool learnOwnerVoice,
                                   std::shared_ptr<MeetingTranscriptRefiner> refiner,
                                   Helpers helpers, std::size_t readers)
    : store_(std::move(store)),
      library_(std::move(library)),
      transcriber_(std::move(transcriber)),
      writer_(std::move(writer)),
      refiner_(std::move(refiner)),
      diarizer_(std::move(diarizer)),
      voices_(std::move(voices)),
      learnOwnerVoice_(learnOwnerVoice),
      helpers_(std::move(helpers)),
      readers_(readers),
      // A few items ahead of the worker at most, so a backlog does not fill memory with audio.
      readLimit_(std::make_shared<ReadAheadLimit>(2 * readers + 2)),
      record_(std::move(record)) {}

MeetingProcessor::~MeetingProcessor() {
  // The threads hold the processor only weakly; finishing the queues and then stopping the
  // threads (the task members go first) ends each one after its current item.
  queue_.finish();
  readQueue_.finish();
  notesQueue_.finish();
  blockQueue_.finish();
  updates_.finish();
  std::lock_guard lock(mutex_);
  if (preview_) preview_->request_stop();
}

MeetingRecord MeetingProcessor::record() const {
  std::lock_guard lock(mutex_);
  return record_;
}

std::optional<MeetingProcessor::Clock::time_point> MeetingProcessor::lastChunkDoneAt() const {
  std::lock_guard lock(mutex_);
  return lastChunkDoneAt_;
}

std::map<MeetingTrack, double> MeetingProcessor::diarizeScheduledUntil() const {
  std::lock_guard lock(mutex_);
  return diarizeScheduledUntil_;
}

std::optional<std::string> MeetingProcessor::notesContext() const {
  std::lock_guard lock(mutex_);
  return notesContext_;
}

void MeetingProcessor::publish(MeetingUpdate::Value update) {
  updates_.yield(MeetingUpdate{std::move(update)});
}

MeetingRecord MeetingProcessor::save() {
  std::lock_guard turn(saveMutex_);
  MeetingRecord copy = record();
  write(copy);
  return copy;
}

void MeetingProcessor::saveFromNotes() {
  std::lock_guard turn(saveMutex_);
  MeetingRecord copy;
  {
    std::lock_guard lock(mutex_);
    // After close the meeting's files are the host's: it may have edited or deleted them.
    if (closed_) return;
    copy = record_;
  }
  write(copy);
}

void MeetingProcessor::write(const MeetingRecord& copy) const {
  if (!library_) return;
  try {
    library_->save(copy);
  } catch (const std::exception& error) {
    // The record stays in memory and the next save writes it again.
    Diagnostics::report(component, "meeting record not saved", error.what());
  }
}

void MeetingProcessor::waitUntil(std::unique_lock<std::mutex>& lock, const std::size_t& pending) {
  settled_.wait(lock, [&pending] { return pending == 0; });
}

// ---------------------------------------------------------------------------------------------
// Audio

void MeetingProcessor::submit(const MeetingChunk& chunk, bool alreadyStored) {
  std::optional<std::string> storeFailure;
  if (!alreadyStored) {
    try {
      store_->write(chunk);
    } catch (const std::exception& error) {
      storeFailure = error.what();
    }
  }
  // A chunk the caller stored is read back when its turn comes; one written here stays in
  // memory until it is transcribed.
  auto reading = std::make_shared<Reading>(chunk.index, false, ProcessorReading::tracksOf(chunk),
                                           alreadyStored ? nullptr : ProcessorReading::held(chunk));
  std::lock_guard lock(mutex_);
  if (storeFailure) {
    publish(MeetingUpdate::Failed{std::string(MeetingFailure::audio) + *storeFailure});
  }
  bool added = false;
  for (const auto& [track, samples] : chunk.tracks) {
    if (std::ranges::find(record_.tracks, track) != record_.tracks.end()) continue;
    if (!audible(samples)) continue;
    record_.tracks.push_back(track);
    added = true;
  }
  if (added) {
    std::ranges::sort(record_.tracks, {}, [](MeetingTrack track) { return toString(track); });
  }
  record_.duration = std::max(record_.duration, chunk.end());
  enqueue(Work{ChunkSpan{chunk.index, chunk.start, chunk.end()}, std::nullopt, std::move(reading)});
  scheduleDiarizationBlocks();
}

void MeetingProcessor::submitPiece(const MeetingChunk& piece, std::int64_t chunk) {
  {
    std::lock_guard lock(mutex_);
    if (std::ranges::find(record_.processedChunks, chunk) != record_.processedChunks.end()) return;
  }
  auto reading = std::make_shared<Reading>(chunk, true, ProcessorReading::tracksOf(piece),
                                           ProcessorReading::held(piece));
  std::lock_guard lock(mutex_);
  if (std::ranges::find(record_.processedChunks, chunk) != record_.processedChunks.end()) return;
  enqueue(Work{ChunkSpan{piece.index, piece.start, piece.end()}, chunk, std::move(reading)});
}

void MeetingProcessor::enqueue(Work work) {
  startWorkerIfNeeded();
  startReadersIfNeeded();
  const std::shared_ptr<Reading> reading = work.reading;
  if (!queue_.yield(std::move(work))) return;
  ++workPending_;
  for (MeetingTrack track : reading->tracks) {
    if (readQueue_.yield(ReadJob{reading, track, readJobs_})) ++readJobs_;
  }
}

void MeetingProcessor::startWorkerIfNeeded() {
  if (worker_.joinable()) return;
  worker_ = OwnedTask([weak = weak_from_this(), queue = queue_](std::stop_token stop) {
    while (auto work = queue.next(stop)) {
      auto self = weak.lock();
      if (!self) return;
      self->runWork(std::move(*work), stop);
    }
  });
}

void MeetingProcessor::startReadersIfNeeded() {
  if (!readerTasks_.empty()) return;
  for (std::size_t i = 0; i < readers_; ++i) {
    // The readers take the processor only for a moment: one that is dropped meanwhile goes at
    // once and stops them, each after the track it is reading.
    readerTasks_.emplace_back([weak = weak_from_this(), queue = readQueue_, limit = readLimit_,
                               store = store_, transcriber = transcriber_](std::stop_token stop) {
      while (auto job = queue.next(stop)) {
        if (!limit->enter(stop)) return;
        // Until the transcriber's prereads stop depending on one another (the recogniser has
        // fitted itself to the meeting's audio), the tracks are read one after another, in
        // order, whatever the number of readers.
        const auto independent = [&transcriber] { return transcriber->prereadsIndependent(); };
        if (!independent() && !limit->awaitTurn(job->sequence, stop, independent)) return;
        bool wanted = false;
        {
          auto self = weak.lock();
          if (!self) return;
          wanted = self->wantsReading(*job->reading);
        }
        readTrack(*job, wanted, *store, *transcriber);
        limit->read(job->sequence);
      }
    });
  }
}

void MeetingProcessor::runWork(Work work, const std::stop_token& stop) {
  if (work.pieceOf) {
    transcribePiece(work, *work.pieceOf, stop);
  } else {
    process(work, stop);
  }
  // Whatever the item came to, its tracks are waited for, so that the readers' count of what
  // they hold stays true.
  if (awaitReading(*work.reading, stop)) readLimit_->leave(work.reading->tracks.size());
  {
    std::lock_guard lock(mutex_);
    --workPending_;
  }
  settled_.notify_all();
}

// ---------------------------------------------------------------------------------------------
// Live inputs

void MeetingProcessor::addUserNote(const UserNote& note) {
  {
    std::lock_guard lock(mutex_);
    record_.userNotes.push_back(note);
  }
  save();
}

void MeetingProcessor::setUserNotes(std::vector<UserNote> notes) {
  {
    std::lock_guard lock(mutex_);
    record_.userNotes = std::move(notes);
  }
  save();
}

void MeetingProcessor::addSpeakerCues(const std::vector<SpeakerCue>& cues) {
  if (cues.empty()) return;
  std::lock_guard lock(mutex_);
  if (!record_.speakerCues) record_.speakerCues.emplace();
  auto& stored = *record_.speakerCues;
  stored.insert(stored.end(), cues.begin(), cues.end());
}

void MeetingProcessor::addBridgeMessages(const std::vector<BridgeMessage>& messages,
                                         const MeetingClock& clock) {
  if (messages.empty()) return;
  std::lock_guard lock(mutex_);
  bridgeMessages_.insert(bridgeMessages_.end(), messages.begin(), messages.end());
  std::vector<std::string> ownNames;
  if (record_.calendar) {
    auto me = std::ranges::find_if(record_.calendar->attendees,
                                   [](const CalendarAttendee& person) { return person.isMe; });
    if (me != record_.calendar->attendees.end()) ownNames.push_back(me->name);
  }
  for (const auto& message : bridgeMessages_) {
    if (message.selfName) ownNames.push_back(*message.selfName);
  }
  auto turns = CaptionNaming::turns(bridgeMessages_, clock, ownNames);
  record_.captionTurns =
      turns.empty() ? std::nullopt : std::optional<std::vector<CaptionTurn>>(std::move(turns));
  auto participants = CaptionNaming::participants(bridgeMessages_, ownNames);
  if (!participants.empty()) record_.callParticipants = std::move(participants);
  if (!record_.platform) {
    for (const auto& message : messages) {
      if (auto platform = message.meetingPlatform()) {
        record_.platform = platform;
        break;
      }
    }
  }
}

void MeetingProcessor::setCallPeer(const std::optional<std::string>& name) {
  if (!name) return;
  std::lock_guard lock(mutex_);
  record_.callPeer = name;
}

void MeetingProcessor::setNotesContext(const std::vector<ContextItem>& items) {
  // The block is made outside the lock: it is the notes side's code.
  std::optional<std::string> block = items.empty() ? std::nullopt : helpers_.contextBlock(items);
  std::lock_guard lock(mutex_);
  notesContext_ = std::move(block);
}

void MeetingProcessor::markDictated(SecondsRange range) {
  std::lock_guard lock(mutex_);
  dictatedRanges_.push_back(range);
  const auto mark = [&range](TranscriptLine& line) {
    if (line.track == MeetingTrack::me && range.meets(line.start, line.end)) line.dictated = true;
  };
  std::ranges::for_each(record_.lines, mark);
  for (auto& [chunk, lines] : pieceLines_) std::ranges::for_each(lines, mark);
}

void MeetingProcessor::set(MeetingTemplate meetingTemplate, NotesLanguage language) {
  std::lock_guard lock(mutex_);
  record_.template_ = meetingTemplate;
  record_.notesLanguage = language;
}

void MeetingProcessor::setTitle(std::string title) {
  {
    std::lock_guard lock(mutex_);
    record_.title = std::move(title);
  }
  save();
}

// ---------------------------------------------------------------------------------------------
// Closing

MeetingRecord MeetingProcessor::close() {
  {
    std::unique_lock lock(mutex_);
    queue_.finish();
    readQueue_.finish();
    waitUntil(lock, workPending_);
    waitUntil(lock, blocksPending_);
  }
  MeetingRecord saved;
  {
    // Closing and the last save are one step of the save turn, so no notes save can come
    // between them.
    std::lock_guard turn(saveMutex_);
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      saved = record_;
    }
    write(saved);
  }
  updates_.finish();
  return saved;
}

}  // namespace nelva
