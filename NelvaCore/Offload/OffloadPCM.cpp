/*
 * Converts audio samples between floats and two-byte integers: encode sizes its buffer up front
 * and fills it through a pointer, decode rebuilds each pair by index, and both use one scale.
 */
#include "NelvaCore/Offload/OffloadPCM.hpp"

#include <algorithm>

namespace nelva::OffloadPCM {

namespace {
constexpr float scale = 32767.0f;
}  // namespace

OffloadBytes encode(std::span<const float> samples) {
  OffloadBytes bytes(samples.size() * 2);
  std::uint8_t* out = bytes.data();
  for (float x : samples) {
    // Not-a-number never compares below 1, so it takes the top value with everything >= 1.
    const float scaled = x < 1.0f ? std::max(x, -1.0f) * scale : scale;
    // The unsigned step gives the shift a plain bit pattern: 0.5 scales to 16383.5, becomes 0x3FFF
    // and is written FF 3F.
    const auto value = static_cast<std::uint16_t>(static_cast<std::int16_t>(scaled));
    *out++ = static_cast<std::uint8_t>(value & 0xFF);
    *out++ = static_cast<std::uint8_t>(value >> 8);
  }
  return bytes;
}

std::vector<float> decode(std::span<const std::uint8_t> bytes) {
  std::vector<float> samples(bytes.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto raw = static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    samples[i] = static_cast<float>(static_cast<std::int16_t>(raw)) / scale;
  }
  return samples;
}

}  // namespace nelva::OffloadPCM
