/*
 * Checks how MeetingClock maps wall-clock times to seconds of meeting time, with pauses taken out.
 * Each case builds a clock that starts at 10:00:00 and reads it at several times. A reading is
 * empty before the start and inside a pause. All times come from one helper that fixes the day and
 * the UTC zone, so the tests don't depend on the local time zone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NelvaCore/Calls/MeetingClock.hpp"

namespace nelva {
namespace {

// A wall-clock time on one day, "HH:MM:SS" with an optional fraction.
Date at(const std::string& time) {
  auto date = Date::fromISO8601("2026-03-05T" + time + "Z");
  EXPECT_TRUE(date.has_value()) << time;
  // A malformed time is reported as a failure above, and the default date lets the test go on
  // without reading an empty optional.
  return date.value_or(Date{});
}

DateInterval pause(const std::string& from, const std::string& to) { return {at(from), at(to)}; }

struct Reading {
  std::string time;
  std::optional<double> seconds;
};

struct ClockCase {
  const char* name;
  std::vector<DateInterval> pauses;
  std::vector<Reading> readings;
};

TEST(MeetingClock, SecondsAroundPauses) {
  // Both ends of a pause have a reading, and it is the same one: for 10:05 to 10:06 both give 300,
  // and 10:07:00 gives 420 - 60 = 360. The order of the pauses doesn't matter, and one of zero
  // length changes nothing. Overlapping pauses are each subtracted in full, so 10:05:00 gives 300
  // - 120 - 120 = 60, although only 180 seconds are covered.
  const ClockCase cases[] = {
      {"no pauses",
       {},
       {{"10:00:00", 0}, {"10:01:30", 90}, {"09:59:59", std::nullopt}, {"10:00:00.25", 0.25}}},
      {"one pause",
       {pause("10:05:00", "10:06:00")},
       {{"10:04:59", 299},
        {"10:05:00", 300},
        {"10:05:30", std::nullopt},
        {"10:05:59.5", std::nullopt},
        {"10:06:00", 300},
        {"10:07:00", 360}}},
      {"a pause at the very start",
       {pause("10:00:00", "10:02:00")},
       {{"10:00:00", 0}, {"10:01:00", std::nullopt}, {"10:02:00", 0}, {"10:03:00", 60}}},
      {"a pause still going on at the end",
       {pause("10:10:00", "10:59:59")},
       {{"10:09:00", 540}, {"10:10:00", 600}, {"10:30:00", std::nullopt}}},
      {"several pauses",
       {pause("10:01:00", "10:02:00"), pause("10:03:00", "10:03:30"),
        pause("10:05:00", "10:05:00")},
       {{"10:01:00", 60},
        {"10:02:00", 60},
        {"10:02:30", 90},
        {"10:03:15", std::nullopt},
        {"10:03:30", 120},
        {"10:05:00", 210},
        {"10:06:00", 270}}},
      {"the same pauses out of order",
       {pause("10:05:00", "10:05:00"), pause("10:03:00", "10:03:30"),
        pause("10:01:00", "10:02:00")},
       {{"10:01:00", 60},
        {"10:02:00", 60},
        {"10:02:30", 90},
        {"10:03:15", std::nullopt},
        {"10:03:30", 120},
        {"10:05:00", 210},
        {"10:06:00", 270}}},
      {"overlapping pauses are not merged",
       {pause("10:01:00", "10:03:00"), pause("10:02:00", "10:04:00")},
       {{"10:02:30", std::nullopt}, {"10:03:30", std::nullopt}, {"10:05:00", 60}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const MeetingClock clock{.start = at("10:00:00"), .pauses = c.pauses};
    for (const auto& reading : c.readings) {
      SCOPED_TRACE(reading.time);
      const auto seconds = clock.seconds(at(reading.time));
      // Stops the test on a mismatch, so that the dereferences below are reached only when both
      // values are present or both are absent.
      ASSERT_EQ(seconds.has_value(), reading.seconds.has_value());
      if (seconds) {
        EXPECT_DOUBLE_EQ(*seconds, *reading.seconds);
      }
    }
  }
}

TEST(MeetingClock, EqualityComparesStartAndPauses) {
  const MeetingClock a{.start = at("10:00:00"), .pauses = {pause("10:01:00", "10:02:00")}};
  MeetingClock b = a;
  EXPECT_EQ(a, b);
  b.pauses.push_back(pause("10:03:00", "10:04:00"));
  EXPECT_NE(a, b);
  EXPECT_NE(a, (MeetingClock{.start = at("10:00:01"), .pauses = a.pauses}));
}

}  // namespace
}  // namespace nelva
