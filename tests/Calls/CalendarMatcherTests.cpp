#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "NelvaCore/Calls/CalendarMatcher.hpp"

namespace nelva {
namespace {

Date at(const char* iso) { return *Date::fromISO8601(iso); }

// Thursday 5 March 2026, 09:00 in New York (EST, UTC-5).
const Date now = at("2026-03-05T14:00:00Z");

MeetingLink link(MeetingPlatform platform) {
  return MeetingLink{.platform = platform,
                     .url = "https://example.com/" + std::string(toString(platform))};
}

CalendarEventInfo event(std::string id, Date start, Date end,
                        std::optional<MeetingLink> meetingLink = std::nullopt) {
  return CalendarEventInfo{.id = id,
                           .title = "Meeting " + id,
                           .start = start,
                           .end = end,
                           .link = std::move(meetingLink)};
}

std::vector<std::string> ids(const std::vector<CalendarEventInfo>& events) {
  std::vector<std::string> result;
  for (const auto& e : events) result.push_back(e.id);
  return result;
}

using Ids = std::vector<std::string>;

ZonedCalendar calendar(const char* zone, const char* locale) {
  auto made = ZonedCalendar::make(zone, locale);
  EXPECT_TRUE(made.has_value()) << zone;
  return *made;
}

// ---------------------------------------------------------------------------------------------
// upcoming, startingSoon, justStarted, canJoin

TEST(CalendarMatcherUpcoming, WindowBoundsAreStrict) {
  const std::vector<CalendarEventInfo> events = {
      event("endedNow", now + -3600, now),
      event("inProgress", now + -600, now + 600),
      event("atHorizon", now + 2 * 3600, now + 3 * 3600),
      event("beforeHorizon", now + (2 * 3600 - 1), now + 3 * 3600),
  };
  EXPECT_EQ(ids(CalendarMatcher::upcoming(events, now, 2, 10)),
            (Ids{"inProgress", "beforeHorizon"}));
}

TEST(CalendarMatcherUpcoming, SortsByStartLinkFirstAndKeepsEachIdOnce) {
  CalendarEventInfo noLink = event("same", now + 600, now + 1200);
  noLink.title = "without link";
  CalendarEventInfo withLink = event("same", now + 600, now + 1200, link(MeetingPlatform::zoom));
  withLink.title = "with link";
  const std::vector<CalendarEventInfo> events = {
      event("later", now + 900, now + 1800),
      noLink,
      withLink,
      event("other", now + 600, now + 1200),
  };
  const auto result = CalendarMatcher::upcoming(events, now, 1, 10);
  EXPECT_EQ(ids(result), (Ids{"same", "other", "later"}));
  EXPECT_EQ(result[0].title, "with link");
}

TEST(CalendarMatcherUpcoming, Limit) {
  const std::vector<CalendarEventInfo> events = {event("a", now + 60, now + 120),
                                                 event("b", now + 30, now + 120),
                                                 event("c", now + 90, now + 120)};
  EXPECT_EQ(ids(CalendarMatcher::upcoming(events, now, 1, 2)), (Ids{"b", "a"}));
  EXPECT_TRUE(CalendarMatcher::upcoming(events, now, 1, 0).empty());
  EXPECT_TRUE(CalendarMatcher::upcoming(events, now, 1, -1).empty());
  EXPECT_TRUE(CalendarMatcher::upcoming({}, now, 1, 5).empty());
}

TEST(CalendarMatcherStartingSoon, KeepsStartsWithinTheLeadInStartOrder) {
  const std::vector<CalendarEventInfo> events = {
      event("edge", now + 300, now + 900),    event("startsNow", now, now + 900),
      event("tooLate", now + 301, now + 900), event("soon", now + 120, now + 900),
      event("started", now + -10, now + 900),
  };
  EXPECT_EQ(ids(CalendarMatcher::startingSoon(events, now, 300)), (Ids{"soon", "edge"}));
}

TEST(CalendarMatcherJustStarted, NeedsALinkAStartInsideTheWindowAndNoEnd) {
  const auto meet = link(MeetingPlatform::googleMeet);
  const std::vector<CalendarEventInfo> events = {
      event("noLink", now + -10, now + 600),
      event("exactlyWindowAgo", now + -120, now + 600, meet),
      event("insideWindow", now + -119, now + 600, meet),
      event("startsNow", now, now + 600, meet),
      event("notYet", now + 1, now + 600, meet),
      event("ended", now + -60, now, meet),
  };
  EXPECT_EQ(ids(CalendarMatcher::justStarted(events, now, 120)),
            (Ids{"insideWindow", "startsNow"}));
}

TEST(CalendarMatcherCanJoin, FromEarlyBeforeTheStartUntilTheEnd) {
  const Date start = now + 3600;
  const CalendarEventInfo withLink = event("e", start, start + 1800, link(MeetingPlatform::teams));
  struct Case {
    double offsetFromStart;
    bool expected;
  };
  const Case cases[] = {{-601, false}, {-600, true}, {0, true}, {1799, true}, {1800, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offsetFromStart);
    EXPECT_EQ(
        CalendarMatcher::canJoin(withLink, start + c.offsetFromStart, CalendarMatcher::joinEarly),
        c.expected);
  }
  EXPECT_FALSE(CalendarMatcher::canJoin(event("noLink", start, start + 1800), start, 600));
}

// ---------------------------------------------------------------------------------------------
// current

TEST(CalendarMatcherCurrent, PlatformMatchBeatsNearness) {
  const std::vector<CalendarEventInfo> events = {
      event("zoom", now + -1200, now + 1200, link(MeetingPlatform::zoom)),
      event("teamsNearer", now + -60, now + 1200, link(MeetingPlatform::teams)),
  };
  EXPECT_EQ(CalendarMatcher::current(events, now, MeetingPlatform::zoom)->id, "zoom");
  EXPECT_EQ(CalendarMatcher::current(events, now, std::nullopt)->id, "teamsNearer");
  EXPECT_EQ(CalendarMatcher::current(events, now, MeetingPlatform::slack)->id, "teamsNearer");
}

TEST(CalendarMatcherCurrent, AnEventWithoutALinkOnlyWhenNoneHasOne) {
  const CalendarEventInfo bare = event("bare", now, now + 1200);
  const CalendarEventInfo linked =
      event("linked", now + -1500, now + 1200, link(MeetingPlatform::zoom));
  EXPECT_EQ(CalendarMatcher::current({bare, linked}, now, std::nullopt)->id, "linked");
  EXPECT_EQ(CalendarMatcher::current({bare}, now, MeetingPlatform::zoom)->id, "bare");
}

TEST(CalendarMatcherCurrent, LiveFromJoinEarlyUntilButNotIncludingTheEnd) {
  const CalendarEventInfo e = event("e", now + 600, now + 1800);
  EXPECT_EQ(CalendarMatcher::current({e}, now, std::nullopt)->id, "e");
  EXPECT_FALSE(CalendarMatcher::current({e}, now + -1, std::nullopt));
  EXPECT_TRUE(CalendarMatcher::current({e}, now + 1799, std::nullopt));
  EXPECT_FALSE(CalendarMatcher::current({e}, now + 1800, std::nullopt));
  EXPECT_FALSE(CalendarMatcher::current({}, now, std::nullopt));
}

TEST(CalendarMatcherCurrent, FullTieKeepsTheEarlierEvent) {
  // Both start 300 s from now, one before and one after: equally near.
  const std::vector<CalendarEventInfo> events = {
      event("first", now + 300, now + 1200, link(MeetingPlatform::zoom)),
      event("second", now + -300, now + 1200, link(MeetingPlatform::zoom)),
  };
  EXPECT_EQ(CalendarMatcher::current(events, now, std::nullopt)->id, "first");
}

// ---------------------------------------------------------------------------------------------
// merge

TEST(CalendarMatcherMerge, SystemEventAndConnectorEventBecomeTheConnectorOne) {
  CalendarEventInfo system = event("sys-1", now, now + 3600);
  system.title = "Design Review";
  system.attendees = {{.name = "Rahim"}};
  CalendarEventInfo google = event("g-9", now + 30, now + 3600, link(MeetingPlatform::googleMeet));
  google.title = " design review\t";
  google.source = ConnectorID::googleCalendar;

  const auto merged = CalendarMatcher::merge({{system}, {google}});
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].id, "g-9");
  EXPECT_EQ(merged[0].title, " design review\t");
  EXPECT_EQ(merged[0].source, ConnectorID::googleCalendar);
  EXPECT_EQ(merged[0].link, google.link);
  EXPECT_EQ(merged[0].attendees, system.attendees);  // the connector event had none

