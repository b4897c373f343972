#include "NelvaCore/Meetings/Capture/SpeechRegions.hpp"

#include <algorithm>
#include <cmath>

#include "NelvaCore/Meetings/Records/MeetingChunk.hpp"

namespace nelva {

namespace {

using Frame = std::int64_t;

// Seconds as 20 ms frames, truncated toward zero; zero, negative and NaN give 0.
Frame frameCount(double seconds) {
  const double frames = seconds / 0.02;
  if (!(frames > 0)) return 0;
  return static_cast<Frame>(std::trunc(std::min(frames, 4503599627370496.0)));
}

struct Region {
  Frame lo = 0;
  Frame hi = 0;
  bool padLo = true;
  bool padHi = true;
};

std::vector<float> frameLevels(std::span<const float> samples) {
  const std::size_t frames = samples.size() / SpeechRegions::frameSamples;
  std::vector<float> levels(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    float sum = 0;
    for (std::size_t j = 0; j < SpeechRegions::frameSamples; ++j) {
      const float x = samples[i * SpeechRegions::frameSamples + j];
      sum += x * x;
    }
    levels[i] = std::sqrt(sum / static_cast<float>(SpeechRegions::frameSamples));
  }
  return levels;
}

std::vector<Region> rawRegions(const std::vector<float>& levels, float threshold, Frame minPause) {
  std::vector<Region> regions;
  bool open = false;
  Frame start = 0;
  Frame quiet = 0;
  const auto frames = static_cast<Frame>(levels.size());
  for (Frame i = 0; i < frames; ++i) {
    if (threshold <= levels[i]) {
      quiet = 0;
      if (!open) {
        open = true;
        start = i;
      }
    } else if (open && ++quiet >= minPause) {
      regions.push_back({.lo = start, .hi = i - quiet + 1});
      open = false;
      quiet = 0;
    }
  }
  // Trailing quiet frames, fewer than a pause, are left out.
  if (open) regions.push_back({.lo = start, .hi = frames - quiet});
  return regions;
}

// The frame a too-long region is split at: the quietest of its middle half, the earliest of
// equals.
Frame splitFrame(const Region& region, const std::vector<float>& levels) {
  const Frame length = region.hi - region.lo;
  const Frame quarter = length / 4;
  const Frame from = region.lo + quarter;
  const Frame to = region.hi - quarter;
  if (from == to) return region.lo + length / 2;
  if (to - from == 1) return from;
  Frame quietest = from;
  for (Frame i = from + 1; i < to; ++i) {
    if (levels[i] < levels[quietest]) quietest = i;
  }
  return quietest;
}

}  // namespace

std::vector<SpeechRegions::Range> SpeechRegions::regions(std::span<const float> samples) const {
  if (samples.size() < frameSamples) return {};
  const std::vector<float> levels = frameLevels(samples);

  std::vector<Region> found = rawRegions(levels, threshold, frameCount(minPause));
  const Frame shortest = frameCount(minSpeech);
  std::erase_if(found, [&](const Region& r) { return r.hi - r.lo < shortest; });

  // The work list's front is the back of this vector, so pieces split off go back in front and
  // the output stays in time order.
  const Frame longest = frameCount(maxUtterance);
  std::vector<Region> work(found.rbegin(), found.rend());
  std::vector<Region> kept;
  while (!work.empty()) {
    const Region region = work.back();
    work.pop_back();
    if (region.hi - region.lo <= longest) {
      kept.push_back(region);
      continue;
    }
    const Frame split = splitFrame(region, levels);
    if (split <= region.lo || split >= region.hi) {
      // A region of a few frames under a tiny maximum cannot be split into shorter pieces;
      // splitting it again would give the same piece for ever.
      kept.push_back(region);
      continue;
    }
    work.push_back({.lo = split, .hi = region.hi, .padLo = padSplits, .padHi = region.padHi});
    work.push_back({.lo = region.lo, .hi = split, .padLo = region.padLo, .padHi = padSplits});
  }

  const std::int64_t pad = MeetingChunk::sampleCount(padding);
  const auto n = static_cast<std::int64_t>(samples.size());
  const auto frame = static_cast<std::int64_t>(frameSamples);
  std::vector<Range> ranges;
  ranges.reserve(kept.size());
  for (const Region& r : kept) {
    const std::int64_t lower = std::max<std::int64_t>(r.lo * frame - (r.padLo ? pad : 0), 0);
    const std::int64_t upper = std::min<std::int64_t>(r.hi * frame + (r.padHi ? pad : 0), n);
    ranges.push_back({static_cast<std::size_t>(lower), static_cast<std::size_t>(upper)});
  }
  return ranges;
}

}  // namespace nelva
