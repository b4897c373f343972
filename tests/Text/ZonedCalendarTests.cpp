/*
 * These GoogleTest cases pin down how ZonedCalendar turns instants into local days and text. Most
 * instants are written as UTC ISO 8601 strings, parsed by at(), passed through a calendar built
 * for a named zone and locale, and compared as UTC strings, local fields or formatted text. The
 * result of make() tests false for a zone it refuses, so tests either assert it first or
 * dereference it directly for zones expected to exist. No state is shared between tests.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "NelvaCore/Text/ZonedCalendar.hpp"

namespace nelva {
namespace {

// The parse result is dereferenced unchecked, so pass only literals that are known to parse.
Date at(const char* iso) { return *Date::fromISO8601(iso); }

TEST(ZonedCalendar, UnknownZonesAreRefused) {
  EXPECT_FALSE(ZonedCalendar::make("Nowhere/City", "en_US"));
  EXPECT_FALSE(ZonedCalendar::make("", "en_US"));
  EXPECT_FALSE(ZonedCalendar::make("Etc/Unknown", "en_US"));
  const auto utc = ZonedCalendar::make("UTC", "en_GB");
  ASSERT_TRUE(utc);
  EXPECT_EQ(utc->timeZoneID(), "UTC");
  EXPECT_EQ(utc->localeID(), "en_GB");
}

TEST(ZonedCalendar, CurrentHasAZoneItCanUse) {
  const ZonedCalendar current = ZonedCalendar::current();
  // The host's zone and locale vary, so this checks a round trip: whatever IDs current() reports,
  // make() must accept them.
  EXPECT_TRUE(ZonedCalendar::make(current.timeZoneID(), current.localeID()));
}

TEST(ZonedCalendar, AddingADayKeepsTheWallClockAcrossDaylightSaving) {
  const auto newYork = *ZonedCalendar::make("America/New_York", "en_US");
  struct Case {
    const char* from;
    int days;
    const char* to;
  };
  // Adding a fixed 24 hours would fail the first row: it would give 17:00Z, which is 13:00 EDT.
  // The last row crosses a month end: 31 January plus 30 days is 2 March, as February 2026 has 28
  // days.
  const Case cases[] = {
      {"2026-03-07T17:00:00Z", 1, "2026-03-08T16:00:00Z"},  // 12:00 EST -> 12:00 EDT, 23 h
      {"2026-10-31T16:00:00Z", 1, "2026-11-01T17:00:00Z"},  // 12:00 EDT -> 12:00 EST, 25 h
      {"2026-03-08T16:00:00Z", -1, "2026-03-07T17:00:00Z"},
      {"2026-01-31T17:00:00Z", 30, "2026-03-02T17:00:00Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    const auto moved = newYork.addingDays(at(c.from), c.days);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->iso8601(), c.to);
  }
}

TEST(ZonedCalendar, SameDayFollowsTheZone) {
  const auto dhaka = *ZonedCalendar::make("Asia/Dhaka", "en_US");  // UTC+6
  const auto utc = *ZonedCalendar::make("UTC", "en_US");
  // These two instants are one second apart: 23:59:59 on the 5th and 00:00 on the 6th in Dhaka,
  // but both on the 5th in UTC.
  const Date lateUTC = at("2026-03-05T17:59:59Z");
  const Date pastMidnightDhaka = at("2026-03-05T18:00:00Z");
  EXPECT_TRUE(utc.isSameDay(lateUTC, pastMidnightDhaka));
  EXPECT_FALSE(dhaka.isSameDay(lateUTC, pastMidnightDhaka));
  EXPECT_TRUE(dhaka.isSameDay(pastMidnightDhaka, at("2026-03-06T17:59:59Z")));
}

TEST(ZonedCalendar, DaysStartAtLocalMidnightOrTheFirstTimeAfterASkippedOne) {
  struct Case {
    const char* zone;
    const char* time;
    const char* start;
  };
  // The offset must be the one in force at the day's start, not at the given time. On 8 March noon
  // is EDT (UTC-4), yet midnight was still EST (UTC-5), hence 05:00Z.
  const Case cases[] = {
      {"Asia/Dhaka", "2026-03-05T20:00:00Z", "2026-03-05T18:00:00Z"},        // 02:00 on the 6th
      {"America/New_York", "2026-03-08T16:00:00Z", "2026-03-08T05:00:00Z"},  // a 23-hour day
      {"America/New_York", "2026-11-01T23:00:00Z", "2026-11-01T04:00:00Z"},  // a 25-hour day
      // Clocks went from 00:00 straight to 01:00 in Sao Paulo on 4 November 2018.
      {"America/Sao_Paulo", "2018-11-04T14:00:00Z", "2018-11-04T03:00:00Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.time);
    const auto calendar = ZonedCalendar::make(c.zone, "en_US");
    ASSERT_TRUE(calendar);
    const auto start = calendar->startOfDay(at(c.time));
    ASSERT_TRUE(start);
    EXPECT_EQ(start->iso8601(), c.start);
    EXPECT_TRUE(calendar->isSameDay(*start, at(c.time)));
  }
}

TEST(ZonedCalendar, LocalDaysAndDaysFromTheirFields) {
  const auto dhaka = *ZonedCalendar::make("Asia/Dhaka", "en_US");
  // Weekdays count from Sunday as 1, so 6 is Friday.
  EXPECT_EQ(dhaka.localDay(at("2026-03-05T18:00:00Z")),
            (ZonedCalendar::LocalDay{.year = 2026, .month = 3, .day = 6, .weekday = 6}));

  struct Case {
    int year, month, day;
    const char* start;  // null: no such day
  };
  // Impossible fields must be refused, not rolled over into a neighbouring month: 30 February 2025
  // must not become 2 March.
  const Case cases[] = {
      {2026, 3, 6, "2026-03-05T18:00:00Z"},
      {2024, 2, 29, "2024-02-28T18:00:00Z"},
      {2025, 2, 29, nullptr},
      {2025, 2, 30, nullptr},
      {2025, 13, 1, nullptr},
      {2025, 0, 10, nullptr},
      {2025, 4, 31, nullptr},
      {0, 1, 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" +
                 std::to_string(c.day));
    const auto start = dhaka.startOfDay(c.year, c.month, c.day);
    if (!c.start) {
      EXPECT_FALSE(start);
      continue;
    }
    ASSERT_TRUE(start);
    EXPECT_EQ(start->iso8601(), c.start);
  }
  // An early year is checked by converting back to fields, so the test doesn't depend on the UTC
  // offset used for Dhaka that long ago.
  const auto early = dhaka.startOfDay(987, 1, 1);
  ASSERT_TRUE(early);
  const auto back = dhaka.localDay(*early);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->year, 987);
  EXPECT_EQ(back->month, 1);
  EXPECT_EQ(back->day, 1);
}

TEST(ZonedCalendar, TheFirstWeekdayComesFromTheLocale) {
  EXPECT_EQ(ZonedCalendar::make("UTC", "en_US")->firstWeekday(), 1);
  EXPECT_EQ(ZonedCalendar::make("UTC", "en_GB")->firstWeekday(), 2);
}

TEST(ZonedCalendar, FormatsInTheZoneAndTheGivenLocale) {
  // The Bengali locale shows that a locale passed to a call overrides the calendar's own. The
  // shortTime check compares 10 bytes: three digits of three UTF-8 bytes each plus the colon,
  // leaving the rest of the text open.
  const auto dhaka = *ZonedCalendar::make("Asia/Dhaka", "bn_BD");
  const Date time = at("2026-03-05T14:05:00Z");  // 20:05 in Dhaka
  EXPECT_EQ(dhaka.format(time, "HH:mm EEEE", ZonedCalendar::posixLocale), "20:05 Thursday");
  EXPECT_EQ(dhaka.formatSkeleton(time, "MMMd", ZonedCalendar::posixLocale), "Mar 5");
  // The calendar's own locale writes its digits: 8:05 in the evening.
  EXPECT_EQ(dhaka.shortTime(time).substr(0, 10), "\u09EE:\u09E6\u09EB") << dhaka.shortTime(time);
}

TEST(ZonedCalendar, OneValueServesManyThreads) {
  const auto newYork = *ZonedCalendar::make("America/New_York", "en_US");
  const Date time = at("2026-03-05T14:00:00Z");
  // Sized before the threads start, so each one writes its own element without a lock or a
  // reallocation.
  std::vector<std::string> results(8);
  {
    // The jthread destructors join at the end of this block, so all writes are finished before the
    // results are read.
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < results.size(); ++i) {
      // The index is captured by value because the loop changes it while threads run.
      threads.emplace_back([&, i] {
        for (int n = 0; n < 20; ++n) results[i] = newYork.format(time, "h:mm a", "en_US_POSIX");
      });
    }
  }
  for (const auto& result : results) EXPECT_EQ(result, "9:00 AM");
}

}  // namespace
}  // namespace nelva
