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

TEST(PercentEncoding, AQueryComponentKeepsWhatAQueryMayHoldButNotWhatSplitsIt) {
  struct Case {
    std::string text;
    std::string encoded;
  };
  const Case cases[] = {
      {"from:(a@b.com) -in:chats", "from:(a@b.com)%20-in:chats"},
      {"$select=id,subject;x!*'", "$select%3Did,subject;x!*'"},
      {"https://h/p?q", "https://h/p?q"},
      {"a+b&c=d#e%f", "a%2Bb%26c%3Dd%23e%25f"},
      {"[x] {y} \"z\"", "%5Bx%5D%20%7By%7D%20%22z%22"},
      {"\u09AE", "%E0%A6%AE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(PercentEncoding::encodeQueryComponent(c.text), c.encoded);
    EXPECT_EQ(PercentEncoding::decode(c.encoded), c.text);
  }
}

}  // namespace
}  // namespace nelva
