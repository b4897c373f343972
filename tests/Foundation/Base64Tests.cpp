/*
 * Holds Base64 to the standard alphabet with full padding, through known pairs in both directions,
 * round trips and a list of texts that decoding must refuse.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NelvaCore/Foundation/Base64.hpp"

namespace nelva {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Base64, RFC4648TestVectors) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {{"", ""},
                        {"f", "Zg=="},
                        {"fo", "Zm8="},
                        {"foo", "Zm9v"},
                        {"foob", "Zm9vYg=="},
                        {"fooba", "Zm9vYmE="},
                        {"foobar", "Zm9vYmFy"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(Base64::encode(c.bytes), c.text);
    EXPECT_EQ(Base64::decode(c.text), Bytes(c.bytes.begin(), c.bytes.end()));
  }
  // In groups of six bits these bytes are 62, 63, 62, 63, which reaches the two symbols that the
  // URL-safe alphabet replaces.
  EXPECT_EQ(Base64::encode(Bytes{0xFB, 0xFF, 0xBF}), "+/+/");
  EXPECT_EQ(Base64::decode("+/+/"), (Bytes{0xFB, 0xFF, 0xBF}));
}

TEST(Base64, EveryByteValueRoundTrips) {
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  // The lengths 0, 37, 74 and so on leave 0, 1 and 2 bytes over a multiple of three in turn, so
  // every form of padding occurs.
  for (std::size_t n = 0; n <= all.size(); n += 37) {
    const Bytes part(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_EQ(Base64::decode(Base64::encode(part)), part);
  }
}

TEST(Base64, DecodingIsStrict) {
  // Covers missing, surplus and misplaced padding, text after padding, whitespace and the URL-safe
  // symbols.
  for (const char* bad : {"Zg", "Zg=", "Zm9", "Z===", "=Zg=", "Zg==Zg==", "Zm 9v", "Zm9v\n", "Zm-v",
                          "Zm_v", "Zm9v=", "Zg=a"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(Base64::decode(bad));
  }
}

}  // namespace
}  // namespace nelva
