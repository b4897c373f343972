#pragma once

// The rules of the calendar list: which events are coming, starting soon or just started, whether
// a meeting can be joined, which event belongs to the meeting running now, how the same event
// from several calendar sources becomes one, and the day sections, day and time labels of the
// list. Pure functions of their arguments: the caller passes the current time and the calendar
// (time zone and locale) explicitly; safe on any thread.
//
//   auto calendar = ZonedCalendar::make("Asia/Dhaka", "en_US");
//   auto events = CalendarMatcher::merge({fromSystemCalendar, fromGoogle});
//   for (const CalendarDay& day : CalendarMatcher::days(events, now, *calendar)) {
//     show(day.label);                                    // "TODAY, MAR 5"
//     for (const auto& e : day.events) show(CalendarMatcher::timeRange(e.start, e.end, *calendar));
//   }
//   auto running = CalendarMatcher::current(events, now, MeetingPlatform::zoom);

#include <optional>
#include <string>
#include <vector>

#include "NelvaCore/Calls/CalendarEvent.hpp"
#include "NelvaCore/Calls/MeetingPlatform.hpp"
#include "NelvaCore/Foundation/Date.hpp"
#include "NelvaCore/Text/ZonedCalendar.hpp"

namespace nelva {

// One section of the calendar list.
struct CalendarDay {
  std::string label;                      // made by CalendarMatcher::dayLabel
  std::vector<CalendarEventInfo> events;  // in start order

  bool operator==(const CalendarDay&) const = default;
};

namespace CalendarMatcher {

// Seconds before its start from which a meeting may be joined, and from which an event counts as
// the one running now.
inline constexpr double joinEarly = 600;

// Events that end after now and start before now plus `hours`, by start (at equal start those
// with a link first), each event id once, at most `limit` of them (none for a limit below 1).
std::vector<CalendarEventInfo> upcoming(const std::vector<CalendarEventInfo>& events, Date now,
                                        double hours, int limit);
// Events that start after now and at most `lead` seconds from now, by start.
std::vector<CalendarEventInfo> startingSoon(const std::vector<CalendarEventInfo>& events, Date now,
                                            double lead);
// Events with a link that started at or before now, less than `window` seconds ago, and have not
// ended; in input order.
std::vector<CalendarEventInfo> justStarted(const std::vector<CalendarEventInfo>& events, Date now,
                                           double window);
// True when the event has a link, now is at or after its start minus `early` and before its end.
bool canJoin(const CalendarEventInfo& event, Date now, double early);
// The event of the meeting running now (from joinEarly before its start until its end): one with
// a link on the given platform first, then one with any link, then one without; among equals the
// start nearest to now, the earlier event on a tie. None when no event is running.
std::optional<CalendarEventInfo> current(const std::vector<CalendarEventInfo>& events, Date now,
                                         std::optional<MeetingPlatform> platform);
// The lists joined without repeats: an event is the same meeting as a kept one when their ids are
// equal, or when they start less than 60 seconds apart with titles equal after trimming spaces and
// tabs and lower-casing. The kept event is combined with its repeat (the one with a source wins,
// the other fills in a missing link and empty attendees). By start.
std::vector<CalendarEventInfo> merge(const std::vector<std::vector<CalendarEventInfo>>& lists);
// The events by start, in sections of consecutive events with the same day label; an event in
// progress is listed under today, one that is over under the day it ended.
std::vector<CalendarDay> days(const std::vector<CalendarEventInfo>& events, Date now,
                              const ZonedCalendar& calendar);

// "TODAY, MAR 5", "TOMORROW, MAR 6" or "SATURDAY, MAR 7": English, upper-cased, in the calendar's
// zone.
std::string dayLabel(Date time, Date now, const ZonedCalendar& calendar);
// "Now" for a time at or before now; else the short time of day in the calendar's locale, after
// "Tomorrow " for a time tomorrow, or after the weekday, day and month for a later day.
std::string whenLabel(Date time, Date now, const ZonedCalendar& calendar);
// "9:00 – 10:30 AM", or "11:30 AM – 12:15 PM" when the two fall in different halves of the day;
// English, in the calendar's zone.
std::string timeRange(Date start, Date end, const ZonedCalendar& calendar);

}  // namespace CalendarMatcher
}  // namespace nelva