  google.start = now + 60;
  EXPECT_EQ(CalendarMatcher::merge({{system}, {google}}).size(), 2u);
  google.start = now + -59.5;
  EXPECT_EQ(CalendarMatcher::merge({{system}, {google}}).size(), 1u);
}

TEST(CalendarMatcherMerge, KeptEventFillsOnlyWhatItLacks) {
  CalendarEventInfo kept = event("x", now, now + 3600);
  kept.source = ConnectorID::outlookCalendar;
  kept.attendees = {{.name = "Anna"}};
  kept.notes = "kept notes";
  CalendarEventInfo repeat = event("x", now + 500, now + 7200, link(MeetingPlatform::teams));
  repeat.title = "Another title";  // the same id makes it the same meeting
  repeat.source = ConnectorID::googleCalendar;
  repeat.attendees = {{.name = "Bob"}};
  repeat.notes = "repeat notes";

  const auto merged = CalendarMatcher::merge({{kept, repeat}});
  ASSERT_EQ(merged.size(), 1u);
  CalendarEventInfo expected = kept;
  expected.link = repeat.link;
  EXPECT_EQ(merged[0], expected);

  kept.attendees.clear();
  EXPECT_EQ(CalendarMatcher::merge({{kept}, {repeat}})[0].attendees, repeat.attendees);
}

