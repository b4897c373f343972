#pragma once

// Frames of the LAN offload protocol. Everything a phone and the computer send each other is a
// sequence of frames: one type byte (1 to 18), the payload length as an unsigned 32-bit
// big-endian number and the payload, with nothing between frames. Most payloads are one JSON
// message (OffloadCoding.hpp); audio frames carry 16-bit PCM and the two piece frames a binary
// file piece.
//
//   auto frame = OffloadFrame::withJSON(OffloadFrameType::hello, hello);
//   OffloadBytes wire = frame.encoded();
//
//   OffloadFrameDecoder decoder;                        // one per connection
//   for (OffloadFrame& received : decoder.push(bytes)) {
//     if (received.type == OffloadFrameType::welcome) use(received.decode<OffloadWelcome>());
//   }
//
// Frames, types and errors are plain values. A decoder belongs to one connection and is called
// from its receive path only; nothing here blocks.

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "NelvaCore/Foundation/EnumText.hpp"
#include "NelvaCore/Offload/OffloadCoding.hpp"

namespace nelva {

using OffloadBytes = std::vector<std::uint8_t>;

namespace OffloadProtocol {
// The version a phone's hello must carry and the computer's welcome reports.
inline constexpr std::int64_t version = 1;
// The Bonjour service type of the computer's server.
inline constexpr std::string_view bonjourType = "_nelva._tcp";
// The type byte and the four length bytes in front of every payload.
inline constexpr std::size_t headerSize = 5;
// The largest payload a receiver accepts (1 MiB); a frame of exactly this length is accepted.
inline constexpr std::uint32_t maxPayload = 1'048'576;
// The one sample rate of dictation audio.
inline constexpr std::int64_t sampleRate = 16000;
// The samples one audio frame is meant to carry (0.1 s); senders keep to it, nothing checks it.
inline constexpr std::int64_t frameSamples = 1600;
}  // namespace OffloadProtocol

// The type byte; the comment names the side that sends the frame and its payload.
enum class OffloadFrameType : std::uint8_t {
  hello = 1,      // phone: OffloadHello; the first frame of every connection
  welcome,        // computer: OffloadWelcome
  start,          // phone: OffloadStart
  audio,          // phone: one block of OffloadPCM samples, not JSON
  stop,           // phone: OffloadStop
  cancel,         // phone: OffloadCancel
  partial,        // computer: OffloadPartial
  final,          // computer: OffloadFinal
  error,          // computer: OffloadErrorMessage
  ping,           // phone: empty
  pong,           // computer: empty, the answer to a ping
  record,         // phone: OffloadDictationRecord
  recordAck,      // computer: OffloadRecordAck
  meetingOffer,   // phone: OffloadMeetingOffer
  meetingState,   // computer: OffloadMeetingState
  meetingPiece,   // phone: one OffloadPiece of a chunk file, binary
  meetingCommit,  // phone: OffloadRecordAck holding the meeting to commit
  meetingResult,  // computer: one OffloadPiece of the finished meeting record, binary
};

// The case names, for messages about a frame that came when another was awaited.
template <>
struct EnumTextTable<OffloadFrameType> {
  using Type = OffloadFrameType;
  static constexpr std::string_view name = "offload frame type";
  static constexpr std::array<EnumTextEntry<Type>, 18> entries{{
      {Type::hello, "hello"},
      {Type::welcome, "welcome"},
      {Type::start, "start"},
      {Type::audio, "audio"},
      {Type::stop, "stop"},
      {Type::cancel, "cancel"},
      {Type::partial, "partial"},
      {Type::final, "final"},
      {Type::error, "error"},
      {Type::ping, "ping"},
      {Type::pong, "pong"},
      {Type::record, "record"},
      {Type::recordAck, "recordAck"},
      {Type::meetingOffer, "meetingOffer"},
      {Type::meetingState, "meetingState"},
      {Type::meetingPiece, "meetingPiece"},
      {Type::meetingCommit, "meetingCommit"},
      {Type::meetingResult, "meetingResult"},
  }};
};

// The frame type of a type byte; none for 0 and 19 to 255.
std::optional<OffloadFrameType> offloadFrameType(std::uint8_t rawValue);
constexpr std::uint8_t rawValue(OffloadFrameType type) { return static_cast<std::uint8_t>(type); }

struct OffloadFrame {
  OffloadFrameType type = OffloadFrameType::ping;
  OffloadBytes payload;  // may be empty

