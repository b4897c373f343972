#pragma once

// A Gregorian calendar in one time zone, with the user's locale: it adds calendar days to a time,
// tells whether two times fall on the same local day, and formats times for people. Day
// boundaries and wall-clock arithmetic follow the zone's rules, daylight-saving changes included
// (adding one day to 23:30 keeps 23:30 even when that day has 23 hours). Backed by ICU; the zone
// and the locale are given explicitly so that callers and tests pin them.
//
// A plain value (two identifiers); ICU objects are made for each call, so one value may be used
// from any number of threads at once.
//
//   auto calendar = ZonedCalendar::make("Asia/Dhaka", "en_US");
//   bool sameDay = calendar->isSameDay(a, b);
//   std::string time = calendar->shortTime(Date::now());                         // "9:05 PM"
//   std::string day = calendar->format(Date::now(), "EEEE", ZonedCalendar::posixLocale);
//   auto midnight = calendar->startOfDay(Date::now());
//   auto march7 = calendar->startOfDay(2025, 3, 7);

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "NelvaCore/Foundation/Date.hpp"

namespace nelva {

class ZonedCalendar {
 public:
  // The locale of fixed, machine-readable English formats.
  static constexpr std::string_view posixLocale = "en_US_POSIX";

  // None when ICU does not know the zone identifier (an IANA name such as "Europe/London", or
  // "UTC"). The locale identifier is taken as ICU takes it; an unknown one formats like the root
  // locale.
  static std::optional<ZonedCalendar> make(std::string_view timeZoneID, std::string_view localeID);
  // The host's time zone (UTC when it cannot be found) and the process's default locale.
  static ZonedCalendar current();

  const std::string& timeZoneID() const { return timeZoneID_; }
  const std::string& localeID() const { return localeID_; }

  // The local day a time falls on: year (of the era), month 1 to 12, day of the month, and the
  // weekday numbered 1 (Sunday) to 7 (Saturday).
  struct LocalDay {
    int year = 0;
    int month = 0;
    int day = 0;
    int weekday = 0;
    bool operator==(const LocalDay&) const = default;
  };

  // The time moved by a number of calendar days, keeping the local time of day where the zone
  // allows; none when the result is outside the calendar's range.
  std::optional<Date> addingDays(Date date, int days) const;
  // True when both times fall on the same local day of this calendar's zone.
  bool isSameDay(Date a, Date b) const;

  // The first moment of the local day of a time: midnight, or the first time that exists on a
  // day whose midnight a daylight-saving change skips.
  std::optional<Date> startOfDay(Date date) const;
  // The local day of a time; none when the calendar cannot place it.
  std::optional<LocalDay> localDay(Date date) const;
  // The first moment of the given local day; none when the fields name no day of this calendar
  // (month 13, 30 February, year 0).
  std::optional<Date> startOfDay(int year, int month, int day) const;
  // The first day of the week in this calendar's locale, numbered like LocalDay::weekday
  // (1 Sunday in the United States, 2 Monday in Britain).
  int firstWeekday() const;

  // The time formatted with an exact ICU pattern ("h:mm a") in the given locale, in this zone.
  std::string format(Date date, std::string_view pattern, std::string_view localeID) const;
  // The time formatted by the given locale's best pattern for a skeleton ("MMMd", "EEEdMMM").
  std::string formatSkeleton(Date date, std::string_view skeleton, std::string_view localeID) const;
  // The time of day in this calendar's locale, short style, without a date.
  std::string shortTime(Date date) const;

  bool operator==(const ZonedCalendar&) const = default;

 private:
  ZonedCalendar(std::string timeZoneID, std::string localeID)
      : timeZoneID_(std::move(timeZoneID)), localeID_(std::move(localeID)) {}

  std::string timeZoneID_;
  std::string localeID_;
};

}  // namespace nelva
