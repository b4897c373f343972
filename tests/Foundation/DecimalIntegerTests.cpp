#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "NelvaCore/Foundation/DecimalInteger.hpp"

namespace nelva {
namespace {

TEST(DecimalInteger, ReadsASignAndDigitsWithinSixtyFourBits) {
  constexpr auto most = std::numeric_limits<std::int64_t>::max();
  constexpr auto least = std::numeric_limits<std::int64_t>::min();
  struct Case {
    std::string text;
    std::optional<std::int64_t> value;
  };
  const Case cases[] = {
      {"7", 7},
      {"+12", 12},
      {"-3", -3},
      {"-0", 0},
      {"007", 7},
      {"9223372036854775807", most},
      {"+9223372036854775807", most},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775808", least},
      {"-9223372036854775809", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"--1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1.0", std::nullopt},
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
      {"\xd9\xa3", std::nullopt},  // ARABIC-INDIC DIGIT THREE
      {std::string("1\0", 2), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(decimalInteger(c.text), c.value);
  }
}

}  // namespace
}  // namespace nelva
