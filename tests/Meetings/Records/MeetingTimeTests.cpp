/*
 * Covers the two directions between seconds and time stamps: formatMeetingTime turns a double into
 * text, and parseMeetingTime turns text into seconds or nullopt. The formatter gives a string for
 * whatever double it gets, including negative, NaN and infinite ones, while the parser rejects
 * what it cannot read in full or fit into 64 bits. The last test ties them together by parsing
 * what was formatted.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "NelvaCore/Meetings/Records/MeetingTime.hpp"

namespace nelva {
namespace {

TEST(FormatMeetingTime, MinutesBelowAnHourHoursFromThen) {
  struct Case {
    double seconds;
    const char* text;
  };
  // Fractions are cut, not rounded: 3599.999 stays "59:59" instead of turning into an hour. 36125
  // is 10 * 3600 + 2 * 60 + 5, and hours are neither padded nor capped at two digits.
  const Case cases[] = {{0, "00:00"},         {59.9, "00:59"},     {61, "01:01"},
                        {3599, "59:59"},      {3599.999, "59:59"}, {3600, "1:00:00"},
                        {36125, "10:02:05"},  {-5, "00:00"},       {-0.5, "00:00"},
                        {360000, "100:00:00"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(formatMeetingTime(c.seconds), c.text);
  }
}

TEST(FormatMeetingTime, TimesWithoutAValueGiveZero) {
  EXPECT_EQ(formatMeetingTime(std::numeric_limits<double>::quiet_NaN()), "00:00");
  EXPECT_EQ(formatMeetingTime(std::numeric_limits<double>::infinity()), "00:00");
  EXPECT_EQ(formatMeetingTime(-std::numeric_limits<double>::infinity()), "00:00");
  // Beyond 64-bit seconds the time is held at the largest one instead of overflowing.
  EXPECT_EQ(formatMeetingTime(1e300), "2562047788015215:30:07");
}

TEST(ParseMeetingTime, ReadsTheFormsPeopleAndModelsWrite) {
  struct Case {
    const char* text;
    std::optional<double> seconds;
  };
  // Each field adds to sixty times the total so far, so "1:75" is 60 + 75 = 135. A sign belongs to
  // the first field alone: "-1:30" is -60 + 30 = -30, not -90.
  const Case cases[] = {
      {"12:34", 754},
      {"[01:02:03]", 3723},
      {"\u09EB:\u09E6\u09ED", 307},       // ৫:০৭
      {"\u09EB\u0983\u09E6\u09ED", 307},  // ৫ঃ০৭
      {"90", 90},
      {"1:2:3:4", ((1 * 60 + 2) * 60 + 3) * 60 + 4},
      {"1:75", 135},
      {"-1:30", -30},
      {"+2:00", 120},
      {"  [ 5:00 ]  ", 300},
      {"::5::30:", 330},  // doubled and outer colons change nothing
      {"", std::nullopt},
      {"[ ] []", std::nullopt},
      {"1: 30", std::nullopt},
      {"ab:12", std::nullopt},
      {"1:3a", std::nullopt},
      {"\t1:30", std::nullopt},  // only brackets and spaces are trimmed
      {"1.5", std::nullopt},
      {"+", std::nullopt},
      {":", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseMeetingTime(c.text), c.seconds);
  }
}

TEST(ParseMeetingTime, OverflowIsNotATimeStamp) {
  // As a double this limit rounds to 2^63, so the comparison cannot tell neighbouring integers
  // apart. The rejected values one step further show where the limit really is.
  EXPECT_EQ(parseMeetingTime("9223372036854775807"), 9223372036854775807.0);
  EXPECT_EQ(parseMeetingTime("-9223372036854775808"), -9223372036854775808.0);
  EXPECT_EQ(parseMeetingTime("9223372036854775808"), std::nullopt);
  // 153722867280912930 minutes and 7 seconds are the largest 64-bit count of seconds.
  EXPECT_EQ(parseMeetingTime("153722867280912930:7"), 9223372036854775807.0);
  // 153722867280912930 * 60 ends in 5800, which leaves room for 7 more seconds but not 8. In the
  // next case the multiplication already overflows, and in the last one the field itself does not
  // fit.
  EXPECT_EQ(parseMeetingTime("153722867280912930:8"), std::nullopt);
  EXPECT_EQ(parseMeetingTime("153722867280912931:0"), std::nullopt);
  EXPECT_EQ(parseMeetingTime("99999999999999999999999:00"), std::nullopt);
}

TEST(ParseMeetingTime, ReadsBackEveryFormattedTime) {
  // The step of 7.3 gives fractional times, and the range passes 3600 and 36000, so forms without
  // hours and with one or two hour digits are all read back. Formatting drops the fraction, hence
  // the floor.
  for (double t = 0; t < 40000; t += 7.3) {
    SCOPED_TRACE(t);
    EXPECT_EQ(parseMeetingTime(formatMeetingTime(t)), std::floor(t));
  }
}

}  // namespace
}  // namespace nelva
