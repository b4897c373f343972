/*
 * Checks Date, which counts seconds from the start of 2001 in UTC, against Unix time and ISO 8601
 * text. Formatting, strict parsing and the round trip between them are covered.
 */
#include <gtest/gtest.h>

#include "NelvaCore/Foundation/Date.hpp"

namespace nelva {
namespace {

TEST(Date, ReferenceDateIsTheStartOf2001) {
  EXPECT_EQ(Date{}.iso8601(), "2001-01-01T00:00:00Z");
  EXPECT_EQ(Date::fromUnixSeconds(0).iso8601(), "1970-01-01T00:00:00Z");
  EXPECT_EQ(Date{-1}.iso8601(), "2000-12-31T23:59:59Z");
  // Fractions are dropped, not rounded, when a date is written out.
  EXPECT_EQ(Date{0.999}.iso8601(), "2001-01-01T00:00:00Z");
}

TEST(Date, ParsesISO8601Forms) {
  // An empty unix marks text that must be refused. Offsets are taken off the local time:
  // 04:13:20+06:00 is 22:13:20Z on the day before.
  struct Case {
    const char* text;
    std::optional<double> unix;
  } cases[] = {
      {"2023-11-14T22:13:20Z", 1'700'000'000.0},
      {"2023-11-14T22:13:20.5Z", 1'700'000'000.5},
      {"2023-11-15T04:13:20+06:00", 1'700'000'000.0},
      {"2023-11-14T20:13:20-02:00", 1'700'000'000.0},
      {"2024-02-29T00:00:00Z", 1'709'164'800.0},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2023-11-14 22:13:20Z", std::nullopt},
      {"2023-11-14T22:13:20", std::nullopt},
      {"2023-11-14T22:13:20Zjunk", std::nullopt},
      {"2023-13-01T00:00:00Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto date = Date::fromISO8601(c.text);
    // Fatal on a mismatch, so the value read below is there whenever a date was parsed.
    ASSERT_EQ(date.has_value(), c.unix.has_value());
    if (date) {
      EXPECT_DOUBLE_EQ(date->unixSeconds(), *c.unix);
    }
  }
}

TEST(Date, RoundTripsWholeSeconds) {
  // Whole seconds only, as the text carries no fraction. The values include the reference date
  // itself, 978307200, and one before 1970.
  for (double unix : {0.0, 978307200.0, 1'700'000'000.0, 4'102'444'800.0, -86400.0 * 365}) {
    const Date date = Date::fromUnixSeconds(unix);
    EXPECT_EQ(Date::fromISO8601(date.iso8601()), date) << date.iso8601();
  }
}

}  // namespace
}  // namespace nelva
