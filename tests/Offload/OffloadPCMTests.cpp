#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "NelvaCore/Offload/OffloadPCM.hpp"

namespace nelva {
namespace {

using Bytes = OffloadBytes;

TEST(OffloadPCM, GoldenBytesOfClampedAndTruncatedSamples) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> samples = {0.5f, -0.5f, 1.0f, -1.0f, 2.0f,     -3.0f,  nan,
                                      inf,  -inf,  0.0f, -0.0f, 0.99999f, 0.0001f};
  // 0.5 * 32767 = 16383.5 truncates to 16383 (0x3FFF), -16383.5 to -16383 (0xC001); everything
  // at or above 1 and not-a-number is 32767 (0x7FFF), everything at or below -1 is -32767
  // (0x8001), never -32768. 0.99999 * 32767 = 32766.67 truncates to 32766 (0x7FFE), and
  // 0.0001 * 32767 = 3.28 to 3.
  const Bytes expected = {0xFF, 0x3F, 0x01, 0xC0, 0xFF, 0x7F, 0x01, 0x80, 0xFF,
                          0x7F, 0x01, 0x80, 0xFF, 0x7F, 0xFF, 0x7F, 0x01, 0x80,
                          0x00, 0x00, 0x00, 0x00, 0xFE, 0x7F, 0x03, 0x00};
  EXPECT_EQ(OffloadPCM::encode(samples), expected);
}

TEST(OffloadPCM, DecodingDividesBy32767AndDropsAnOddByte) {
  EXPECT_EQ(OffloadPCM::decode(Bytes{0xFF, 0x7F, 0x01}), std::vector<float>{1.0f});
  EXPECT_EQ(OffloadPCM::decode(Bytes{0x01, 0x80}), std::vector<float>{-1.0f});
  const auto lowest = OffloadPCM::decode(Bytes{0x00, 0x80});
  ASSERT_EQ(lowest.size(), 1u);
  EXPECT_FLOAT_EQ(lowest[0], -32768.0f / 32767.0f);
  EXPECT_LT(lowest[0], -1.0f);
  EXPECT_TRUE(OffloadPCM::decode(Bytes{0x12}).empty());
  EXPECT_TRUE(OffloadPCM::decode(Bytes{}).empty());
  EXPECT_EQ(OffloadPCM::decode(Bytes{0xFF, 0x3F, 0x00, 0x00, 0x01, 0xC0}),
            (std::vector<float>{16383.0f / 32767, 0.0f, -16383.0f / 32767}));
}

TEST(OffloadPCM, RoundTripMovesTowardZeroByLessThanOneStep) {
  std::vector<float> samples;
  for (int i = -1000; i <= 1000; ++i) samples.push_back(static_cast<float>(i) / 1000.0f);
  const auto back = OffloadPCM::decode(OffloadPCM::encode(samples));
  ASSERT_EQ(back.size(), samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    SCOPED_TRACE(samples[i]);
    EXPECT_LE(std::fabs(back[i]), std::fabs(samples[i]) + 1e-7f);
    EXPECT_LT(std::fabs(samples[i] - back[i]), 1.0f / 32767);
  }
}

TEST(OffloadPCM, OneAudioBlockIsA3205ByteFrame) {
  const std::vector<float> block(OffloadProtocol::frameSamples, 0.25f);
  const Bytes payload = OffloadPCM::encode(block);
  EXPECT_EQ(payload.size(), 3200u);
  EXPECT_EQ((OffloadFrame{OffloadFrameType::audio, payload}.encoded().size()), 3205u);
  EXPECT_TRUE(OffloadPCM::encode({}).empty());
}

}  // namespace
}  // namespace nelva
