#include "NelvaCore/Meetings/Capture/DiarizationScore.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>

namespace nelva::DiarizationScore {

namespace {

constexpr int kSilent = -1;

// Distinct labels in text order, numbered from 0.
std::map<std::string, int> indexes(const std::vector<SpeakerTurn>& turns) {
  std::map<std::string, int> result;
  for (const auto& turn : turns) result.emplace(turn.speaker, 0);
  int next = 0;
  for (auto& [label, index] : result) index = next++;
  return result;
}

// A frame number of a time, cut toward zero and kept within [low, high] while still a double, so
// that a time far outside the grid never overflows an integer.
std::size_t frameOf(double time, double step, double low, double high) {
  return static_cast<std::size_t>(std::clamp(std::trunc(time / step), low, high));
}

std::vector<int> grid(const std::vector<SpeakerTurn>& turns, const std::map<std::string, int>& ids,
                      std::size_t frames, double step) {
  std::vector<int> result(frames, kSilent);
  const double last = static_cast<double>(frames);
  for (const auto& turn : turns) {
    const std::size_t first = frameOf(turn.start, step, 0, last);
    const std::size_t end = frameOf(turn.end, step, 0, last);
    std::fill(result.begin() + static_cast<std::ptrdiff_t>(first),
              result.begin() + static_cast<std::ptrdiff_t>(std::max(first, end)),
              ids.at(turn.speaker));
  }
  return result;
}

void checkTimes(const std::vector<SpeakerTurn>& turns) {
  for (const auto& turn : turns) {
    if (!std::isfinite(turn.start) || !std::isfinite(turn.end)) {
      throw std::invalid_argument("DiarizationScore: turn times must be finite");
    }
  }
}

}  // namespace

Result score(const std::vector<SpeakerTurn>& reference, const std::vector<SpeakerTurn>& hypothesis,
             double step) {
  if (!(step > 0)) throw std::invalid_argument("DiarizationScore: step must be above 0");
  checkTimes(reference);
  checkTimes(hypothesis);
  double latest = 0;
  bool any = false;
  for (const auto* turns : {&reference, &hypothesis}) {
    for (const auto& turn : *turns) {
      latest = any ? std::max(latest, turn.end) : turn.end;
      any = true;
    }
  }
  // Ends before meeting second 0 give no frame before 0; the grid keeps at least one frame.
  const double lastFrame = std::max(std::trunc(latest / step), 0.0);
  if (!(lastFrame < static_cast<double>(maxFrames))) {
    throw std::invalid_argument("DiarizationScore: the step is too small for the turns' length");
  }
  const std::size_t frames = static_cast<std::size_t>(lastFrame) + 1;

  const auto referenceIds = indexes(reference);
  const auto hypothesisIds = indexes(hypothesis);
  const std::vector<int> truth = grid(reference, referenceIds, frames, step);
  const std::vector<int> found = grid(hypothesis, hypothesisIds, frames, step);

  const std::size_t speakersTrue = referenceIds.size();
  const std::size_t speakersFound = hypothesisIds.size();
  // Only pairs that share a frame are kept: the rest could never be mapped.
  std::map<std::pair<int, int>, std::size_t> overlap;  // (h, r): ordered by h, then r
  for (std::size_t f = 0; f < frames; ++f) {
    if (truth[f] != kSilent && found[f] != kSilent) ++overlap[{found[f], truth[f]}];
  }

  // Greedy one-to-one mapping: the largest overlaps first, ties in (h, r) order.
  std::vector<std::tuple<int, int, std::size_t>> pairs;  // (h, r, count)
  for (const auto& [pair, count] : overlap) pairs.emplace_back(pair.first, pair.second, count);
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto& a, const auto& b) { return std::get<2>(a) > std::get<2>(b); });
  std::vector<int> mappedTo(speakersFound, kSilent);
  std::vector<bool> taken(speakersTrue, false);
  for (const auto& [h, r, count] : pairs) {
    const auto hi = static_cast<std::size_t>(h), ri = static_cast<std::size_t>(r);
    if (mappedTo[hi] != kSilent || taken[ri]) continue;
    mappedTo[hi] = r;
    taken[ri] = true;
  }

  std::size_t referenceFrames = 0, missed = 0, falseAlarm = 0, confusion = 0;
  for (std::size_t f = 0; f < frames; ++f) {
    if (truth[f] == kSilent) {
      if (found[f] != kSilent) ++falseAlarm;
      continue;
    }
    ++referenceFrames;
    if (found[f] == kSilent) {
      ++missed;
    } else if (mappedTo[static_cast<std::size_t>(found[f])] != truth[f]) {
      ++confusion;
    }
  }
  const double d = static_cast<double>(std::max<std::size_t>(referenceFrames, 1));
  return Result{.der = static_cast<double>(missed + falseAlarm + confusion) / d,
                .missed = static_cast<double>(missed) / d,
                .falseAlarm = static_cast<double>(falseAlarm) / d,
                .confusion = static_cast<double>(confusion) / d,
                .speakersFound = static_cast<int>(speakersFound),
                .speakersTrue = static_cast<int>(speakersTrue)};
}

}  // namespace nelva::DiarizationScore
