#pragma once

// One cut piece of meeting audio: the same stretch of time on every track, 16 kHz mono floats.
// It sits with the meeting records, whose chunk store keeps chunks on disk; capture cuts them.
//
//   MeetingChunk chunk{.index = 3, .start = 90, .tracks = {{MeetingTrack::me, samples}}};
//   chunk.duration();   // the longest track's sample count / 16000
//   MeetingChunk::sampleCount(0.6);   // 9600: a setting in seconds as a sample count

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <vector>

#include "NelvaCore/Meetings/Records/MeetingTrack.hpp"

namespace nelva {

struct MeetingChunk {
  std::int64_t index = 0;  // position in its producer's sequence, from 0
  double start = 0;        // seconds from the start of the stream to the first sample
  std::map<MeetingTrack, std::vector<float>> tracks;

  static constexpr double sampleRate = 16000;

  // A length in seconds as a sample count, truncated toward zero. Settings come from callers, so
  // zero, negative and NaN give 0, and a length beyond any real stream is held at 2^52 samples
  // (about 9,000 years) instead of overflowing.
  static std::int64_t sampleCount(double seconds) {
    constexpr double largest = 4503599627370496.0;  // 2^52
    const double samples = seconds * sampleRate;
    if (!(samples > 0)) return 0;
    return static_cast<std::int64_t>(std::trunc(std::min(samples, largest)));
  }

  // The largest sample count among the tracks, in seconds; 0 without tracks.
  double duration() const {
    std::size_t longest = 0;
    for (const auto& [track, samples] : tracks) longest = std::max(longest, samples.size());
    return static_cast<double>(longest) / sampleRate;
  }
  double end() const { return start + duration(); }

  bool operator==(const MeetingChunk&) const = default;
};

}  // namespace nelva
