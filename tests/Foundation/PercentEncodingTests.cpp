#include <gtest/gtest.h>

#include <string>

#include "NelvaCore/Foundation/PercentEncoding.hpp"

namespace nelva {
namespace {

TEST(PercentEncoding, KeepsOnlyUnreservedCharacters) {
  struct Case {
    std::string text;
    std::string encoded;
  };
  const Case cases[] = {
      {"AZaz09-._~", "AZaz09-._~"},
      {"Studio Mac", "Studio%20Mac"},
      {"a+b&c=d#e?f/g%h", "a%2Bb%26c%3Dd%23e%3Ff%2Fg%25h"},
      {"ম", "%E0%A6%AE"},
      {std::string("\0\x7F", 2), "%00%7F"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoded);
    EXPECT_EQ(PercentEncoding::encode(c.text), c.encoded);
    EXPECT_EQ(PercentEncoding::decode(c.encoded), c.text);
  }
}

TEST(PercentEncoding, DecodingTakesPlusAsItselfAndRefusesBadEscapes) {
  EXPECT_EQ(PercentEncoding::decode("a+b"), "a+b");
  EXPECT_EQ(PercentEncoding::decode("%e0%A6%aE"), "ম");
  EXPECT_EQ(PercentEncoding::decode("caf\xC3\xA9"), "caf\xC3\xA9") << "other bytes pass through";
  for (const char* bad : {"%", "%4", "a%zz", "%%41", "100%"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(PercentEncoding::decode(bad));
  }
}

}  // namespace
}  // namespace nelva
