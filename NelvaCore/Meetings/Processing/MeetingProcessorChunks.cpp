// The worker's steps: transcription of live pieces and whole chunks, the hand-over to the
// running notes, and the live diarization blocks.

#include <algorithm>

#include "NelvaCore/Foundation/Diagnostics.hpp"
#include "NelvaCore/Foundation/UUID.hpp"
#include "NelvaCore/Meetings/Processing/MeetingProcessor.hpp"
#include "NelvaCore/Meetings/Processing/ProcessorTime.hpp"

namespace nelva {

namespace {

using ProcessorTime::millisecondsSince;

bool holds(const std::vector<std::int64_t>& chunks, std::int64_t chunk) {
  return std::ranges::find(chunks, chunk) != chunks.end();
}

void sortByStart(std::vector<TranscriptLine>& lines) {
  std::ranges::stable_sort(lines, {}, &TranscriptLine::start);
}

}  // namespace

std::vector<TranscriptLine> MeetingProcessor::transcribe(const MeetingChunk& audio,
                                                         std::int64_t chunk) {
  std::vector<TranscriptLine> lines;
  for (MeetingTrack track : {MeetingTrack::me, MeetingTrack::them}) {
    auto samples = audio.tracks.find(track);
    if (samples == audio.tracks.end()) continue;
    auto heard = transcriber_->transcribe(samples->second, track);
    // The dictated stretches are read as they stand when the answer arrives.
    std::lock_guard lock(mutex_);
    for (auto& line : heard) {
      TranscriptLine made{.id = makeUUID(),
                          .chunk = chunk,
                          .track = track,
                          .start = audio.start + line.start,
                          .end = audio.start + line.end,
                          .speaker = std::string(defaultSpeaker(track)),
                          .language = line.language,
                          .text = std::move(line.text),
                          .englishConfidence = line.englishConfidence};
      made.dictated = track == MeetingTrack::me &&
                      std::ranges::any_of(dictatedRanges_, [&made](const SecondsRange& range) {
                        return range.meets(made.start, made.end);
                      });
      lines.push_back(std::move(made));
    }
  }
  sortByStart(lines);
  return lines;
}

void MeetingProcessor::transcribePiece(const MeetingChunk& piece, std::int64_t chunk) {
  {
    std::lock_guard lock(mutex_);
    if (holds(record_.processedChunks, chunk)) return;
  }
  const auto started = Clock::now();
  auto lines = transcribe(piece, chunk);
  const double ms = millisecondsSince(started);
  std::lock_guard lock(mutex_);
  auto& collected = pieceLines_[chunk];
  collected.insert(collected.end(), lines.begin(), lines.end());
  pieceMs_[chunk] += ms;
  if (!lines.empty()) publish(MeetingUpdate::Lines{chunk, std::move(lines)});
  publish(MeetingUpdate::Transcribed{piece.end()});
}

void MeetingProcessor::process(const MeetingChunk& chunk) {
  const std::int64_t index = chunk.index;
  std::unique_lock lock(mutex_);
  if (holds(record_.processedChunks, index)) return;
  std::vector<TranscriptLine> lines;
  double transcribeMs = 0;
  if (auto pieces = pieceLines_.find(index); pieces != pieceLines_.end()) {
    // The live pieces already published their lines; the chunk is not heard twice.
    lines = std::move(pieces->second);
    pieceLines_.erase(pieces);
    sortByStart(lines);
    if (auto ms = pieceMs_.find(index); ms != pieceMs_.end()) {
      transcribeMs = ms->second;
      pieceMs_.erase(ms);
    }
  } else {
    lock.unlock();
    const auto started = Clock::now();
    lines = transcribe(chunk, index);
    transcribeMs = millisecondsSince(started);
    lock.lock();
    publish(MeetingUpdate::Lines{index, lines});
  }
  record_.lines.insert(record_.lines.end(), lines.begin(), lines.end());

  if (!refiner_) {
    startNotesChainIfNeeded();
    if (notesQueue_.yield(NotesJob{chunk, std::move(lines), transcribeMs})) ++notesPending_;
    return;
  }
  record_.processedChunks.push_back(index);
  record_.stats.transcribeMs.push_back(transcribeMs);
  lastChunkDoneAt_ = Clock::now();
  const bool live = record_.source == MeetingSource::recorded && !record_.device &&
                    record_.status == MeetingStatus::recording;
  if (!live || preview_) {
    publish(MeetingUpdate::ChunkNotesReady{
        ChunkNotes{.chunk = index, .start = chunk.start, .end = chunk.end()}});
  } else {
    startPreview(chunk, lines);
  }
  lock.unlock();
  save();
}

void MeetingProcessor::scheduleDiarizationBlocks() {
  BlockDiarizer* blocks = blockDiarizer();
  if (!blocks) return;
  const double block = blocks->settings().blockSeconds;
  // A block length that is not positive would schedule without end.
  if (!(block > 0)) return;
  for (MeetingTrack track : record_.tracks) {
    double& until = diarizeScheduledUntil_[track];
    while (record_.duration - until >= block) {
      BlockJob job{track, until, until + block};
      until = job.to;
      startBlockChainIfNeeded();
      if (blockQueue_.yield(job)) ++blocksPending_;
    }
  }
}

void MeetingProcessor::runBlock(const BlockJob& job) {
  auto samples = store_->samples(job.track, job.from, job.to);
  try {
    blockDiarizer()->addBlock(samples, job.from, job.track, std::nullopt);
  } catch (const std::exception& error) {
    // A block that fails is left out; the next one still runs.
    Diagnostics::report("MeetingProcessor", "diarization block failed", error.what());
  }
}

void MeetingProcessor::startBlockChainIfNeeded() {
  if (diarizeChain_.joinable()) return;
  diarizeChain_ = OwnedTask([weak = weak_from_this(), queue = blockQueue_](std::stop_token stop) {
    while (auto job = queue.next(stop)) {
      auto self = weak.lock();
      if (!self) return;
      self->runBlock(*job);
      {
        std::lock_guard lock(self->mutex_);
        --self->blocksPending_;
      }
      self->settled_.notify_all();
    }
  });
}

void MeetingProcessor::startNotesChainIfNeeded() {
  if (notesChain_.joinable()) return;
  notesChain_ = OwnedTask([weak = weak_from_this(), queue = notesQueue_](std::stop_token stop) {
    while (auto job = queue.next(stop)) {
      auto self = weak.lock();
      if (!self) return;
      self->writeChunkNotes(job->chunk, job->lines, job->transcribeMs);
      {
        std::lock_guard lock(self->mutex_);
        --self->notesPending_;
      }
      self->settled_.notify_all();
    }
  });
}

}  // namespace nelva
