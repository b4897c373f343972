/*
 * Checks that integers become text with the grouping, separators and digits of a named locale, and
 * that the current locale's name works for formatting too.
 */
#include <gtest/gtest.h>

#include <limits>

#include "NelvaCore/Text/LocaleNumbers.hpp"

namespace nelva {
namespace {

TEST(LocaleNumbers, GroupsTheWayTheLocaleDoes) {
  struct Case {
    std::int64_t value;
    const char* locale;
    const char* text;
  };
  const Case cases[] = {
      {5000, "en_US", "5,000"},
      {999, "en_US", "999"},
      {100000, "en_US", "100,000"},
      {100000, "en_IN", "1,00,000"},
      {5000, "de_DE", "5.000"},
      {-25000, "en_GB", "-25,000"},
      {5000, "bn_BD", "\u09EB,\u09E6\u09E6\u09E6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + " " + std::to_string(c.value));
    EXPECT_EQ(LocaleNumbers::grouped(c.value, c.locale), c.text);
  }
  // The lowest 64-bit value has no positive counterpart in its type, so formatting that negated
  // the number first would overflow here.
  EXPECT_EQ(LocaleNumbers::grouped(std::numeric_limits<std::int64_t>::min(), "en_US"),
            "-9,223,372,036,854,775,808");
}

TEST(LocaleNumbers, TheCurrentLocaleIsOneICUKnows) {
  EXPECT_FALSE(LocaleNumbers::currentLocale().empty());
  EXPECT_FALSE(LocaleNumbers::grouped(1000, LocaleNumbers::currentLocale()).empty());
}

}  // namespace
}  // namespace nelva
