#pragma once

// The recorder's side of a meeting: every delivered buffer of each track goes through a
// LiveChunker, which feeds a ChunkCutter, keeps the tracks in step by padding a track that falls
// more than `maxSkew` behind with silence, measures each track's level and, in pieces mode,
// groups the cutter's short live pieces into chunks of at least `chunkMinimum` seconds.
//
//   LiveChunker live({MeetingTrack::me, MeetingTrack::them});   // pieces mode
//   for (auto& cut : live.appendLive(micBlock, MeetingTrack::me)) {
//     if (auto* chunk = cut.closedChunk()) submit(*chunk); else submitPiece(cut);
//   }
//   auto levels = live.takeLevels();   // RMS per track since the last call
//   for (auto& cut : live.flushLive()) ...   // when the recording stops
//
// A plain value without locks: audio of every track reaches it through one owner, one call at a
// time. Nothing here blocks.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "NelvaCore/Meetings/Capture/ChunkCutter.hpp"
#include "NelvaCore/Meetings/Records/MeetingChunk.hpp"
#include "NelvaCore/Meetings/Records/MeetingTrack.hpp"

namespace nelva {

// What live chunking hands out: a short piece for live transcription, naming the index of the
// chunk it will belong to, or a closed chunk to store and transcribe.
struct LiveCut {
  struct Piece {
    MeetingChunk piece;
    std::int64_t chunk = 0;
    bool operator==(const Piece&) const = default;
  };
  struct Chunk {
    MeetingChunk chunk;
    bool operator==(const Chunk&) const = default;
  };

  std::variant<Piece, Chunk> value;

  static LiveCut piece(MeetingChunk piece, std::int64_t chunk) {
    return {Piece{std::move(piece), chunk}};
  }
  static LiveCut chunk(MeetingChunk chunk) { return {Chunk{std::move(chunk)}}; }

  // The chunk of a closed chunk; null for a piece.
  const MeetingChunk* closedChunk() const {
    const auto* closed = std::get_if<Chunk>(&value);
    return closed ? &closed->chunk : nullptr;
  }

  bool operator==(const LiveCut&) const = default;
};

class LiveChunker {
 public:
  // A lagging track is brought this far behind the one just fed (or to `maxSkew`, when that is
  // shorter).
  static constexpr std::int64_t skewTarget = 8000;  // 0.5 s

  // Without a cutter: ChunkCutter::livePieces in pieces mode, else a 30/25/35 cutter without
  // pause cuts. A cutter passed in is expected to have the same tracks.
  explicit LiveChunker(std::vector<MeetingTrack> tracks,
                       std::optional<ChunkCutter> cutter = std::nullopt, bool pieces = true);

  const ChunkCutter& cutter() const { return cutter_; }
  // Samples taken per track, padding included.
  const std::map<MeetingTrack, std::int64_t>& totals() const { return totals_; }
  bool pieces() const { return pieces_; }
  const std::vector<MeetingTrack>& tracks() const { return cutter_.tracks(); }
  // Seconds of the longest track taken so far, padding included.
  double elapsed() const;

  bool paused = false;       // while true, appended audio is dropped
  double maxSkew = 3.0;      // seconds of lead beyond which a lagging track is padded
  double chunkMinimum = 25;  // seconds of grouped pieces that close a chunk (pieces mode)

  // The pieces and chunks this block produced, in order.
  std::vector<LiveCut> appendLive(std::span<const float> samples, MeetingTrack track);
  // The same processing, returning only the closed chunks.
  std::vector<MeetingChunk> append(std::span<const float> samples, MeetingTrack track);
  // At the end of the recording: the last piece and the last chunk, when there are any.
  std::vector<LiveCut> flushLive();
  // The same, returning only the last closed chunk.
  std::optional<MeetingChunk> flush();
  // Each track's RMS level since the previous call (0 without samples); starts afresh.
  std::map<MeetingTrack, float> takeLevels();

 private:
  struct Energy {
    float sum = 0;
    std::int64_t count = 0;
  };

  std::vector<MeetingChunk> take(std::span<const float> samples, MeetingTrack track);
  std::vector<LiveCut> group(std::vector<MeetingChunk> chunks, bool closing);
  MeetingChunk closeChunk();

  ChunkCutter cutter_;
  std::map<MeetingTrack, std::int64_t> totals_;
  std::map<MeetingTrack, Energy> energy_;
  bool pieces_;
  std::vector<MeetingChunk> held_;
  std::int64_t nextChunk_ = 0;
};

}  // namespace nelva
