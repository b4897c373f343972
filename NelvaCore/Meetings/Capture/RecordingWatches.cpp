#include "NelvaCore/Meetings/Capture/RecordingWatches.hpp"

#include <algorithm>
#include <cmath>

namespace nelva {

namespace {

// Any sound at all on the call side, well below speech.
constexpr float callAudioLevel = 0.003f;

template <std::size_t N>
void shiftIn(std::array<float, N>& history, float value) {
  std::move(history.begin() + 1, history.end(), history.begin());
  history.back() = value;
}

}  // namespace

float DuoMeter::bar(float level) {
  if (std::isnan(level)) return 0;
  return std::sqrt(std::min(1.0f, std::max(4 * level, 0.0f)));
}

void DuoMeter::push(float meLevel, float themLevel, double at) {
  shiftIn(me, bar(meLevel));
  shiftIn(them, bar(themLevel));
  if (meLevel >= speechLevel) lastHeard[MeetingTrack::me] = at;
  if (themLevel >= callAudioLevel) lastCallAudio = at;
  if (themLevel >= speechLevel) lastHeard[MeetingTrack::them] = at;
}

void DuoMeter::clear() {
  me.fill(0);
  them.fill(0);
}

std::optional<MeetingTrack> DuoMeter::silentSide(double now,
                                                 std::span<const MeetingTrack> tracks) const {
  const auto has = [&](MeetingTrack track) {
    return std::find(tracks.begin(), tracks.end(), track) != tracks.end();
  };
  if (!has(MeetingTrack::me) || !has(MeetingTrack::them)) return std::nullopt;
  if (now < silentAfter || lastHeard.empty()) return std::nullopt;
  const auto silent = [&](MeetingTrack track) {
    const auto heard = lastHeard.find(track);
    return heard == lastHeard.end() || now - heard->second >= silentAfter;
  };
  const auto talking = [&](MeetingTrack track) {
    const auto heard = lastHeard.find(track);
    return heard != lastHeard.end() && now - heard->second <= otherTalkingWithin;
  };
  if (silent(MeetingTrack::them) && talking(MeetingTrack::me)) return MeetingTrack::them;
  if (silent(MeetingTrack::me) && talking(MeetingTrack::them)) return MeetingTrack::me;
  return std::nullopt;
}

std::optional<double> TapRateWatch::add(std::int64_t frames, double at) {
  if (!since_) {
    since_ = at;
    return std::nullopt;
  }
  frames_ += frames;
  const double span = at - *since_;
  // A span of zero (a window of zero or less) measures nothing.
  if (!(span >= window) || !(span > 0)) return std::nullopt;
  const double measured = static_cast<double>(frames_) / span;
  since_ = at;
  frames_ = 0;

  if (!(std::abs(measured - rate_) / rate_ > 0.15)) return std::nullopt;
  double nearest = standardRates.front();
  for (const double standard : standardRates) {
    if (std::abs(standard - measured) < std::abs(nearest - measured)) nearest = standard;
  }
  if (!(std::abs(nearest - measured) / nearest < 0.08)) return std::nullopt;
  rate_ = nearest;
  return rate_;
}

namespace DiskBudget {

Status status(std::int64_t free, std::int64_t perMinute) {
  if (free <= stopBytes) return Status::stop();
  if (free >= lowBytes) return Status::ok();
  return Status::low((free - stopBytes) / std::max<std::int64_t>(perMinute, 1));
}

}  // namespace DiskBudget

namespace CallApps {

std::optional<std::string_view> match(std::string_view bundleID) {
  for (const auto& [prefix, name] : known) {
    if (bundleID.starts_with(prefix)) return name;
  }
  return std::nullopt;
}

}  // namespace CallApps

}  // namespace nelva
