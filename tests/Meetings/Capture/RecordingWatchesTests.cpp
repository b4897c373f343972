#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "NelvaCore/Meetings/Capture/RecordingWatches.hpp"

namespace nelva {
namespace {

constexpr MeetingTrack me = MeetingTrack::me;
constexpr MeetingTrack them = MeetingTrack::them;
const std::vector<MeetingTrack> bothTracks{me, them};

TEST(DuoMeter, BarsAreTheRootOfFourTimesTheLevelHeldAtOne) {
  struct Case {
    float level;
    float bar;
  };
  for (const Case c : {Case{0, 0}, Case{0.0625f, 0.5f}, Case{0.25f, 1}, Case{1, 1}, Case{-0.5f, 0},
                       Case{NAN, 0}, Case{INFINITY, 1}}) {
    SCOPED_TRACE(c.level);
    EXPECT_FLOAT_EQ(DuoMeter::bar(c.level), c.bar);
  }
}

TEST(DuoMeter, PushMovesTheHistoriesAndNotesWhoWasHeard) {
  DuoMeter meter;
  meter.push(0.02f, 0.005f, 10);
  EXPECT_EQ(meter.lastHeard, (std::map<MeetingTrack, double>{{me, 10}}));
  EXPECT_EQ(meter.lastCallAudio, 10);
  EXPECT_FLOAT_EQ(meter.me.back(), DuoMeter::bar(0.02f));
  EXPECT_FLOAT_EQ(meter.them.back(), DuoMeter::bar(0.005f));
  EXPECT_EQ(meter.me.front(), 0);

  meter.push(0.0625f, 0.001f, 11);
  EXPECT_FLOAT_EQ(meter.me[DuoMeter::bars - 2], DuoMeter::bar(0.02f));
  EXPECT_FLOAT_EQ(meter.me.back(), 0.5f);
  EXPECT_EQ(meter.lastCallAudio, 10);  // 0.001 is below any sound
  meter.push(0, 0.01f, 12);
  EXPECT_EQ(meter.lastHeard.at(them), 12);
  EXPECT_EQ(meter.lastHeard.at(me), 11);

  for (int i = 0; i < 20; ++i) meter.push(1, 1, 13 + i);
  EXPECT_EQ(meter.me.front(), 1);

  const DuoMeter before = meter;
  meter.clear();
  EXPECT_EQ(meter.me, DuoMeter().me);
  EXPECT_EQ(meter.them, DuoMeter().them);
  EXPECT_EQ(meter.lastHeard, before.lastHeard);
  EXPECT_EQ(meter.lastCallAudio, before.lastCallAudio);
  EXPECT_EQ(meter.lastHeard.at(me), 32);
}

TEST(DuoMeter, TheSilentSideIsTheOneQuietForAMinuteWhileTheOtherTalks) {
  struct Case {
    const char* name;
    double now;
    std::optional<double> meHeard;
    std::optional<double> themHeard;
    std::vector<MeetingTrack> tracks;
    std::optional<MeetingTrack> expected;
  };
  const Case cases[] = {
      {"before a minute", 59, 58, std::nullopt, bothTracks, std::nullopt},
      {"call never heard", 100, 98, std::nullopt, bothTracks, them},
      {"both limits inclusive", 100, 95, 40, bothTracks, them},
      {"me spoke too long ago", 100, 94, 40, bothTracks, std::nullopt},
      {"mic silent", 100, 30, 99, bothTracks, me},
      {"nothing heard at all", 100, std::nullopt, std::nullopt, bothTracks, std::nullopt},
      {"only one track recorded", 100, 98, std::nullopt, {me}, std::nullopt},
      {"both talking", 100, 99, 99, bothTracks, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DuoMeter meter;
    if (c.meHeard) meter.lastHeard[me] = *c.meHeard;
    if (c.themHeard) meter.lastHeard[them] = *c.themHeard;
    EXPECT_EQ(meter.silentSide(c.now, c.tracks), c.expected);
  }
}

// Delivers `perSecond` frames a second in tenths of a second from time 0 to `seconds`; the rates
// the watch reported, with their times.
std::vector<std::pair<double, double>> deliver(TapRateWatch& watch, double perSecond, int tenths) {
  std::vector<std::pair<double, double>> changes;
  for (int k = 0; k <= tenths; ++k) {
    const double t = k / 10.0;
    if (auto rate = watch.add(std::int64_t(perSecond / 10), t)) changes.emplace_back(t, *rate);
  }
  return changes;
}

TEST(TapRateWatch, AWrongDeclaredRateSnapsToTheNearestStandardRate) {
  struct Case {
    double delivered;
    std::optional<double> snapped;
  };
  const Case cases[] = {{24000, 24000},
                        {44100, std::nullopt},
                        {30000, 32000},
                        {28000, std::nullopt},
                        {48000, std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.delivered);
    TapRateWatch watch(48000, 2);
    const auto changes = deliver(watch, c.delivered, 100);
    if (c.snapped) {
      ASSERT_EQ(changes.size(), 1u);
      EXPECT_EQ(changes[0].first, 2.0);  // when the first full window closes
      EXPECT_EQ(changes[0].second, *c.snapped);
      EXPECT_EQ(watch.rate(), *c.snapped);
    } else {
      EXPECT_TRUE(changes.empty());
      EXPECT_EQ(watch.rate(), 48000);
    }
  }
}

TEST(TapRateWatch, AWindowWithoutFramesChangesNothing) {
  TapRateWatch watch(48000, 2);
  EXPECT_FALSE(watch.add(0, 0));
  EXPECT_FALSE(watch.add(0, 1));
  EXPECT_FALSE(watch.add(0, 2.5));
  EXPECT_EQ(watch.rate(), 48000);
  // The first call only starts the clock: its frames are not counted (with them the window
  // would measure 32,000).
  TapRateWatch first(48000, 1);
  EXPECT_FALSE(first.add(8000, 0));
  EXPECT_EQ(first.add(24000, 1), 24000);
}

TEST(DiskBudget, StatusFollowsTheThresholds) {
  using DiskBudget::Status;
  struct Case {
    std::int64_t free;
    std::int64_t perMinute;
    Status expected;
  };
  const Case cases[] = {
      {300'000'000, 3'000'000, Status::stop()},     {0, 3'000'000, Status::stop()},
      {300'000'001, 3'000'000, Status::low(0)},     {1'000'000'000, 3'000'000, Status::low(233)},
      {1'999'999'999, 3'000'000, Status::low(566)}, {2'000'000'000, 3'000'000, Status::ok()},
      {1'000'000'000, 0, Status::low(700'000'000)}, {1'000'000'000, -5, Status::low(700'000'000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.free);
    EXPECT_EQ(DiskBudget::status(c.free, c.perMinute), c.expected);
  }
  EXPECT_EQ(DiskBudget::status(1'000'000'000), Status::low(233));
}

TEST(CallApps, MatchesTheFirstListedPrefixExactly) {
  struct Case {
    const char* bundle;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {"us.zoom.xos", "Zoom"},
      {"com.microsoft.teams", "Teams"},
      {"com.microsoft.teams2", "Teams"},
      {"com.google.Chrome", "a browser call"},
      {"com.google.Chrome.app.kjgfgldnnfoeklkmfkjfagphfepbbdan", "a browser call"},
      {"com.apple.avconferenced", "FaceTime"},
      {"desktop.WhatsApp", "WhatsApp"},
      {"company.thebrowser.Browser", "a browser call"},
      {"com.google.chrome", std::nullopt},
      {"US.ZOOM.xos", std::nullopt},
      {"us.zoom", std::nullopt},
      {"org.example.app", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bundle);
    const auto found = CallApps::match(c.bundle);
    EXPECT_EQ(found ? std::optional<std::string>(*found) : std::nullopt, c.name);
  }
}

}  // namespace
}  // namespace nelva
