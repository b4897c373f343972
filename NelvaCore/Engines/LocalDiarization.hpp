#pragma once

// What the speaker model finds in one block of meeting audio: speech segments, each with a
// speaker number that only means something inside this block, and one voice embedding per such
// number. Times are seconds from the first sample of the block. The speech engines make it;
// meeting capture reads it.

#include <map>
#include <vector>

namespace nelva {

struct LocalDiarization {
  struct Segment {
    double start = 0;
    double end = 0;
    // Block-local: only equality with the keys of `embeddings` matters.
    int speaker = 0;

    friend bool operator==(const Segment&, const Segment&) = default;
  };

  // In the order the model gives them.
  std::vector<Segment> segments;
  std::map<int, std::vector<float>> embeddings;

  friend bool operator==(const LocalDiarization&, const LocalDiarization&) = default;
};

}  // namespace nelva
