#include "NelvaCore/Dictation/WordDiary.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "NelvaCore/Dictation/SaturatingCount.hpp"

namespace nelva {

namespace {

struct KeyFields {
  int year = 0;
  int month = 0;
  int day = 0;
};

// A key split at its hyphens, empty pieces dropped and pieces that are no decimal number left
// out; a date only when exactly three numbers remain.
std::optional<KeyFields> readKey(std::string_view key) {
  std::array<int, 3> numbers{};
  std::size_t count = 0;
  std::size_t start = 0;
  while (start <= key.size()) {
    std::size_t end = key.find('-', start);
    if (end == std::string_view::npos) end = key.size();
    const std::string_view piece = key.substr(start, end - start);
    int value = 0;
    const auto [rest, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (!piece.empty() && error == std::errc() && rest == piece.data() + piece.size()) {
      if (count == numbers.size()) return std::nullopt;
      numbers[count++] = value;
    }
    start = end + 1;
  }
  if (count != numbers.size()) return std::nullopt;
  return KeyFields{numbers[0], numbers[1], numbers[2]};
}

std::optional<Date> dateOfKey(std::string_view key, const ZonedCalendar& calendar) {
  const auto fields = readKey(key);
  if (!fields) return std::nullopt;
  return calendar.startOfDay(fields->year, fields->month, fields->day);
}

// The day `offset` days from `from`, given as the start of that day: stepping from a day whose
// midnight a daylight-saving change skipped would otherwise keep its later hour.
std::optional<Date> movedDay(Date from, int offset, const ZonedCalendar& calendar) {
  const auto moved = calendar.addingDays(from, offset);
  if (!moved) return std::nullopt;
  return calendar.startOfDay(*moved).value_or(*moved);
}

}  // namespace

WordDiary::WordDiary(const std::map<std::string, std::int64_t>& entries) {
  for (const auto& [key, count] : entries) {
    if (count > 0) days.emplace(key, count);
  }
}

std::string WordDiary::key(Date date, const ZonedCalendar& calendar) {
  const ZonedCalendar::LocalDay day = calendar.localDay(date).value_or(ZonedCalendar::LocalDay{});
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", day.year, day.month, day.day);
  return text;
}

void WordDiary::add(std::int64_t words, Date on, const ZonedCalendar& calendar) {
  if (words <= 0) return;
  std::int64_t& entry = days[key(on, calendar)];
  entry = saturatingAdd(entry, words);
}

std::int64_t WordDiary::words(Date on, const ZonedCalendar& calendar) const {
  const auto found = days.find(key(on, calendar));
  return found == days.end() ? 0 : found->second;
}

std::int64_t WordDiary::total() const {
  std::int64_t sum = 0;
  for (const auto& [key, count] : days) sum = saturatingAdd(sum, count);
  return sum;
}

std::optional<WordDiary::Best> WordDiary::best() const {
  std::optional<Best> best;
  // Keys ascend in time, so keeping only a strictly higher count keeps the earliest of equals.
  for (const auto& [key, count] : days) {
    if (!best || count > best->words) best = Best{key, count};
  }
  return best;
}

int WordDiary::streak(Date today, const ZonedCalendar& calendar) const {
  auto day = calendar.startOfDay(today);
  if (!day) return 0;
  const auto entry = [&](Date date) -> std::optional<std::int64_t> {
    const auto found = days.find(key(date, calendar));
    if (found == days.end()) return std::nullopt;
    return found->second;
  };
  if (const auto first = entry(*day); !first || *first == 0) {
    day = calendar.addingDays(*day, -1);
    if (!day) return 0;
  }
  int count = 0;
  // Each step needs an entry of its own, so there are at most as many steps as entries.
  for (std::size_t step = 0; step <= days.size(); ++step) {
    const auto words = entry(*day);
    if (!words || *words < 1) break;
    ++count;
    const auto previous = calendar.addingDays(*day, -1);
    if (!previous) break;
    day = previous;
  }
  return count;
}

int WordDiary::longestStreak(const ZonedCalendar& calendar) const {
  int best = 0;
  int run = 0;
  std::optional<Date> previous;
  for (const auto& [key, count] : days) {
    const auto date = dateOfKey(key, calendar);
    if (!date) continue;
    std::optional<Date> next;
    if (previous) next = calendar.addingDays(*previous, 1);
    run = next && calendar.isSameDay(*next, *date) ? run + 1 : 1;
    best = std::max(best, run);
    previous = date;
  }
  return best;
}

std::vector<WordDiary::Day> WordDiary::recent(int count, Date today,
                                              const ZonedCalendar& calendar) const {
  if (count < 1) return {};
  const auto start = calendar.startOfDay(today);
  if (!start) return {};
  std::vector<Day> list;
  list.reserve(static_cast<std::size_t>(count));
  for (int offset = -(count - 1); offset <= 0; ++offset) {
    const auto date = movedDay(*start, offset, calendar);
    if (!date) continue;
    list.push_back(Day{*date, words(*date, calendar)});
  }
  return list;
}

std::optional<Date> WordDiary::firstDay(const ZonedCalendar& calendar) const {
  if (days.empty()) return std::nullopt;
  return dateOfKey(days.begin()->first, calendar);
}

std::vector<std::vector<std::optional<WordDiary::Day>>> WordDiary::grid(
    int weeks, Date today, const ZonedCalendar& calendar) const {
  if (weeks < 1) return {};
  const auto start = calendar.startOfDay(today);
  if (!start) return {};
  const auto local = calendar.localDay(*start);
  if (!local) return {};
  const int offset = (local->weekday - calendar.firstWeekday() + 7) % 7;
  const auto weekStart = movedDay(*start, -offset, calendar);
  if (!weekStart) return {};

  std::vector<std::vector<std::optional<Day>>> rows;
  rows.reserve(static_cast<std::size_t>(weeks));
  for (int r = 0; r < weeks; ++r) {
    std::vector<std::optional<Day>> row(7);
    for (int c = 0; c < 7; ++c) {
      const auto date = movedDay(*weekStart, (r - weeks + 1) * 7 + c, calendar);
      // Days of the current week still to come stay empty; today itself is shown.
      if (!date || (*date > *start && !calendar.isSameDay(*date, *start))) continue;
      row[static_cast<std::size_t>(c)] = Day{*date, words(*date, calendar)};
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

int WordDiary::level(std::int64_t words, std::int64_t peak) {
  if (words < 1) return 0;
  if (peak < 1) return 1;
  const double quarters = std::ceil(static_cast<double>(words) / static_cast<double>(peak) * 4.0);
  return static_cast<int>(std::clamp(quarters, 1.0, 4.0));
}

void to_json(Json& json, const WordDiary& diary) {
  json = Json::object();
  JsonFields::set<std::map<std::string, std::int64_t>>(json, "days", diary.days);
}

void from_json(const Json& json, WordDiary& diary) {
  WordDiary decoded;
  decoded.days = JsonFields::required<std::map<std::string, std::int64_t>>(json, "days");
  diary = std::move(decoded);
}

}  // namespace nelva
