/*
 * Filters, joins, orders and labels calendar events against a moment and a calendar that the
 * caller passes in. Nothing is kept between calls, and results are copies, so the input lists stay
 * unchanged. A typical path runs from merge, which makes one list out of several sources, through
 * days, which cuts that list into labelled sections. Two stable sorts set the order: one by start
 * alone, the other also putting linked events first at equal start.
 */
#include "NelvaCore/Calls/CalendarMatcher.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "NelvaCore/Text/Unicode.hpp"

namespace nelva::CalendarMatcher {

namespace {

// How far apart two starts may be for the same meeting seen in two calendars.
constexpr double sameMeetingStartSeconds = 60;

// By start only; stable, so equal starts keep their input order.
void sortByStart(std::vector<CalendarEventInfo>& events) {
  std::stable_sort(
      events.begin(), events.end(),
      [](const CalendarEventInfo& a, const CalendarEventInfo& b) { return a.start < b.start; });
}

// By start, and at equal start an event with a link before one without; stable.
void sortForList(std::vector<CalendarEventInfo>& events) {
  std::stable_sort(events.begin(), events.end(),
                   [](const CalendarEventInfo& a, const CalendarEventInfo& b) {
                     if (a.start != b.start) return a.start < b.start;
                     return a.link.has_value() && !b.link.has_value();
                   });
}

// For comparison only, not for display: " Design Review " and "design review" give the same key.
std::string titleKey(std::string_view title) {
  return Unicode::canonicalKey(Unicode::lowercased(Unicode::trimSpacesAndTabs(title)));
}

// Equal ids decide alone, even when titles or starts differ. Otherwise the gap must be strictly
// under the limit: 59 seconds apart can match, 60 cannot.
bool sameMeeting(const CalendarEventInfo& a, const CalendarEventInfo& b) {
  if (a.id == b.id) return true;
  return std::fabs(a.start - b.start) < sameMeetingStartSeconds &&
         titleKey(a.title) == titleKey(b.title);
}

// The repeat becomes the base only when it has a source and the kept event has none; then its id,
// title, times and notes win too. Only link and attendees are filled from the other event, so
// notes missing in the base stay missing.
CalendarEventInfo combined(const CalendarEventInfo& kept, const CalendarEventInfo& repeat) {
  const bool repeatIsBase = !kept.source && repeat.source;
  CalendarEventInfo base = repeatIsBase ? repeat : kept;
  const CalendarEventInfo& other = repeatIsBase ? kept : repeat;
  if (!base.link) base.link = other.link;
  if (base.attendees.empty()) base.attendees = other.attendees;
  return base;
}

int rank(const CalendarEventInfo& event, std::optional<MeetingPlatform> platform) {
  if (platform && event.link && event.link->platform == *platform) return 0;
  if (event.link) return 1;
  return 2;
}

// Compares calendar days, not 24-hour spans: at 23:30, a time 40 minutes ahead is already
// tomorrow. If the next day cannot be computed, the answer is false.
bool isTomorrow(Date time, Date now, const ZonedCalendar& calendar) {
  const auto tomorrow = calendar.addingDays(now, 1);
  return tomorrow && calendar.isSameDay(time, *tomorrow);
}

}  // namespace

std::vector<CalendarEventInfo> upcoming(const std::vector<CalendarEventInfo>& events, Date now,
                                        double hours, int limit) {
  // Also keeps a negative limit from turning into a huge number in the unsigned cast below.
  if (limit <= 0) return {};
  const Date horizon = now + hours * 3600;
  std::vector<CalendarEventInfo> kept;
  for (const auto& event : events) {
    if (event.end > now && event.start < horizon) kept.push_back(event);
  }
  // Sorting comes before dropping repeats, so of several events with one id the earliest stays,
  // and at equal start one with a link.
  sortForList(kept);
  std::vector<CalendarEventInfo> result;
  std::unordered_set<std::string> taken;
  for (auto& event : kept) {
    if (result.size() == static_cast<std::size_t>(limit)) break;
    // A skipped repeat does not use up a place under the limit.
    if (!taken.insert(event.id).second) continue;
    result.push_back(std::move(event));
  }
  return result;
}

std::vector<CalendarEventInfo> startingSoon(const std::vector<CalendarEventInfo>& events, Date now,
                                            double lead) {
  std::vector<CalendarEventInfo> result;
  for (const auto& event : events) {
    // An event starting exactly now is left out here; justStarted takes it if it has a link.
    if (event.start > now && event.start - now <= lead) result.push_back(event);
  }
  sortByStart(result);
  return result;
}

std::vector<CalendarEventInfo> justStarted(const std::vector<CalendarEventInfo>& events, Date now,
                                           double window) {
  std::vector<CalendarEventInfo> result;
  for (const auto& event : events) {
    if (event.link && event.start <= now && now - event.start < window && event.end > now) {
      result.push_back(event);
    }
  }
  return result;
}

bool canJoin(const CalendarEventInfo& event, Date now, double early) {
  return event.link.has_value() && now >= event.start + (-early) && now < event.end;
}

std::optional<CalendarEventInfo> current(const std::vector<CalendarEventInfo>& events, Date now,
                                         std::optional<MeetingPlatform> platform) {
  // Points into events, so nothing is copied until the winner is returned.
  const CalendarEventInfo* best = nullptr;
  int bestRank = 0;
  for (const auto& event : events) {
    const bool live = event.start + (-joinEarly) <= now && event.end > now;
    if (!live) continue;
    const int r = rank(event, platform);
    // Strict comparisons keep the first event in input order on a full tie: at 10:00, starts of
    // 9:55 and 10:05 are both 300 seconds away.
    if (!best || r < bestRank ||
        (r == bestRank && std::fabs(event.start - now) < std::fabs(best->start - now))) {
      best = &event;
      bestRank = r;
    }
  }
  if (!best) return std::nullopt;
  return *best;
}

std::vector<CalendarEventInfo> merge(const std::vector<std::vector<CalendarEventInfo>>& lists) {
  std::vector<CalendarEventInfo> result;
  for (const auto& list : lists) {
    for (const auto& event : list) {
      // The search runs over what is already kept, so earlier lists take precedence and repeats
      // within one list are joined too.
      auto kept = std::find_if(result.begin(), result.end(), [&event](const CalendarEventInfo& f) {
        return sameMeeting(event, f);
      });
      if (kept == result.end()) {
        result.push_back(event);
      } else {
        *kept = combined(*kept, event);
      }
    }
  }
  // Sorted only at the end, because combining can replace a kept event's start.
  sortByStart(result);
  return result;
}

std::vector<CalendarDay> days(const std::vector<CalendarEventInfo>& events, Date now,
                              const ZonedCalendar& calendar) {
  std::vector<CalendarEventInfo> sorted = events;
  sortByStart(sorted);
  std::vector<CalendarDay> result;
  for (auto& event : sorted) {
    // start for a coming event, now for one in progress, end for one that is over
    Date dayTime = now;
    // The end is applied before the start, so an event whose end precedes its start is filed under
    // its start.
    if (event.end < dayTime) dayTime = event.end;
    if (event.start > dayTime) dayTime = event.start;
    std::string label = dayLabel(dayTime, now, calendar);
    // Only the last section is compared, so a label can appear again further down when an event
    // with another label sorts in between.
    if (result.empty() || result.back().label != label) {
      result.push_back(CalendarDay{.label = std::move(label), .events = {}});
    }
    result.back().events.push_back(std::move(event));
  }
  return result;
}

std::string dayLabel(Date time, Date now, const ZonedCalendar& calendar) {
  std::string head;
  if (calendar.isSameDay(time, now)) {
    head = "Today";
  } else if (isTomorrow(time, now, calendar)) {
    head = "Tomorrow";
  } else {
    // Past days land here as well, yesterday included, and show their weekday.
    head = calendar.format(time, "EEEE", ZonedCalendar::posixLocale);
  }
  const std::string date = calendar.formatSkeleton(time, "MMMd", ZonedCalendar::posixLocale);
  return Unicode::uppercased(head + ", " + date);
}

std::string whenLabel(Date time, Date now, const ZonedCalendar& calendar) {
  if (time <= now) return "Now";
  const std::string timeText = calendar.shortTime(time);
  if (calendar.isSameDay(time, now)) return timeText;
  if (isTomorrow(time, now, calendar)) return "Tomorrow " + timeText;
  return calendar.formatSkeleton(time, "EEEdMMM", calendar.localeID()) + " " + timeText;
}

std::string timeRange(Date start, Date end, const ZonedCalendar& calendar) {
  constexpr std::string_view posix = ZonedCalendar::posixLocale;
  // The start drops its marker when both halves agree: 13:00 to 14:15 gives "1:00 – 2:15 PM".
  const bool sameHalf = calendar.format(start, "a", posix) == calendar.format(end, "a", posix);
  return calendar.format(start, sameHalf ? "h:mm" : "h:mm a", posix) + " \u2013 " +
         calendar.format(end, "h:mm a", posix);
}

}  // namespace nelva::CalendarMatcher
