#pragma once

// What the meeting processor's readers and its worker share of one queued piece or chunk: where
// its audio is, and what was read ahead of each track. Internal to the processor.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <stop_token>
#include <vector>

#include "NelvaCore/Meetings/Capture/ChunkTranscriber.hpp"
#include "NelvaCore/Meetings/Processing/MeetingProcessor.hpp"
#include "NelvaCore/Meetings/Records/MeetingChunk.hpp"

namespace nelva {

// The readers fill it, one track each; the worker waits until every track is there and then
// reads it alone. One mutex guards the filled parts; the processor's lock is never taken inside
// it.
struct MeetingProcessor::Reading {
  Reading(std::int64_t index, bool piece, std::vector<MeetingTrack> tracks,
          std::shared_ptr<const MeetingChunk> audio)
      : index(index),
        piece(piece),
        tracks(std::move(tracks)),
        audio(std::move(audio)),
        left(this->tracks.size()) {}

  const std::int64_t index;  // the chunk's index (a piece: the index of its chunk)
  const bool piece;
  const std::vector<MeetingTrack> tracks;  // me before them
  // The audio when it is held in memory; otherwise each track is read back from the store.
  const std::shared_ptr<const MeetingChunk> audio;

  std::mutex mutex;
  std::condition_variable_any ready;
  std::map<MeetingTrack, std::vector<float>> loaded;
  std::map<MeetingTrack, std::shared_ptr<const ChunkPreread>> ahead;
  double readMs = 0;  // the readers' time on the item, all tracks together
  std::size_t left;   // tracks not read yet

  // A track's samples; only once it has been read.
  std::span<const float> samples(MeetingTrack track) const {
    if (audio) {
      const auto found = audio->tracks.find(track);
      return found == audio->tracks.end() ? std::span<const float>() : found->second;
    }
    const auto found = loaded.find(track);
    return found == loaded.end() ? std::span<const float>() : found->second;
  }
};

// How far the readers may run ahead of the worker: a count of the tracks they have started and
// the worker has not finished with. And while the transcriber's prereads still depend on the ones
// before them, the turn of each track: it waits until every track queued before it is read.
// Shared by the readers, which wait here without holding the processor, so a processor dropped
// meanwhile goes at once.
class ReadAheadLimit {
 public:
  explicit ReadAheadLimit(std::size_t tracks) : limit_(tracks) {}
  // Waits for room and takes one track; false when stopped.
  bool enter(const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    if (!room_.wait(lock, stop, [this] { return held_ < limit_; })) return false;
    ++held_;
    return true;
  }
  void leave(std::size_t tracks) {
    {
      std::lock_guard lock(mutex_);
      held_ -= std::min(held_, tracks);
    }
    room_.notify_all();
  }
  // Waits until every track before the `sequence`th (counted from 0 in queue order) is read, or
  // until `independent` says the order no longer matters (asked without the lock, again every
  // few milliseconds: it turns true in the middle of a reading, which says nothing when); false
  // when stopped.
  template <class Independent>
  bool awaitTurn(std::uint64_t sequence, const std::stop_token& stop, Independent independent) {
    std::unique_lock lock(mutex_);
    while (readBefore_ != sequence) {
      lock.unlock();
      const bool free = independent();
      lock.lock();
      if (free) break;
      room_.wait_for(lock, stop, std::chrono::milliseconds(20),
                     [&] { return readBefore_ == sequence; });
      if (stop.stop_requested()) return false;
    }
    return !stop.stop_requested();
  }
  void read(std::uint64_t sequence) {
    {
      std::lock_guard lock(mutex_);
      readAhead_.insert(sequence);
      while (readAhead_.erase(readBefore_) > 0) ++readBefore_;
    }
    room_.notify_all();
  }

 private:
  const std::size_t limit_;
  std::mutex mutex_;
  std::condition_variable_any room_;
  std::size_t held_ = 0;
  std::uint64_t readBefore_ = 0;       // every track before this one is read
  std::set<std::uint64_t> readAhead_;  // read, with an earlier one still unread
};

namespace ProcessorReading {

// The tracks of a chunk in the order they are transcribed.
inline std::vector<MeetingTrack> tracksOf(const MeetingChunk& chunk) {
  std::vector<MeetingTrack> tracks;
  for (MeetingTrack track : {MeetingTrack::me, MeetingTrack::them}) {
    if (chunk.tracks.contains(track)) tracks.push_back(track);
  }
  return tracks;
}

// The one copy of a chunk's audio the processor keeps.
inline std::shared_ptr<const MeetingChunk> held(const MeetingChunk& chunk) {
  return std::make_shared<const MeetingChunk>(chunk);
}

}  // namespace ProcessorReading

}  // namespace nelva