TEST(CalendarMatcherMerge, KeepsDistinctEventsInStartOrder) {
  const std::vector<CalendarEventInfo> a = {event("a2", now + 7200, now + 9000),
                                            event("a1", now + 10, now + 900)};
  const std::vector<CalendarEventInfo> b = {event("b1", now + 3600, now + 5400),
                                            event("a1", now + 10, now + 900)};
  EXPECT_EQ(ids(CalendarMatcher::merge({a, b})), (Ids{"a1", "b1", "a2"}));
  EXPECT_TRUE(CalendarMatcher::merge({}).empty());
  EXPECT_TRUE(CalendarMatcher::merge({{}, {}}).empty());
}

// ---------------------------------------------------------------------------------------------
// Labels, in a pinned zone and locale

TEST(CalendarMatcherDayLabel, TodayTomorrowAndWeekday) {
  const auto newYork = calendar("America/New_York", "en_US");
  struct Case {
    Date time;
    const char* label;
  };
  const Case cases[] = {
      {now, "TODAY, MAR 5"},
      {at("2026-03-06T04:59:59Z"), "TODAY, MAR 5"},  // 23:59:59 EST
      {at("2026-03-06T05:00:00Z"), "TOMORROW, MAR 6"},
      {at("2026-03-07T05:00:00Z"), "SATURDAY, MAR 7"},
      {at("2026-03-04T15:00:00Z"), "WEDNESDAY, MAR 4"},
      {at("2026-04-01T15:00:00Z"), "WEDNESDAY, APR 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.time.iso8601());
    EXPECT_EQ(CalendarMatcher::dayLabel(c.time, now, newYork), c.label);
  }
}

TEST(CalendarMatcherDayLabel, DayBoundariesAreTheCalendarsZone) {
  // 19:00 UTC is 14:00 in New York but 01:00 the next day in Dhaka.
  const Date time = at("2026-03-05T19:00:00Z");
  const Date noon = at("2026-03-05T17:00:00Z");
  EXPECT_EQ(CalendarMatcher::dayLabel(time, noon, calendar("America/New_York", "en_US")),
            "TODAY, MAR 5");
  EXPECT_EQ(CalendarMatcher::dayLabel(time, noon, calendar("Asia/Dhaka", "en_US")),
            "TOMORROW, MAR 6");
}

TEST(CalendarMatcherDayLabel, TomorrowAcrossTheDaylightSavingChangeIsACalendarDay) {
  // Sunday 8 March 2026 has 23 hours in New York. From Saturday 23:30 EST, one calendar day on
  // is Sunday 23:30 EDT, only 23 hours later; 24 hours later is already Monday 00:30.
  const auto newYork = calendar("America/New_York", "en_US");
  const Date saturdayLate = at("2026-03-08T04:30:00Z");  // Sat 7 Mar 23:30 EST
  EXPECT_EQ(CalendarMatcher::dayLabel(at("2026-03-09T03:45:00Z"), saturdayLate, newYork),
            "TOMORROW, MAR 8");  // Sun 23:45 EDT
  EXPECT_EQ(CalendarMatcher::dayLabel(at("2026-03-09T04:15:00Z"), saturdayLate, newYork),
            "MONDAY, MAR 9");  // Mon 00:15 EDT, though less than 24 h after now
  EXPECT_EQ(CalendarMatcher::whenLabel(at("2026-03-09T03:00:00Z"), saturdayLate, newYork),
            "Tomorrow 11:00\u202FPM");

  // Autumn: Sunday 1 November 2026 has 25 hours; its last hour is still tomorrow.
  const Date halloweenLate = at("2026-11-01T03:30:00Z");  // Sat 31 Oct 23:30 EDT
  EXPECT_EQ(CalendarMatcher::dayLabel(at("2026-11-02T04:45:00Z"), halloweenLate, newYork),
            "TOMORROW, NOV 1");  // Sun 23:45 EST, 25 h 15 min later
  EXPECT_EQ(CalendarMatcher::dayLabel(at("2026-11-02T05:00:00Z"), halloweenLate, newYork),
            "MONDAY, NOV 2");
}

TEST(CalendarMatcherDayLabel, IsEnglishWhateverTheLocale) {
  EXPECT_EQ(CalendarMatcher::dayLabel(at("2026-03-07T05:00:00Z"), now,
                                      calendar("America/New_York", "bn_BD")),
            "SATURDAY, MAR 7");
}

TEST(CalendarMatcherWhenLabel, NowTodayTomorrowAndLater) {
  const auto london = calendar("Europe/London", "en_GB");  // 14:00 GMT at `now`
  struct Case {
    Date time;
    const char* label;
  };
  const Case cases[] = {
      {now + -1, "Now"},
      {now, "Now"},
      {now + 1, "14:00"},
      {now + 3600, "15:00"},
      {at("2026-03-06T09:30:00Z"), "Tomorrow 09:30"},
      {at("2026-03-08T14:00:00Z"), "Sun, 8 Mar 14:00"},
      {at("2026-04-02T14:00:00Z"), "Thu, 2 Apr 15:00"},  // British Summer Time
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.time.iso8601());
    EXPECT_EQ(CalendarMatcher::whenLabel(c.time, now, london), c.label);
  }
}

