#pragma once

// The stretches of speech in a buffer of 16 kHz mono samples, found by the energy of 20 ms
// frames and returned as sample ranges ready for a recogniser: short gaps are bridged, short
// blips dropped, over-long stretches split at their quietest frame, and each range widened by a
// padding (neighbouring ranges may then overlap).
//
//   SpeechRegions finder{.threshold = 0.01f, .minPause = 0.8, .minSpeech = 0.3,
//                        .maxUtterance = 25, .padding = 0.4, .padSplits = false};
//   for (auto range : finder.regions(samples)) recognise(samples.subspan(range.lower,
//   range.size()));
//
// A plain value: regions() reads only its settings and the buffer and may run on any thread.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace nelva {

struct SpeechRegions {
  // A half-open range of sample positions: lower included, upper excluded.
  struct Range {
    std::size_t lower = 0;
    std::size_t upper = 0;

    std::size_t size() const { return upper - lower; }
    bool operator==(const Range&) const = default;
  };

  static constexpr std::size_t frameSamples = 320;  // 20 ms

  float threshold = 0;      // RMS of a frame at or above which the frame is speech
  double minPause = 0;      // seconds of quiet frames that end a region; shorter gaps are bridged
  double minSpeech = 0;     // seconds: the shortest region kept
  double maxUtterance = 0;  // seconds: the longest region kept whole; longer ones are split
  double padding = 0;       // seconds added at each padded end
  bool padSplits = false;   // whether the ends made by splitting are padded too

  // The speech regions in time order. Pure: the same buffer and settings give the same ranges.
  std::vector<Range> regions(std::span<const float> samples) const;
};

}  // namespace nelva
