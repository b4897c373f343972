#pragma once

// Cuts parallel 16 kHz tracks into consecutive chunks that hold the same stretch of time on every
// track. A chunk closes at the quietest 200 ms of all tracks between the minimum and the maximum
// length once every track has reached the maximum (a best cut), or, with pause cuts configured,
// earlier in the middle of a pause that every track shares (a pause cut).
//
//   auto cutter = ChunkCutter::livePieces({MeetingTrack::me, MeetingTrack::them});
//   for (auto& piece : cutter.append(block, MeetingTrack::me)) store(piece);
//   if (auto last = cutter.flush()) store(*last);
//
// A plain value without locks: its owner makes one call at a time. Nothing here blocks.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "NelvaCore/Meetings/Records/MeetingChunk.hpp"
#include "NelvaCore/Meetings/Records/MeetingTrack.hpp"

namespace nelva {

class ChunkCutter {
 public:
  struct PauseCut {
    double minimumPiece = 0;  // seconds: the shortest piece a pause cut may close
    double silence = 0;       // seconds: the shortest pause shared by every track
    float threshold = 0;      // RMS of a 20 ms frame below which the frame is quiet

    bool operator==(const PauseCut&) const = default;
  };

  static constexpr std::int64_t frameSamples = 320;    // 20 ms
  static constexpr std::int64_t windowSamples = 3200;  // 200 ms
  static constexpr std::int64_t windowStep = 800;      // 50 ms

  // `tracks` lists each track once; their order is the order in which tracks are visited.
  ChunkCutter(std::vector<MeetingTrack> tracks, double target, double minimum, double maximum,
              std::optional<PauseCut> pause = std::nullopt);

  // Target 8 s, minimum 4 s, maximum 10 s; a pause cut after 0.6 s shared below an RMS of 0.01,
  // for pieces of at least 1.5 s.
  static ChunkCutter livePieces(std::vector<MeetingTrack> tracks);

  double target;   // seconds: the preferred length
  double minimum;  // seconds: the start of the range a best cut searches
  double maximum;  // seconds: the length every track must reach before a best cut
  std::optional<PauseCut> pause;

  const std::vector<MeetingTrack>& tracks() const { return tracks_; }

  // Adds a block of one track and returns the chunks it closed, in order: best cuts first, then
  // at most one pause cut. Samples of a track the cutter does not have are dropped.
  std::vector<MeetingChunk> append(std::span<const float> samples, MeetingTrack track);
  // One last chunk with everything pending, shorter tracks padded with zeros to the longest;
  // none when nothing is pending. Indexes and start times carry on after it.
  std::optional<MeetingChunk> flush();
  // Seconds pending on the shortest track; 0 without tracks.
  double pendingDuration() const;

 private:
  struct Lane {
    MeetingTrack track;
    std::vector<float> pending;
    float frameSum = 0;           // sum of squares of the unfinished 20 ms frame
    std::int64_t frameCount = 0;  // samples in the unfinished frame
    std::int64_t quietRun = 0;    // samples of quiet complete frames at the end of `pending`
    bool heard = false;           // a loud frame since the last pause cut
  };

  Lane* lane(MeetingTrack track);
  void listen(Lane& lane, std::span<const float> samples, float threshold);
  std::int64_t maximumSamples() const;
  std::int64_t bestCut() const;
  std::optional<std::int64_t> pauseCut() const;
  MeetingChunk cut(std::int64_t at, bool atPause);

  std::vector<MeetingTrack> tracks_;
  std::vector<Lane> lanes_;  // in the order of tracks_
  std::int64_t nextIndex_ = 0;
  std::int64_t emittedSamples_ = 0;
};

}  // namespace nelva