TEST(CalendarMatcherWhenLabel, TheLocaleDecidesTheForm) {
  const auto newYork = calendar("America/New_York", "en_US");
  EXPECT_EQ(CalendarMatcher::whenLabel(now + 3600, now, newYork), "10:00\u202FAM");
  EXPECT_EQ(CalendarMatcher::whenLabel(at("2026-03-06T14:00:00Z"), now, newYork),
            "Tomorrow 9:00\u202FAM");
  EXPECT_EQ(CalendarMatcher::whenLabel(at("2026-03-08T14:00:00Z"), now, newYork),
            "Sun, Mar 8 10:00\u202FAM");
}

TEST(CalendarMatcherTimeRange, NamesTheMarkerOnceWithinOneHalfOfTheDay) {
  const auto newYork = calendar("America/New_York", "bn_BD");  // the locale plays no part
  struct Case {
    const char* start;
    const char* end;
    const char* text;
  };
  const Case cases[] = {
      {"2026-03-05T14:00:00Z", "2026-03-05T15:30:00Z", "9:00 \u2013 10:30 AM"},
      {"2026-03-05T16:30:00Z", "2026-03-05T17:15:00Z", "11:30 AM \u2013 12:15 PM"},
      {"2026-03-05T17:00:00Z", "2026-03-05T17:05:00Z", "12:00 \u2013 12:05 PM"},
      {"2026-03-06T04:30:00Z", "2026-03-06T05:30:00Z", "11:30 PM \u2013 12:30 AM"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    EXPECT_EQ(CalendarMatcher::timeRange(at(c.start), at(c.end), newYork), c.text);
  }
}

// ---------------------------------------------------------------------------------------------
// days

TEST(CalendarMatcherDays, EventsInProgressOrOverTodayAreListedUnderToday) {
  const auto newYork = calendar("America/New_York", "en_US");
  const std::vector<CalendarEventInfo> events = {
      event("tomorrow", at("2026-03-06T15:00:00Z"), at("2026-03-06T16:00:00Z")),
      event("runningSinceYesterday", at("2026-03-05T02:00:00Z"), at("2026-03-05T18:00:00Z")),
      event("overEarlierToday", at("2026-03-05T12:00:00Z"), at("2026-03-05T13:00:00Z")),
      event("laterToday", at("2026-03-05T20:00:00Z"), at("2026-03-05T21:00:00Z")),
  };
  const auto days = CalendarMatcher::days(events, now, newYork);
  ASSERT_EQ(days.size(), 2u);
  EXPECT_EQ(days[0].label, "TODAY, MAR 5");
  EXPECT_EQ(ids(days[0].events), (Ids{"runningSinceYesterday", "overEarlierToday", "laterToday"}));
  EXPECT_EQ(days[1].label, "TOMORROW, MAR 6");
  EXPECT_EQ(ids(days[1].events), (Ids{"tomorrow"}));
}

TEST(CalendarMatcherDays, ALabelThatComesBackOpensASecondSection) {
  const auto newYork = calendar("America/New_York", "en_US");
  const std::vector<CalendarEventInfo> events = {
      event("yesterdayMorning", at("2026-03-04T15:00:00Z"), at("2026-03-04T16:00:00Z")),
      event("stillRunning", at("2026-03-05T01:00:00Z"), at("2026-03-05T20:00:00Z")),
      event("yesterdayNight", at("2026-03-05T02:00:00Z"), at("2026-03-05T03:00:00Z")),
  };
  const auto days = CalendarMatcher::days(events, now, newYork);
  ASSERT_EQ(days.size(), 3u);
  EXPECT_EQ(days[0].label, "WEDNESDAY, MAR 4");
  EXPECT_EQ(days[1].label, "TODAY, MAR 5");
  EXPECT_EQ(days[2].label, "WEDNESDAY, MAR 4");
  EXPECT_EQ(ids(days[2].events), (Ids{"yesterdayNight"}));
  EXPECT_TRUE(CalendarMatcher::days({}, now, newYork).empty());
}

}  // namespace
}  // namespace nelva
