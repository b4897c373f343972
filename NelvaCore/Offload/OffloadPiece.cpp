/*
 * Packs file pieces into a binary payload and reads them back. split cuts a file into pieces that
 * each know their offset and the total, encoded puts a length-prefixed JSON header before the
 * data, and fromPayload uses that length to find where the data begins. Nothing here joins pieces
 * back into a file.
 */
#include "NelvaCore/Offload/OffloadPiece.hpp"

#include <algorithm>
#include <utility>

namespace nelva {

// Both results are string literals, so the pointer outlives the error object and nothing can
// throw.
const char* OffloadRecordError::what() const noexcept {
  return kind_ == Kind::badPiece ? "badPiece" : "unknownMeeting";
}

OffloadBytes OffloadPiece::encoded() const {
  const std::string json = OffloadCoding::encode(header);
  // A header is a few hundred bytes at most; its length always fits the 32-bit field.
  const auto length = static_cast<std::uint32_t>(json.size());
  OffloadBytes out;
  out.reserve(4 + json.size() + bytes.size());
  // A header of 300 bytes, 0x12C, gets the length field 00 00 01 2C.
  out.push_back(static_cast<std::uint8_t>(length >> 24));
  out.push_back(static_cast<std::uint8_t>(length >> 16));
  out.push_back(static_cast<std::uint8_t>(length >> 8));
  out.push_back(static_cast<std::uint8_t>(length));
  out.insert(out.end(), json.begin(), json.end());
  out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

OffloadPiece OffloadPiece::fromPayload(std::span<const std::uint8_t> payload) {
  // Must come before the subtraction below, which would wrap around for a payload under 4 bytes.
  if (payload.size() < 4) throw OffloadRecordError::badPiece();
  const std::uint64_t length = (std::uint64_t{payload[0]} << 24) |
                               (std::uint64_t{payload[1]} << 16) |
                               (std::uint64_t{payload[2]} << 8) | std::uint64_t{payload[3]};
  // With 10 bytes of payload a length of 6 leaves no data and passes, while 7 is refused;
  // first(length) relies on this.
  if (length > payload.size() - 4) throw OffloadRecordError::badPiece();
  const auto rest = payload.subspan(4);
  OffloadPiece piece;
  piece.header = OffloadCoding::decode<Header>(rest.first(length));
  piece.bytes.assign(rest.begin() + static_cast<std::ptrdiff_t>(length), rest.end());
  return piece;
}

std::vector<OffloadPiece> OffloadPiece::split(std::span<const std::uint8_t> file,
                                              const std::string& id,
                                              const std::optional<OffloadChunkFile>& chunkFile) {
  const std::size_t total = file.size();
  // An empty file still travels as one piece, so the receiver learns its size of 0.
  const std::size_t end = std::max<std::size_t>(total, 1);
  std::vector<OffloadPiece> pieces;
  // Rounds up: 600000 bytes give 3 pieces at offsets 0, 262144 and 524288, the last with 75712
  // bytes.
  pieces.reserve((end + size - 1) / size);
  for (std::size_t offset = 0; offset < end; offset += size) {
    // For an empty file stop is 0 as well, so the one piece covers no bytes.
    const std::size_t stop = std::min(offset + size, total);
    pieces.push_back(OffloadPiece{
        .header = {.id = id,
                   .file = chunkFile,
                   .offset = static_cast<std::int64_t>(offset),
                   .total = static_cast<std::int64_t>(total)},
        .bytes = OffloadBytes(file.begin() + static_cast<std::ptrdiff_t>(std::min(offset, total)),
                              file.begin() + static_cast<std::ptrdiff_t>(stop)),
    });
  }
  return pieces;
}

void to_json(Json& json, const OffloadPiece::Header& header) {
  Json out = Json::object();
  JsonFields::set<JsonForms::UUIDText>(out, "id", header.id);
  JsonFields::setOptional(out, "file", header.file);
  JsonFields::set<std::int64_t>(out, "offset", header.offset);
  JsonFields::set<std::int64_t>(out, "total", header.total);
  json = std::move(out);
}

// header is replaced only after all four fields have been read.
void from_json(const Json& json, OffloadPiece::Header& header) {
  header = OffloadPiece::Header{
      .id = JsonFields::required<JsonForms::UUIDText>(json, "id"),
      .file = JsonFields::optional<OffloadChunkFile>(json, "file"),
      .offset = JsonFields::required<std::int64_t>(json, "offset"),
      .total = JsonFields::required<std::int64_t>(json, "total"),
  };
}

}  // namespace nelva
