/*
 * Converts offload frames to and from their wire bytes. Sending goes through encoded(), which puts
 * the type byte and the big-endian length before the payload; receiving goes through the decoder's
 * push, which gathers bytes in one buffer however they were split and cuts finished frames off its
 * front. A bad header becomes an OffloadProtocolError, after which that decoder reads nothing
 * more, so a new connection needs a new decoder.
 */
#include "NelvaCore/Offload/OffloadFrame.hpp"

#include <limits>
#include <stdexcept>
#include <utility>

namespace nelva {

namespace {

// The upper bound in offloadFrameType; it is right only while meetingResult is the last case and
// the values have no gaps.
constexpr std::uint8_t lastFrameType = rawValue(OffloadFrameType::meetingResult);

std::uint32_t readBigEndian32(const std::uint8_t* bytes) {
  // Each byte is widened before it is shifted, so the top one cannot run into a sign bit: 00 00 0C
  // 80 gives 12 * 256 + 128 = 3200.
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
         (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

}  // namespace

std::optional<OffloadFrameType> offloadFrameType(std::uint8_t raw) {
  if (raw < 1 || raw > lastFrameType) return std::nullopt;
  return static_cast<OffloadFrameType>(raw);
}

OffloadBytes OffloadFrame::encoded() const {
  if (payload.size() > std::numeric_limits<std::uint32_t>::max()) {
    throw std::length_error("an offload frame payload cannot exceed 4294967295 bytes");
  }
  const auto length = static_cast<std::uint32_t>(payload.size());
  OffloadBytes wire;
  wire.reserve(OffloadProtocol::headerSize + payload.size());
  wire.push_back(rawValue(type));
  wire.push_back(static_cast<std::uint8_t>(length >> 24));
  wire.push_back(static_cast<std::uint8_t>(length >> 16));
  wire.push_back(static_cast<std::uint8_t>(length >> 8));
  wire.push_back(static_cast<std::uint8_t>(length));
  wire.insert(wire.end(), payload.begin(), payload.end());
  return wire;
}

OffloadProtocolError::OffloadProtocolError(Kind kind, std::uint8_t typeByte, std::uint64_t length)
    : kind_(kind), typeByte_(typeByte), length_(length) {
  diagnostic_ = kind == Kind::unknownFrameType
                    ? "unknownFrameType(" + std::to_string(typeByte) + ")"
                    : "frameTooLarge(" + std::to_string(length) + ")";
}

OffloadProtocolError OffloadProtocolError::unknownFrameType(std::uint8_t typeByte) {
  return OffloadProtocolError(Kind::unknownFrameType, typeByte, 0);
}

OffloadProtocolError OffloadProtocolError::frameTooLarge(std::uint64_t announcedLength) {
  return OffloadProtocolError(Kind::frameTooLarge, 0, announcedLength);
}

std::vector<OffloadFrame> OffloadFrameDecoder::push(std::span<const std::uint8_t> bytes) {
  std::vector<OffloadFrame> frames;
  std::size_t taken = 0;  // bytes at the front of the buffer that belong to returned frames

  // Drops the taken bytes and throws with the frames completed so far, which stay the caller's.
  auto refuse = [&](OffloadProtocolError error) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(taken));
    error.completed_ = std::move(frames);
    refused_ = true;
    throw error;
  };

  // After a refusal the bad header is still at the front and the loop below refuses it again;
  // bytes for a stream that can never be read on are not kept.
  if (!refused_) buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());

  // Finished frames are only counted in taken and erased together at the end. The buffer does not
  // change while a frame is read, so header stays valid until its payload is copied.
  while (buffer_.size() - taken >= OffloadProtocol::headerSize) {
    const std::uint8_t* header = buffer_.data() + taken;
    const std::uint32_t length = readBigEndian32(header + 1);
    if (length > OffloadProtocol::maxPayload) refuse(OffloadProtocolError::frameTooLarge(length));
    const auto type = offloadFrameType(header[0]);
    // refuse throws, so type holds a value below this check.
    if (!type) refuse(OffloadProtocolError::unknownFrameType(header[0]));
    // The header is good but the payload is not all here: a length of 3200 needs 3205 bytes, and
    // the frame waits for a later push.
    if (buffer_.size() - taken < OffloadProtocol::headerSize + length) break;
    const auto* begin = header + OffloadProtocol::headerSize;
    frames.push_back(OffloadFrame{*type, OffloadBytes(begin, begin + length)});
    taken += OffloadProtocol::headerSize + length;
  }
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(taken));
  return frames;
}

}  // namespace nelva
