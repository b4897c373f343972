#pragma once

// One piece of a file sent across the offload connection: a chunk file of a phone meeting
// (frame meetingPiece) or the finished meeting record coming back (meetingResult). Binary, so
// that file data is never Base64-inflated: the header's length as 4 bytes big-endian, the header
// as offload JSON ({"file":{...},"id":...,"offset":...,"total":...}, "file" left out for the
// record), then the piece's bytes. A piece carries at most 256 KiB of data.
//
//   for (const OffloadPiece& piece : OffloadPiece::split(fileBytes, meetingID, file)) {
//     send(OffloadFrame{OffloadFrameType::meetingPiece, piece.encoded()});
//   }
//   OffloadPiece received = OffloadPiece::fromPayload(frame.payload);
//
// Plain values, free to copy between threads; every piece owns a copy of its bytes.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "NelvaCore/Offload/OffloadFrame.hpp"
#include "NelvaCore/Offload/OffloadUploads.hpp"

namespace nelva {

// A piece that cannot be read or does not fit its file (badPiece), or a meeting the receiver does
// not know (unknownMeeting). Compares by case; carries no message text.
class OffloadRecordError : public std::exception {
 public:
  enum class Kind { badPiece, unknownMeeting };

  explicit OffloadRecordError(Kind kind) : kind_(kind) {}
  static OffloadRecordError badPiece() { return OffloadRecordError(Kind::badPiece); }
  static OffloadRecordError unknownMeeting() { return OffloadRecordError(Kind::unknownMeeting); }

  Kind kind() const { return kind_; }
  bool operator==(const OffloadRecordError& other) const { return kind_ == other.kind_; }

  // "badPiece" or "unknownMeeting", for logs and test output.
  const char* what() const noexcept override;

 private:
  Kind kind_;
};

struct OffloadPiece {
  struct Header {
    std::string id;                        // UUID of the meeting
    std::optional<OffloadChunkFile> file;  // none for the finished meeting record
    std::int64_t offset = 0;               // where the bytes begin in the whole file
    std::int64_t total = 0;                // the whole file's size, the same in every piece

    bool operator==(const Header&) const = default;
  };

  // The most file data one piece carries (256 KiB).
  static constexpr std::size_t size = 262'144;

  Header header;
  OffloadBytes bytes;  // may be empty

  // The binary form. Throws JsonEncodingError when the header has no JSON form (an id that is not
  // a UUID).
  OffloadBytes encoded() const;

  // Reads the binary form: a payload under 4 bytes or a header length beyond the payload is
  // OffloadRecordError::badPiece, a header that does not read is the JsonDecodingError. Offsets and
  // totals are not checked here; the receiver checks that pieces fit their file.
  static OffloadPiece fromPayload(std::span<const std::uint8_t> payload);

  // Cuts a whole file into pieces of `size` bytes (the last one shorter), in offset order, each
  // with total = the file's size: ceil(N / size) pieces, and one empty piece for an empty file.
  static std::vector<OffloadPiece> split(std::span<const std::uint8_t> file, const std::string& id,
                                         const std::optional<OffloadChunkFile>& chunkFile);

  bool operator==(const OffloadPiece&) const = default;
};

void to_json(Json& json, const OffloadPiece::Header& header);
void from_json(const Json& json, OffloadPiece::Header& header);

}  // namespace nelva

template <>
struct std::hash<nelva::OffloadRecordError> {
  std::size_t operator()(const nelva::OffloadRecordError& error) const noexcept {
    return std::hash<nelva::OffloadRecordError::Kind>{}(error.kind());
  }
};
