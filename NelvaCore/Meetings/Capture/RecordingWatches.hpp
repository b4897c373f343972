#pragma once

// Small watches that the host's recorder keeps beside its LiveChunker: the two-track level
// meter with its silent-side check (DuoMeter), the check of the frame rate a tap really delivers
// (TapRateWatch), the free-disk thresholds (DiskBudget) and the call application's name
// (CallApps). Every rule takes the time as an argument and reads no clock.
//
//   DuoMeter meter;
//   meter.push(levels[MeetingTrack::me], levels[MeetingTrack::them], now);
//   if (auto side = meter.silentSide(now, live.tracks())) warn(*side);
//   TapRateWatch tap(48000, 2);
//   if (auto rate = tap.add(frames, now)) reinterpret(*rate);
//   DiskBudget::status(freeBytes);   // ok, low(minutesLeft) or stop
//   CallApps::match("us.zoom.xos");  // "Zoom"
//
// Plain values without locks, owned by the host's recording code; calls on one value must not
// overlap. Nothing here blocks.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "NelvaCore/Meetings/Records/MeetingTrack.hpp"

namespace nelva {

struct DuoMeter {
  static constexpr std::size_t bars = 16;

  std::array<float, bars> me{};              // bar heights of the microphone, oldest first
  std::array<float, bars> them{};            // bar heights of the call audio, oldest first
  std::map<MeetingTrack, double> lastHeard;  // seconds: the last time a side reached speechLevel
  std::optional<double> lastCallAudio;       // seconds: the last time the call carried any sound
  float speechLevel = 0.01f;
  double silentAfter = 60;        // seconds of silence that make a side silent
  double otherTalkingWithin = 5;  // seconds: how recent the other side's speech must be

  // A level as a bar height from 0 to 1: the square root of four times the level, held at 1;
  // negative and NaN levels give 0.
  static float bar(float level);
  // Moves both histories on by one bar and notes who was heard at time `at` (seconds).
  void push(float meLevel, float themLevel, double at);
  // Both histories back to zeros; the times heard are kept.
  void clear();
  // The side that has been silent for `silentAfter` while the other spoke within
  // `otherTalkingWithin` (the call side is tested first); none unless `tracks` has both sides.
  std::optional<MeetingTrack> silentSide(double now, std::span<const MeetingTrack> tracks) const;

  bool operator==(const DuoMeter&) const = default;
};

// Measures the frame rate a tap really delivers over windows of `window` seconds and, when it is
// more than 15 % off the rate believed, takes the nearest standard rate if that lies within 8 %.
class TapRateWatch {
 public:
  static constexpr std::array<double, 11> standardRates{8000,  11025, 12000, 16000, 22050, 24000,
                                                        32000, 44100, 48000, 88200, 96000};

  TapRateWatch(double declared, double window) : window(window), rate_(declared) {}

  double rate() const { return rate_; }
  double window;  // seconds of one measurement

  // `frames` just delivered at time `at` (seconds). The first call only starts the clock. The
  // new rate when it changes, else none.
  std::optional<double> add(std::int64_t frames, double at);

  bool operator==(const TapRateWatch&) const = default;

 private:
  double rate_;
  std::optional<double> since_;
  std::int64_t frames_ = 0;
};

namespace DiskBudget {

inline constexpr std::int64_t lowBytes = 2'000'000'000;
inline constexpr std::int64_t stopBytes = 300'000'000;
inline constexpr std::int64_t bytesPerMinute = 3'000'000;

struct Status {
  enum class Kind { low, ok, stop };

  Kind kind = Kind::ok;
  std::int64_t minutesLeft = 0;  // of low; 0 for the other cases

  static Status low(std::int64_t minutesLeft) { return {Kind::low, minutesLeft}; }
  static Status ok() { return {Kind::ok, 0}; }
  static Status stop() { return {Kind::stop, 0}; }

  bool operator==(const Status&) const = default;
};

// stop at or below stopBytes free, ok from lowBytes on, otherwise low with the whole minutes
// left above stopBytes at `perMinute` bytes a minute (at least 1).
Status status(std::int64_t free, std::int64_t perMinute = bytesPerMinute);

}  // namespace DiskBudget

namespace CallApps {

// (bundle identifier prefix, call application), first match wins.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 18> known{{
    {"us.zoom.", "Zoom"},
    {"com.microsoft.teams", "Teams"},
    {"com.apple.FaceTime", "FaceTime"},
    {"com.apple.avconferenced", "FaceTime"},
    {"net.whatsapp.WhatsApp", "WhatsApp"},
    {"desktop.WhatsApp", "WhatsApp"},
    {"com.tinyspeck.slackmacgap", "Slack"},
    {"com.hnc.Discord", "Discord"},
    {"Cisco-Systems.Spark", "Webex"},
    {"com.webex.meetingmanager", "Webex"},
    {"com.cisco.webexmeetingsapp", "Webex"},
    {"com.google.Chrome", "a browser call"},
    {"com.apple.Safari", "a browser call"},
    {"com.apple.WebKit", "a browser call"},
    {"company.thebrowser.", "a browser call"},
    {"com.microsoft.edgemac", "a browser call"},
    {"org.mozilla.firefox", "a browser call"},
    {"com.brave.Browser", "a browser call"},
}};

// The name of the first row whose prefix begins the identifier (case-sensitive); none otherwise.
std::optional<std::string_view> match(std::string_view bundleID);

}  // namespace CallApps

}  // namespace nelva
