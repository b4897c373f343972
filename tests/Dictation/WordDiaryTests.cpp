// The word diary: day keys, adding, streaks across month ends and daylight-saving days, recent
// days, the heat-map grid with the calendar's first weekday, levels and the JSON form.

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "NelvaCore/Dictation/WordDiary.hpp"

namespace nelva {
namespace {

Date at(const char* iso) { return *Date::fromISO8601(iso); }

ZonedCalendar calendar(const char* zone, const char* locale = "en_GB") {
  auto made = ZonedCalendar::make(zone, locale);
  EXPECT_TRUE(made) << zone;
  return made.value_or(ZonedCalendar::current());
}

WordDiary diaryOf(std::initializer_list<const char*> keys, std::int64_t words = 10) {
  WordDiary diary;
  for (const char* key : keys) diary.days[key] = words;
  return diary;
}

TEST(WordDiary, TheConstructorKeepsOnlyCountsAboveZeroButJsonKeepsEverything) {
  const std::map<std::string, std::int64_t> map = {
      {"2025-03-01", 0}, {"2025-03-02", -4}, {"2025-03-03", 9}};
  EXPECT_EQ(WordDiary(map).days, (std::map<std::string, std::int64_t>{{"2025-03-03", 9}}));

  const Json json = {{"days", {{"2025-03-01", 0}, {"2025-03-02", -4}, {"2025-03-03", 9}}}};
  const WordDiary read = json.get<WordDiary>();
  EXPECT_EQ(read.days, map);
  Json back;
  to_json(back, read);
  EXPECT_EQ(back, json);
}

TEST(WordDiary, JsonRequiresDaysOfIntegers) {
  for (const Json& bad : {Json::object(), Json{{"days", {{"2025-03-01", 1.5}}}},
                          Json{{"days", {{"2025-03-01", "12"}}}}, Json{{"days", Json::array()}}}) {
    SCOPED_TRACE(bad.dump());
    EXPECT_THROW((void)bad.get<WordDiary>(), JsonDecodingError);
  }
}

TEST(WordDiary, AddingSumsPerDayAndIgnoresCountsBelowOne) {
  const auto dhaka = calendar("Asia/Dhaka");
  WordDiary diary;
  diary.add(0, at("2025-03-07T06:00:00Z"), dhaka);
  diary.add(-3, at("2025-03-07T06:00:00Z"), dhaka);
  EXPECT_TRUE(diary.days.empty());
  diary.add(10, at("2025-03-07T06:00:00Z"), dhaka);
  diary.add(15, at("2025-03-07T17:59:00Z"), dhaka);  // 23:59 in Dhaka
  diary.add(4, at("2025-03-07T18:00:00Z"), dhaka);   // midnight: the next day
  EXPECT_EQ(diary.days,
            (std::map<std::string, std::int64_t>{{"2025-03-07", 25}, {"2025-03-08", 4}}));
  EXPECT_EQ(diary.words(at("2025-03-07T01:00:00Z"), dhaka), 25);
  EXPECT_EQ(diary.words(at("2025-03-09T01:00:00Z"), dhaka), 0);
  EXPECT_EQ(diary.total(), 29);
  EXPECT_EQ(diary.activeDays(), 2);

  diary.add(std::numeric_limits<std::int64_t>::max(), at("2025-03-07T06:00:00Z"), dhaka);
  EXPECT_EQ(diary.days["2025-03-07"], std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(diary.total(), std::numeric_limits<std::int64_t>::max());
}

TEST(WordDiary, KeysArePaddedYearMonthDay) {
  const auto utc = calendar("UTC");
  EXPECT_EQ(WordDiary::key(at("2025-03-07T12:00:00Z"), utc), "2025-03-07");
  EXPECT_EQ(WordDiary::key(*utc.startOfDay(987, 1, 1), utc), "0987-01-01");
  // The calendar's zone decides the day.
  EXPECT_EQ(WordDiary::key(at("2025-03-07T20:00:00Z"), calendar("Asia/Dhaka")), "2025-03-08");
}

TEST(WordDiary, TheStreakRunsToTodayOrYesterday) {
  const auto london = calendar("Europe/London");
  const WordDiary diary = diaryOf({"2025-03-05", "2025-03-06", "2025-03-07", "2025-03-01"});
  EXPECT_EQ(diary.streak(at("2025-03-07T23:30:00Z"), london), 3);
  EXPECT_EQ(diary.streak(at("2025-03-08T08:00:00Z"), london), 3);  // nothing yet today
  EXPECT_EQ(diary.streak(at("2025-03-09T08:00:00Z"), london), 0);
  EXPECT_EQ(WordDiary().streak(at("2025-03-09T08:00:00Z"), london), 0);

  // A day stored with a count below one ends the run.
  WordDiary spoiled = diary;
  spoiled.days["2025-03-06"] = 0;
  EXPECT_EQ(spoiled.streak(at("2025-03-07T12:00:00Z"), london), 1);
}

TEST(WordDiary, StreaksCrossMonthEndsAndDaylightSavingDays) {
  struct Case {
    const char* zone;
    std::vector<const char*> keys;
    const char* today;
    int streak;
  };
  const Case cases[] = {
      {"Europe/London", {"2025-01-30", "2025-01-31", "2025-02-01"}, "2025-02-01T10:00:00Z", 3},
      {"Europe/London", {"2024-02-28", "2024-02-29", "2024-03-01"}, "2024-03-01T10:00:00Z", 3},
      // Clocks go forward on 30 March 2025 in London and on 9 March 2025 in New York: those days
      // have 23 hours, and 24-hour steps would skip or repeat a day near midnight.
      {"Europe/London", {"2025-03-29", "2025-03-30", "2025-03-31"}, "2025-03-31T22:59:00Z", 3},
      {"America/New_York", {"2025-03-08", "2025-03-09", "2025-03-10"}, "2025-03-11T03:59:00Z", 3},
      {"America/New_York", {"2025-11-01", "2025-11-02", "2025-11-03"}, "2025-11-03T00:30:00Z", 2},
      // Midnight never happened on 4 November 2018 in Sao Paulo.
      {"America/Sao_Paulo", {"2018-11-03", "2018-11-04", "2018-11-05"}, "2018-11-05T12:00:00Z", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.today);
    const auto cal = calendar(c.zone);
    WordDiary diary;
    for (const char* key : c.keys) diary.days[key] = 5;
    EXPECT_EQ(diary.streak(at(c.today), cal), c.streak);
    EXPECT_EQ(diary.longestStreak(cal), 3);
  }
}

TEST(WordDiary, TheLongestStreakSkipsKeysThatAreNotDates) {
  const auto london = calendar("Europe/London");
  EXPECT_EQ(diaryOf({"2025-01-30", "2025-01-31", "2025-02-01", "2025-02-03"}).longestStreak(london),
            3);
  EXPECT_EQ(
      diaryOf({"2025-01-30", "2025-01-31", "2025-01-31z", "2025-02-01"}).longestStreak(london), 3);
  EXPECT_EQ(diaryOf({"2025-02-27", "2025-02-28", "2025-02-29", "2025-03-01"}).longestStreak(london),
            3);  // 29 February 2025 is no day
  EXPECT_EQ(diaryOf({"2025-03-01", "2025-03-03", "2025-03-05"}).longestStreak(london), 1);
  EXPECT_EQ(WordDiary().longestStreak(london), 0);
  // Counts do not matter here.
  WordDiary zeros = diaryOf({"2025-03-01", "2025-03-02"}, 0);
  EXPECT_EQ(zeros.longestStreak(london), 2);
}

TEST(WordDiary, TheBestDayIsTheEarliestOfTheHighest) {
  EXPECT_FALSE(WordDiary().best());
  WordDiary diary(std::map<std::string, std::int64_t>{
      {"2025-03-01", 40}, {"2025-03-02", 90}, {"2025-03-04", 90}, {"2025-03-05", 10}});
  EXPECT_EQ(diary.best(), (WordDiary::Best{"2025-03-02", 90}));
}

TEST(WordDiary, RecentListsTheLastDaysOldestFirst) {
  const auto london = calendar("Europe/London");
  const WordDiary diary(
      std::map<std::string, std::int64_t>{{"2025-03-05", 12}, {"2025-03-07", 30}});
  EXPECT_TRUE(diary.recent(0, at("2025-03-07T12:00:00Z"), london).empty());
  EXPECT_TRUE(diary.recent(-2, at("2025-03-07T12:00:00Z"), london).empty());
  const auto days = diary.recent(3, at("2025-03-07T12:00:00Z"), london);
  EXPECT_EQ(days, (std::vector<WordDiary::Day>{{at("2025-03-05T00:00:00Z"), 12},
                                               {at("2025-03-06T00:00:00Z"), 0},
                                               {at("2025-03-07T00:00:00Z"), 30}}));
  const auto week = diary.lastWeek(at("2025-03-07T12:00:00Z"), london);
  ASSERT_EQ(week.size(), 7u);
  EXPECT_EQ(WordDiary::key(week.front().date, london), "2025-03-01");
}

TEST(WordDiary, RecentDaysStartAtTheirOwnMidnightAcrossDaylightSaving) {
  struct Case {
    const char* zone;
    const char* today;
    std::vector<const char*> starts;
  };
  const Case cases[] = {
      {"America/New_York",
       "2025-03-10T15:00:00Z",
       {"2025-03-08T05:00:00Z", "2025-03-09T05:00:00Z", "2025-03-10T04:00:00Z"}},
      {"America/Sao_Paulo",
       "2018-11-05T15:00:00Z",
       {"2018-11-03T03:00:00Z", "2018-11-04T03:00:00Z", "2018-11-05T02:00:00Z"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    const auto cal = calendar(c.zone);
    const auto days = WordDiary().recent(3, at(c.today), cal);
    ASSERT_EQ(days.size(), c.starts.size());
    for (std::size_t i = 0; i < days.size(); ++i) {
      EXPECT_EQ(days[i].date.iso8601(), c.starts[i]);
      EXPECT_EQ(days[i].words, 0);
    }
  }
}

TEST(WordDiary, FirstDayIsTheDateOfTheSmallestKey) {
  const auto london = calendar("Europe/London");
  EXPECT_FALSE(WordDiary().firstDay(london));
  EXPECT_EQ(diaryOf({"2025-03-05", "2024-12-31"}).firstDay(london), at("2024-12-31T00:00:00Z"));
  // Only the smallest key is tried.
  EXPECT_FALSE(diaryOf({"1999-xx", "2025-03-05"}).firstDay(london));
  EXPECT_FALSE(diaryOf({"2025-02-30", "2025-03-05"}).firstDay(london));
}

TEST(WordDiary, TheGridStartsEachWeekOnTheCalendarsFirstWeekday) {
  const WordDiary diary(std::map<std::string, std::int64_t>{
      {"2025-02-24", 7}, {"2025-03-03", 20}, {"2025-03-05", 5}, {"2025-03-06", 99}});
  const Date wednesday = at("2025-03-05T12:00:00Z");

  const auto london = calendar("Europe/London", "en_GB");  // Monday first
  EXPECT_TRUE(diary.grid(0, wednesday, london).empty());
  const auto grid = diary.grid(2, wednesday, london);
  ASSERT_EQ(grid.size(), 2u);
  const char* expected[2][7] = {
      {"2025-02-24", "2025-02-25", "2025-02-26", "2025-02-27", "2025-02-28", "2025-03-01",
       "2025-03-02"},
      {"2025-03-03", "2025-03-04", "2025-03-05", nullptr, nullptr, nullptr, nullptr},
  };
  for (std::size_t r = 0; r < 2; ++r) {
    ASSERT_EQ(grid[r].size(), 7u);
    for (std::size_t c = 0; c < 7; ++c) {
      SCOPED_TRACE(std::to_string(r) + "," + std::to_string(c));
      if (!expected[r][c]) {
        EXPECT_FALSE(grid[r][c]);
        continue;
      }
      ASSERT_TRUE(grid[r][c]);
      EXPECT_EQ(WordDiary::key(grid[r][c]->date, london), expected[r][c]);
    }
  }
  EXPECT_EQ(grid[0][0]->words, 7);
  EXPECT_EQ(grid[1][0]->words, 20);
  EXPECT_EQ(grid[1][1]->words, 0);
  EXPECT_EQ(grid[1][2]->words, 5);

  const auto newYork = calendar("America/New_York", "en_US");  // Sunday first
  const auto sundayFirst = diary.grid(1, wednesday, newYork);
  ASSERT_EQ(sundayFirst.size(), 1u);
  EXPECT_EQ(WordDiary::key(sundayFirst[0][0]->date, newYork), "2025-03-02");
  EXPECT_TRUE(sundayFirst[0][3]);
  EXPECT_FALSE(sundayFirst[0][4]);
}

TEST(WordDiary, ATodayOnTheFirstWeekdayFillsOnlyTheFirstCell) {
  const auto london = calendar("Europe/London", "en_GB");
  const auto grid = WordDiary().grid(1, at("2025-03-03T23:00:00Z"), london);  // a Monday
  ASSERT_EQ(grid.size(), 1u);
  ASSERT_TRUE(grid[0][0]);
  EXPECT_EQ(grid[0][0]->date, at("2025-03-03T00:00:00Z"));
  for (std::size_t c = 1; c < 7; ++c) EXPECT_FALSE(grid[0][c]);
}

TEST(WordDiary, LevelsAreQuartersOfThePeak) {
  struct Case {
    std::int64_t words;
    std::int64_t peak;
    int level;
  };
  const Case cases[] = {
      {0, 500, 0},  {-5, 500, 0},  {5, 0, 1},     {5, -1, 1},   {1, 100, 1},
      {25, 100, 1}, {26, 100, 2},  {50, 100, 2},  {51, 100, 3}, {75, 100, 3},
      {76, 100, 4}, {100, 100, 4}, {300, 100, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.words) + " of " + std::to_string(c.peak));
    EXPECT_EQ(WordDiary::level(c.words, c.peak), c.level);
  }
}

}  // namespace
}  // namespace nelva