  // A frame whose payload is the message's offload JSON; throws JsonEncodingError when the
  // message has no JSON form (a number that is not finite, an id that is not a UUID).
  template <class Message>
  static OffloadFrame withJSON(OffloadFrameType type, const Message& message) {
    const std::string json = OffloadCoding::encode(message);
    return OffloadFrame{type, OffloadBytes(json.begin(), json.end())};
  }

  // Reads the payload as the given message; throws JsonDecodingError. The type byte is not
  // looked at: the caller picks the message type from it.
  template <class Message>
  Message decode() const {
    return OffloadCoding::decode<Message>(std::span<const std::uint8_t>(payload));
  }

  // The wire form: type byte, big-endian length, payload. The payload is not held to maxPayload
  // here (the receiver refuses a larger one); a payload whose length does not fit 32 bits cannot
  // be written at all and throws std::length_error.
  OffloadBytes encoded() const;

  bool operator==(const OffloadFrame&) const = default;
};

// What a decoder refuses: a header naming no frame type, or one announcing more than maxPayload
// bytes. Errors compare by case and payload.
//
// The frames that the same push completed before the bad header are handed over with the error
// (completedFrames), so none of them is lost; the bad header stays at the front of the decoder,
// and every later push throws the same error again with no frames. The stream cannot be
// resynchronised: the connection ends.
class OffloadProtocolError : public std::exception {
 public:
  enum class Kind { unknownFrameType, frameTooLarge };

  static OffloadProtocolError unknownFrameType(std::uint8_t typeByte);
  static OffloadProtocolError frameTooLarge(std::uint64_t announcedLength);

  Kind kind() const { return kind_; }
  // The type byte received (unknownFrameType); 0 for the other case.
  std::uint8_t typeByte() const { return typeByte_; }
  // The payload length announced (frameTooLarge); 0 for the other case.
  std::uint64_t announcedLength() const { return length_; }

  // Complete frames that came before the fault in the push that threw, in arrival order.
  const std::vector<OffloadFrame>& completedFrames() const { return completed_; }

  // Same case and payload; the completed frames are not compared.
  bool operator==(const OffloadProtocolError& other) const {
    return kind_ == other.kind_ && typeByte_ == other.typeByte_ && length_ == other.length_;
  }

  // "unknownFrameType(19)" or "frameTooLarge(1048577)", for logs and test output.
  const char* what() const noexcept override { return diagnostic_.c_str(); }

 private:
  friend class OffloadFrameDecoder;
  OffloadProtocolError(Kind kind, std::uint8_t typeByte, std::uint64_t length);

  Kind kind_;
  std::uint8_t typeByte_ = 0;
  std::uint64_t length_ = 0;
  std::vector<OffloadFrame> completed_;
  std::string diagnostic_;
};

// Turns received bytes into frames. Between pushes it holds at most one incomplete frame: fewer
// than five bytes, or the start of a frame whose header has passed both checks (so never more
// than maxPayload + 4 bytes). Both header checks run as soon as the five header bytes are there,
// the length first: a header announcing an unknown type and too large a length is frameTooLarge.
class OffloadFrameDecoder {
 public:
  OffloadFrameDecoder() = default;

  // Appends the bytes and returns every frame they complete, in arrival order; each payload is a
  // copy of its own. Throws OffloadProtocolError (see there for the frames completed first).
  std::vector<OffloadFrame> push(std::span<const std::uint8_t> bytes);

  // Bytes held for the frame that is not complete yet.
  std::size_t bufferedBytes() const { return buffer_.size(); }

 private:
  OffloadBytes buffer_;
  bool refused_ = false;  // a push threw; the refused header is at the front of buffer_
};

}  // namespace nelva
