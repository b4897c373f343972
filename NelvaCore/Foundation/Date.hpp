#pragma once

// A point in wall-clock time, kept like the platform's: seconds since 2001-01-01 00:00:00 UTC as
// a double. Two text forms: ISO-8601 ("2026-03-05T10:20:30Z", whole seconds, UTC) and the plain
// number of seconds since the reference date.
//
//   Date now = Date::now();
//   std::string text = now.iso8601();
//   auto back = Date::fromISO8601(text);

#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace nelva {

struct Date {
  // Seconds between 1970-01-01 and 2001-01-01.
  static constexpr double referenceOffsetFromUnix = 978307200.0;

  double secondsSinceReferenceDate = 0;

  static Date now();
  static Date fromUnixSeconds(double seconds) { return Date{seconds - referenceOffsetFromUnix}; }
  double unixSeconds() const { return secondsSinceReferenceDate + referenceOffsetFromUnix; }

  // UTC, whole seconds (a fraction is cut off, as the ISO form has none).
  std::string iso8601() const;
  // Accepts "YYYY-MM-DDTHH:MM:SS" with an optional fraction and "Z" or a "+HH:MM"/"-HH:MM" offset.
  static std::optional<Date> fromISO8601(std::string_view text);

  Date operator+(double seconds) const { return Date{secondsSinceReferenceDate + seconds}; }
  double operator-(const Date& other) const {
    return secondsSinceReferenceDate - other.secondsSinceReferenceDate;
  }
  auto operator<=>(const Date&) const = default;
  bool operator==(const Date&) const = default;
};

}  // namespace nelva
