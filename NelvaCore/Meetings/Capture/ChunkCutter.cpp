#include "NelvaCore/Meetings/Capture/ChunkCutter.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>

namespace nelva {

ChunkCutter::ChunkCutter(std::vector<MeetingTrack> tracks, double target, double minimum,
                         double maximum, std::optional<PauseCut> pause)
    : target(target), minimum(minimum), maximum(maximum), pause(pause), tracks_(std::move(tracks)) {
  for (std::size_t i = 0; i < tracks_.size(); ++i) {
    if (std::find(tracks_.begin(), tracks_.begin() + i, tracks_[i]) != tracks_.begin() + i) {
      // A second lane of the same track would never be fed and would hold back every cut.
      throw std::invalid_argument("ChunkCutter: the track \"" + std::string(toString(tracks_[i])) +
                                  "\" is listed twice");
    }
    lanes_.push_back(Lane{.track = tracks_[i]});
  }
}

ChunkCutter ChunkCutter::livePieces(std::vector<MeetingTrack> tracks) {
  return ChunkCutter(std::move(tracks), 8, 4, 10,
                     PauseCut{.minimumPiece = 1.5, .silence = 0.6, .threshold = 0.01f});
}

ChunkCutter::Lane* ChunkCutter::lane(MeetingTrack track) {
  for (Lane& candidate : lanes_) {
    if (candidate.track == track) return &candidate;
  }
  return nullptr;
}

std::vector<MeetingChunk> ChunkCutter::append(std::span<const float> samples, MeetingTrack track) {
  Lane* fed = lane(track);
  if (!fed) return {};
  fed->pending.insert(fed->pending.end(), samples.begin(), samples.end());
  if (pause) listen(*fed, samples, pause->threshold);

  std::vector<MeetingChunk> chunks;
  const std::int64_t maxSamples = maximumSamples();
  auto everyLaneFull = [&] {
    return std::all_of(lanes_.begin(), lanes_.end(), [&](const Lane& l) {
      return static_cast<std::int64_t>(l.pending.size()) >= maxSamples;
    });
  };
  // Each best cut takes at least one sample from every lane, so this ends.
  while (everyLaneFull()) chunks.push_back(cut(bestCut(), false));
  if (const auto at = pauseCut()) chunks.push_back(cut(*at, true));
  return chunks;
}

std::optional<MeetingChunk> ChunkCutter::flush() {
  std::int64_t longest = 0;
  for (const Lane& l : lanes_) {
    longest = std::max(longest, static_cast<std::int64_t>(l.pending.size()));
  }
  if (longest <= 0) return std::nullopt;
  for (Lane& l : lanes_) {
    l.frameSum = 0;
    l.frameCount = 0;
  }
  return cut(longest, false);
}

double ChunkCutter::pendingDuration() const {
  if (lanes_.empty()) return 0;
  std::size_t shortest = std::numeric_limits<std::size_t>::max();
  for (const Lane& l : lanes_) shortest = std::min(shortest, l.pending.size());
  return static_cast<double>(shortest) / MeetingChunk::sampleRate;
}

void ChunkCutter::listen(Lane& l, std::span<const float> samples, float threshold) {
  for (const float sample : samples) {
    l.frameSum += sample * sample;
    if (++l.frameCount < frameSamples) continue;
    const float rms = std::sqrt(l.frameSum / static_cast<float>(frameSamples));
    if (rms < threshold) {
      l.quietRun += frameSamples;
    } else {
      l.quietRun = 0;
      l.heard = true;
    }
    l.frameSum = 0;
    l.frameCount = 0;
  }
}

// At least one sample, so that a maximum of zero (or less, or NaN) cannot ask for empty chunks
// without end.
std::int64_t ChunkCutter::maximumSamples() const {
  return std::max<std::int64_t>(MeetingChunk::sampleCount(maximum), 1);
}

std::int64_t ChunkCutter::bestCut() const {
  const std::int64_t minS = MeetingChunk::sampleCount(minimum);
  const std::int64_t maxS = maximumSamples();
  const std::int64_t targetS = MeetingChunk::sampleCount(target);
  std::int64_t position = targetS;
  if (maxS - windowSamples >= minS) {
    float best = std::numeric_limits<float>::infinity();
    std::int64_t bestStart = minS;
    for (std::int64_t s = minS; s <= maxS - windowSamples; s += windowStep) {
      float energy = 0;
      for (const Lane& l : lanes_) {
        const float* window = l.pending.data() + s;
        for (std::int64_t k = 0; k < windowSamples; k += 4) energy += window[k] * window[k];
      }
      const auto distance = static_cast<float>(std::llabs(s + windowSamples / 2 - targetS));
      const float score = energy + distance * 1e-9f;
      if (score < best) {
        best = score;
        bestStart = s;
      }
    }
    position = bestStart + windowSamples / 2;
  }
  // Only a target beyond the maximum (or none at all) falls outside: cutting there would pad the
  // stream with silence that was never recorded, or cut nothing and loop.
  return std::clamp<std::int64_t>(position, 1, maxS);
}

std::optional<std::int64_t> ChunkCutter::pauseCut() const {
  if (!pause || lanes_.empty()) return std::nullopt;
  if (std::none_of(lanes_.begin(), lanes_.end(), [](const Lane& l) { return l.heard; })) {
    return std::nullopt;
  }
  std::int64_t from = 0;  // every track is quiet from here to the end of its complete frames
  std::int64_t to = std::numeric_limits<std::int64_t>::max();
  for (const Lane& l : lanes_) {
    const std::int64_t complete = static_cast<std::int64_t>(l.pending.size()) - l.frameCount;
    from = std::max(from, complete - l.quietRun);
    to = std::min(to, complete);
  }
  if (to - from < MeetingChunk::sampleCount(pause->silence)) return std::nullopt;
  const std::int64_t middle = (from + to) / 2;
  if (middle < MeetingChunk::sampleCount(pause->minimumPiece) || middle < 1) return std::nullopt;
  return middle;
}

MeetingChunk ChunkCutter::cut(std::int64_t at, bool atPause) {
  MeetingChunk chunk{.index = nextIndex_,
                     .start = static_cast<double>(emittedSamples_) / MeetingChunk::sampleRate};
  const auto count = static_cast<std::size_t>(at);
  for (Lane& l : lanes_) {
    if (pause) {
      const std::int64_t complete = static_cast<std::int64_t>(l.pending.size()) - l.frameCount;
      const std::int64_t left = complete - at;
      l.quietRun = std::min(std::max<std::int64_t>(left, 0), l.quietRun);
      // After a best cut the track still counts as heard when its last loud frame ends after
      // the cut; a pause cut starts every track afresh.
      l.heard = !atPause && l.quietRun < left;
    }
    if (l.pending.size() < count) l.pending.resize(count, 0.0f);
    chunk.tracks.emplace(l.track, std::vector<float>(l.pending.begin(), l.pending.begin() + at));
    l.pending.erase(l.pending.begin(), l.pending.begin() + at);
  }
  ++nextIndex_;
  emittedSamples_ += at;
  return chunk;
}

}  // namespace nelva
