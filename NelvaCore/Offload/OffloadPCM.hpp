#pragma once

// The audio frame payload: dictation samples (32-bit floats, nominal range -1 to 1, 16 kHz mono)
// as signed 16-bit integers, low byte first, two bytes per sample, no header. Encoding scales by
// 32767 and truncates toward zero, so the output lies in -32767..32767: -1 and anything below
// become -32767, 1 and anything above (and not-a-number) 32767; no sample is an error. Decoding
// divides by the same 32767 (so -32768, never written, reads as about -1.0000305) and ignores a
// trailing odd byte. Pure functions, safe from any thread.
//
//   OffloadBytes payload = OffloadPCM::encode(samples);    // 2 bytes per sample
//   auto frame = OffloadFrame{OffloadFrameType::audio, payload};
//   std::vector<float> back = OffloadPCM::decode(frame.payload);

#include <cstdint>
#include <span>
#include <vector>

#include "NelvaCore/Offload/OffloadFrame.hpp"

namespace nelva::OffloadPCM {

OffloadBytes encode(std::span<const float> samples);
std::vector<float> decode(std::span<const std::uint8_t> bytes);

}  // namespace nelva::OffloadPCM
