/*
 * Turns integers, doubles and a STREAMINFO record into big-endian bytes and back. The put
 * functions append to the vector they are given; the get functions read from a bare pointer and
 * leave it to the caller that enough bytes stand there. encodeStreamInfo and decodeStreamInfo
 * mirror each other field by field, so a change to one needs the same change in the other.
 * flacCookie wraps the encoded block in its box. Nothing here keeps state between calls.
 */
#include "NelvaCore/Meetings/Records/CafFlacLayout.hpp"

#include <bit>
#include <cstring>

namespace nelva::CafFlacLayout {

void put16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(std::uint8_t(value >> 8));
  out.push_back(std::uint8_t(value));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::uint8_t(value >> shift));
}

void put64(std::vector<std::uint8_t>& out, std::uint64_t value) {
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(std::uint8_t(value >> shift));
}

void putDouble(std::vector<std::uint8_t>& out, double value) {
  put64(out, std::bit_cast<std::uint64_t>(value));
}

void putVariable(std::vector<std::uint8_t>& out, std::uint64_t value) {
  // Ten groups of seven bits hold the full 64 bits.
  std::uint8_t groups[10];
  int count = 0;
  // Groups are gathered lowest first and written in reverse: 300 gives the groups 0x2C and 0x02
  // and goes out as 0x82 0x2C. The body runs at least once, so 0 still takes one byte.
  do {
    groups[count++] = std::uint8_t(value & 0x7F);
    value >>= 7;
  } while (value != 0);
  while (count > 1) out.push_back(groups[--count] | 0x80);
  out.push_back(groups[0]);
}

std::uint16_t get16(const std::uint8_t* bytes) {
  return std::uint16_t(std::uint16_t(bytes[0]) << 8 | bytes[1]);
}

std::uint32_t get32(const std::uint8_t* bytes) {
  return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 |
         std::uint32_t(bytes[2]) << 8 | bytes[3];
}

std::uint64_t get64(const std::uint8_t* bytes) {
  return std::uint64_t(get32(bytes)) << 32 | get32(bytes + 4);
}

double getDouble(const std::uint8_t* bytes) { return std::bit_cast<double>(get64(bytes)); }

std::array<std::uint8_t, streamInfoSize> encodeStreamInfo(const StreamInfo& info) {
  std::vector<std::uint8_t> out;
  out.reserve(streamInfoSize);
  put16(out, std::uint16_t(info.minBlockSize));
  put16(out, std::uint16_t(info.maxBlockSize));
  for (int shift = 16; shift >= 0; shift -= 8)
    out.push_back(std::uint8_t(info.minFrameSize >> shift));
  for (int shift = 16; shift >= 0; shift -= 8)
    out.push_back(std::uint8_t(info.maxFrameSize >> shift));
  // 20 bits of rate, 3 of channels less one, 5 of sample width less one, 36 of total samples.
  const std::uint64_t packed = std::uint64_t(info.sampleRate & 0xFFFFF) << 44 |
                               std::uint64_t((info.channels - 1) & 0x7) << 41 |
                               std::uint64_t((info.bitsPerSample - 1) & 0x1F) << 36 |
                               (info.totalSamples & 0xFFFFFFFFFull);
  // For 16000 Hz, one channel, 16 bits and a total of 0 these bytes are 03 E8 00 F0 00 00 00 00.
  put64(out, packed);
  out.insert(out.end(), info.md5.begin(), info.md5.end());
  std::array<std::uint8_t, streamInfoSize> bytes{};
  std::memcpy(bytes.data(), out.data(), streamInfoSize);
  return bytes;
}

std::optional<StreamInfo> decodeStreamInfo(std::span<const std::uint8_t, streamInfoSize> bytes) {
  StreamInfo info;
  info.minBlockSize = get16(bytes.data());
  info.maxBlockSize = get16(bytes.data() + 2);
  info.minFrameSize = std::uint32_t(bytes[4]) << 16 | std::uint32_t(bytes[5]) << 8 | bytes[6];
  info.maxFrameSize = std::uint32_t(bytes[7]) << 16 | std::uint32_t(bytes[8]) << 8 | bytes[9];
  const std::uint64_t packed = get64(bytes.data() + 10);
  // The rate fills the top 20 bits, so the shift alone isolates it and no mask is needed.
  info.sampleRate = std::uint32_t(packed >> 44);
  // Stored less one, so the three bits give 1 to 8 channels and 0 cannot occur.
  info.channels = std::uint32_t(packed >> 41 & 0x7) + 1;
  info.bitsPerSample = std::uint32_t(packed >> 36 & 0x1F) + 1;
  info.totalSamples = packed & 0xFFFFFFFFFull;
  std::memcpy(info.md5.data(), bytes.data() + 18, info.md5.size());
  if (info.sampleRate == 0 || info.bitsPerSample < 4) return std::nullopt;
  // The smallest block size is only compared with the largest one, which must itself be at least
  // 16.
  if (info.maxBlockSize < 16 || info.minBlockSize > info.maxBlockSize) return std::nullopt;
  return info;
}

std::vector<std::uint8_t> flacCookie(const StreamInfo& info) {
  std::vector<std::uint8_t> out;
  out.reserve(flacBoxSize);
  put32(out, std::uint32_t(flacBoxSize));
  put32(out, flacBox);
  put32(out, 0);  // version 0, no flags
  // The last-block bit with block type 0 (STREAMINFO), then its 24-bit length.
  put32(out, 0x80000000u | std::uint32_t(streamInfoSize));
  const auto body = encodeStreamInfo(info);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

}  // namespace nelva::CafFlacLayout
