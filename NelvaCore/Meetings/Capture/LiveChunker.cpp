#include "NelvaCore/Meetings/Capture/LiveChunker.hpp"

#include <algorithm>
#include <cmath>

namespace nelva {

namespace {

ChunkCutter defaultCutter(std::vector<MeetingTrack> tracks, bool pieces) {
  if (pieces) return ChunkCutter::livePieces(std::move(tracks));
  return ChunkCutter(std::move(tracks), 30, 25, 35);
}

}  // namespace

LiveChunker::LiveChunker(std::vector<MeetingTrack> tracks, std::optional<ChunkCutter> cutter,
                         bool pieces)
    : cutter_(cutter ? std::move(*cutter) : defaultCutter(tracks, pieces)), pieces_(pieces) {
  for (const MeetingTrack track : tracks) totals_[track] = 0;
}

double LiveChunker::elapsed() const {
  std::int64_t longest = 0;
  for (const auto& [track, total] : totals_) longest = std::max(longest, total);
  return static_cast<double>(longest) / MeetingChunk::sampleRate;
}

std::vector<LiveCut> LiveChunker::appendLive(std::span<const float> samples, MeetingTrack track) {
  return group(take(samples, track), false);
}

std::vector<MeetingChunk> LiveChunker::append(std::span<const float> samples, MeetingTrack track) {
  std::vector<MeetingChunk> closed;
  for (LiveCut& cut : group(take(samples, track), false)) {
    if (auto* chunk = std::get_if<LiveCut::Chunk>(&cut.value)) {
      closed.push_back(std::move(chunk->chunk));
    }
  }
  return closed;
}

std::vector<LiveCut> LiveChunker::flushLive() {
  std::vector<MeetingChunk> last;
  if (auto chunk = cutter_.flush()) last.push_back(std::move(*chunk));
  return group(std::move(last), true);
}

std::optional<MeetingChunk> LiveChunker::flush() {
  std::optional<MeetingChunk> closed;
  for (LiveCut& cut : flushLive()) {
    if (auto* chunk = std::get_if<LiveCut::Chunk>(&cut.value)) closed = std::move(chunk->chunk);
  }
  return closed;
}

std::map<MeetingTrack, float> LiveChunker::takeLevels() {
  std::map<MeetingTrack, float> levels;
  for (const MeetingTrack track : cutter_.tracks()) {
    const auto found = energy_.find(track);
    const bool measured = found != energy_.end() && found->second.count >= 1;
    levels[track] =
        measured ? std::sqrt(found->second.sum / static_cast<float>(found->second.count)) : 0.0f;
  }
  energy_.clear();
  return levels;
}

std::vector<MeetingChunk> LiveChunker::take(std::span<const float> samples, MeetingTrack track) {
  const auto total = totals_.find(track);
  if (paused || total == totals_.end() || samples.empty()) return {};

  std::vector<MeetingChunk> chunks = cutter_.append(samples, track);
  total->second += static_cast<std::int64_t>(samples.size());
  float squares = 0;
  for (const float sample : samples) squares += sample * sample;
  Energy& energy = energy_[track];
  energy.sum += squares;
  energy.count += static_cast<std::int64_t>(samples.size());

  // A lagging track is brought to half a second behind. With a skew setting below that, the
  // lagging track is brought to that setting instead: padding to half a second would mean a
  // negative amount of silence.
  const std::int64_t maxSkewSamples = MeetingChunk::sampleCount(maxSkew);
  const std::int64_t behind = std::min(skewTarget, maxSkewSamples);
  for (const MeetingTrack other : cutter_.tracks()) {
    if (other == track) continue;
    std::int64_t& otherTotal = totals_[other];
    const std::int64_t lead = total->second - otherTotal;
    if (lead <= maxSkewSamples) continue;
    const std::vector<float> silence(static_cast<std::size_t>(lead - behind), 0.0f);
    for (MeetingChunk& chunk : cutter_.append(silence, other)) chunks.push_back(std::move(chunk));
    otherTotal += lead - behind;
  }
  return chunks;
}

std::vector<LiveCut> LiveChunker::group(std::vector<MeetingChunk> chunks, bool closing) {
  std::vector<LiveCut> cuts;
  if (!pieces_) {
    for (MeetingChunk& chunk : chunks) cuts.push_back(LiveCut::chunk(std::move(chunk)));
    return cuts;
  }
  for (MeetingChunk& piece : chunks) {
    cuts.push_back(LiveCut::piece(piece, nextChunk_));
    held_.push_back(std::move(piece));
    double heldDuration = 0;
    for (const MeetingChunk& p : held_) heldDuration += p.duration();
    if (heldDuration >= chunkMinimum) cuts.push_back(LiveCut::chunk(closeChunk()));
  }
  if (closing && !held_.empty()) cuts.push_back(LiveCut::chunk(closeChunk()));
  return cuts;
}

MeetingChunk LiveChunker::closeChunk() {
  MeetingChunk chunk{.index = nextChunk_++, .start = held_.empty() ? 0 : held_.front().start};
  for (const MeetingChunk& piece : held_) {
    for (const auto& [track, samples] : piece.tracks) {
      std::vector<float>& joined = chunk.tracks[track];
      joined.insert(joined.end(), samples.begin(), samples.end());
    }
  }
  held_.clear();
  return chunk;
}

}  // namespace nelva
