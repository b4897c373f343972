#pragma once

// The byte layout of FLAC in CAF shared by the writer and the reader: big-endian fields, the
// chunk and box names, the STREAMINFO block and the packet table's variable-length integers.
// Internal to the CAF code.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace nelva::CafFlacLayout {

constexpr std::uint32_t fourCC(const char (&name)[5]) {
  return std::uint32_t(std::uint8_t(name[0])) << 24 | std::uint32_t(std::uint8_t(name[1])) << 16 |
         std::uint32_t(std::uint8_t(name[2])) << 8 | std::uint32_t(std::uint8_t(name[3]));
}

inline constexpr std::uint32_t fileType = fourCC("caff");
inline constexpr std::uint16_t fileVersion = 1;
inline constexpr std::uint32_t descChunk = fourCC("desc");
inline constexpr std::uint32_t cookieChunk = fourCC("kuki");
inline constexpr std::uint32_t packetTableChunk = fourCC("pakt");
inline constexpr std::uint32_t dataChunk = fourCC("data");
inline constexpr std::uint32_t flacFormat = fourCC("flac");
inline constexpr std::uint32_t flacBox = fourCC("dfLa");

inline constexpr std::size_t fileHeaderSize = 8;
inline constexpr std::size_t chunkHeaderSize = 12;
inline constexpr std::size_t descSize = 32;
inline constexpr std::size_t packetTableHeaderSize = 24;
inline constexpr std::size_t streamInfoSize = 34;
// The dfLa box: size, name, version and flags, one metadata block header, STREAMINFO.
inline constexpr std::size_t flacBoxSize = 4 + 4 + 4 + 4 + streamInfoSize;
// The desc flags of FLAC name the width of the source samples: 1 for 16-bit.
inline constexpr std::uint32_t sixteenBitSource = 1;

// Big-endian writing onto a byte list.
void put16(std::vector<std::uint8_t>& out, std::uint16_t value);
void put32(std::vector<std::uint8_t>& out, std::uint32_t value);
void put64(std::vector<std::uint8_t>& out, std::uint64_t value);
void putDouble(std::vector<std::uint8_t>& out, double value);
// A packet table integer: seven bits a byte, most significant first, the top bit set on every
// byte but the last.
void putVariable(std::vector<std::uint8_t>& out, std::uint64_t value);

std::uint16_t get16(const std::uint8_t* bytes);
std::uint32_t get32(const std::uint8_t* bytes);
std::uint64_t get64(const std::uint8_t* bytes);
double getDouble(const std::uint8_t* bytes);

struct StreamInfo {
  std::uint32_t minBlockSize = 0;
  std::uint32_t maxBlockSize = 0;
  std::uint32_t minFrameSize = 0;
  std::uint32_t maxFrameSize = 0;
  std::uint32_t sampleRate = 0;
  std::uint32_t channels = 0;
  std::uint32_t bitsPerSample = 0;
  std::uint64_t totalSamples = 0;
  std::array<std::uint8_t, 16> md5{};
};

std::array<std::uint8_t, streamInfoSize> encodeStreamInfo(const StreamInfo& info);
// None when a field is outside what FLAC allows (rate 0, width below 4, ...).
std::optional<StreamInfo> decodeStreamInfo(std::span<const std::uint8_t, streamInfoSize> bytes);

// The kuki body for a STREAMINFO: the dfLa box with the STREAMINFO as its one, last block.
std::vector<std::uint8_t> flacCookie(const StreamInfo& info);

}  // namespace nelva::CafFlacLayout
