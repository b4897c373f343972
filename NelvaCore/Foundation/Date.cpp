/*
 * Converts between wall-clock seconds and ISO-8601 text by way of a count of whole days since
 * 1970-01-01. Writing floors the time to a second, splits it into days and seconds of the day, and
 * turns the days into a calendar date. Parsing checks the fields, runs the opposite day arithmetic
 * and subtracts the zone offset. Both directions calculate in Unix seconds and leave the shift to
 * the 2001 reference to the header's helpers.
 */
#include "NelvaCore/Foundation/Date.hpp"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace nelva {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so a leap day comes last and moves no other month. 1970-01-01
  // becomes year 1969, day 306, which is day 135080 of era 4 and gives 0.
  y -= m <= 2;
  // Rounds down for negative years too, as plain division rounds toward zero; yoe must be 0 to 399
  // before its cast to unsigned.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse of daysFromCivil: day 0 gives era 4, year of era 369, day 306 and month index 10,
// which is January of the following year.
void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

bool readNumber(std::string_view text, std::size_t at, std::size_t width, int& out) {
  if (at + width > text.size()) return false;
  // Digits are checked first because from_chars alone would accept a minus sign or stop early at a
  // non-digit.
  for (std::size_t i = at; i < at + width; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  auto result = std::from_chars(text.data() + at, text.data() + at + width, out);
  return result.ec == std::errc();
}

bool isLeap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned daysInMonth(std::int64_t y, unsigned m) {
  static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

}  // namespace

Date Date::now() {
  using namespace std::chrono;
  const double unix = duration<double>(system_clock::now().time_since_epoch()).count();
  return fromUnixSeconds(unix);
}

std::string Date::iso8601() const {
  // Beyond these bounds the day arithmetic would overflow; such dates have no ISO form anyway.
  if (!std::isfinite(secondsSinceReferenceDate) || std::fabs(unixSeconds()) > 1e15) return "";
  const double unix = std::floor(unixSeconds());
  const auto total = static_cast<std::int64_t>(unix);
  std::int64_t days = total / 86400;
  std::int64_t rest = total % 86400;
  // The division rounds toward zero, so times before 1970 borrow a day: -0.5 floors to -1, then
  // becomes day -1 with 86399 seconds, 1969-12-31T23:59:59Z.
  if (rest < 0) {
    rest += 86400;
    days -= 1;
  }
  std::int64_t y;
  unsigned m, d;
  civilFromDays(days, y, m, d);
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02lld:%02lld:%02lldZ",
                static_cast<long long>(y), m, d, static_cast<long long>(rest / 3600),
                static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
  return buffer;
}

std::optional<Date> Date::fromISO8601(std::string_view text) {
  int year, month, day, hour, minute, second;
  if (text.size() < 20) return std::nullopt;
  if (!readNumber(text, 0, 4, year) || text[4] != '-' || !readNumber(text, 5, 2, month) ||
      text[7] != '-' || !readNumber(text, 8, 2, day) || (text[10] != 'T' && text[10] != 't') ||
      !readNumber(text, 11, 2, hour) || text[13] != ':' || !readNumber(text, 14, 2, minute) ||
      text[16] != ':' || !readNumber(text, 17, 2, second)) {
    return std::nullopt;
  }
  // The month is tested before daysInMonth uses it as a table index. Second 60 is accepted and
  // rolls into the next minute.
  if (month < 1 || month > 12 || day < 1 || static_cast<unsigned>(day) > daysInMonth(year, month) ||
      hour > 23 || minute > 59 || second > 60) {
    return std::nullopt;
  }
  std::size_t at = 19;
  double fraction = 0;
  if (at < text.size() && text[at] == '.') {
    std::size_t begin = ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    if (at == begin) return std::nullopt;
    double scale = 0.1;
    for (std::size_t i = begin; i < at; ++i, scale /= 10) fraction += (text[i] - '0') * scale;
  }
  if (at >= text.size()) return std::nullopt;
  int offsetSeconds = 0;
  if (text[at] == 'Z' || text[at] == 'z') {
    ++at;
  } else if (text[at] == '+' || text[at] == '-') {
    int oh, om;
    const int sign = text[at] == '-' ? -1 : 1;
    if (!readNumber(text, at + 1, 2, oh) || at + 3 >= text.size() || text[at + 3] != ':' ||
        !readNumber(text, at + 4, 2, om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    // Subtracted from the local time below: 10:20:30+06:00 is 04:20:30Z.
    offsetSeconds = sign * (oh * 3600 + om * 60);
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;
  const std::int64_t days =
      daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  const double unix =
      static_cast<double>(days * 86400 + hour * 3600 + minute * 60 + second - offsetSeconds) +
      fraction;
  return fromUnixSeconds(unix);
}

}  // namespace nelva
