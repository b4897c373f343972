#pragma once

// One cut piece of meeting audio: the same stretch of time on every track, 16 kHz mono floats.
// Header-only, since the chunk store of the meeting records keeps chunks on disk.
//
//   MeetingChunk chunk{.index = 3, .start = 90, .tracks = {{MeetingTrack::me, samples}}};
//   chunk.duration();   // the longest track's sample count / 16000

#include <algorithm>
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
