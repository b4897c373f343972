#pragma once

// Dictated words per calendar day, and the questions of a statistics view: one day's words, the
// total, active days, the best day, the current and the longest run of active days, the last few
// days, a heat-map grid of whole weeks and the level of one cell. Days are local days of the
// calendar passed to every call, with day arithmetic in that calendar (a day with a
// daylight-saving change is still one day); the diary reads no clock: today is an argument.
//
//   auto calendar = ZonedCalendar::make("Asia/Dhaka", "en_GB");
//   WordDiary diary;
//   diary.add(DictationWords::count(text), Date::now(), *calendar);
//   int streak = diary.streak(Date::now(), *calendar);
//   auto weeks = diary.grid(12, Date::now(), *calendar);     // Monday first in en_GB
//   int level = WordDiary::level(cell->words, peak);
//
// A plain value with JSON coding ({"days": {"2025-03-07": 120, ...}}); its holder stores it.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "NelvaCore/Foundation/Date.hpp"
#include "NelvaCore/Foundation/Json.hpp"
#include "NelvaCore/Text/ZonedCalendar.hpp"

namespace nelva {

struct WordDiary {
  // One day of a list or one cell of the grid.
  struct Day {
    Date date;               // the start of that day in the calendar used
    std::int64_t words = 0;  // 0 when the day has no entry
    bool operator==(const Day&) const = default;
  };

  struct Best {
    std::string day;  // day key
    std::int64_t words = 0;
    bool operator==(const Best&) const = default;
  };

  // Day key ("2025-03-07") to the words of that day. Built by add or the constructor, every count
  // is above 0; a diary read from JSON keeps what was stored.
  std::map<std::string, std::int64_t> days;

  WordDiary() = default;
  // Keeps only the entries whose count is above 0.
  explicit WordDiary(const std::map<std::string, std::int64_t>& days);

  // The date's year, month and day in the calendar, "%04d-%02d-%02d".
  static std::string key(Date date, const ZonedCalendar& calendar);

  // Adds to the day's entry; a count of 0 or below changes nothing. Sums stop at the largest
  // 64-bit value instead of wrapping.
  void add(std::int64_t words, Date on, const ZonedCalendar& calendar);
  std::int64_t words(Date on, const ZonedCalendar& calendar) const;
  std::int64_t total() const;
  std::int64_t activeDays() const { return static_cast<std::int64_t>(days.size()); }
  // The highest count; among equal ones the earliest day. None for an empty diary.
  std::optional<Best> best() const;

  // Consecutive active days ending today, or yesterday while today has no words yet.
  int streak(Date today, const ZonedCalendar& calendar) const;
  // The longest run of consecutive days with an entry (keys that are not dates are skipped).
  int longestStreak(const ZonedCalendar& calendar) const;
  // The last `days` days, oldest first, ending with today; empty below 1.
  std::vector<Day> recent(int days, Date today, const ZonedCalendar& calendar) const;
  std::vector<Day> lastWeek(Date today, const ZonedCalendar& calendar) const {
    return recent(7, today, calendar);
  }
  // The date of the smallest key; none when the diary is empty or that key is not a date.
  std::optional<Date> firstDay(const ZonedCalendar& calendar) const;
  // `weeks` rows of 7 cells, oldest week first, each row starting on the calendar's first
  // weekday; the last row is the current week, whose days after today are absent.
  std::vector<std::vector<std::optional<Day>>> grid(int weeks, Date today,
                                                    const ZonedCalendar& calendar) const;

  // The heat level 0 to 4 of a cell: 0 without words, else the quarter of the peak it reaches.
  static int level(std::int64_t words, std::int64_t peak);

  bool operator==(const WordDiary& other) const { return days == other.days; }
};

// {"days": {key: count}}; "days" is required, counts must be integers.
void to_json(Json& json, const WordDiary& diary);
void from_json(const Json& json, WordDiary& diary);

}  // namespace nelva
