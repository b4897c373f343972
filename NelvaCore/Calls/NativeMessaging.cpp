#include "NelvaCore/Calls/NativeMessaging.hpp"

namespace nelva::NativeMessaging {

namespace {

Bytes frameBytes(const std::uint8_t* data, std::size_t size) {
  const auto length = static_cast<std::uint32_t>(size);
  Bytes out;
  out.reserve(4 + size);
  for (int shift = 0; shift < 32; shift += 8)
    out.push_back(static_cast<std::uint8_t>(length >> shift));
  out.insert(out.end(), data, data + size);
  return out;
}

std::uint32_t readLength(const std::uint8_t* at) {
  return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
         static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

}  // namespace

Bytes frame(std::string_view payload) {
  return frameBytes(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size());
}

Bytes frame(const Bytes& payload) { return frameBytes(payload.data(), payload.size()); }

std::vector<Bytes> unframe(Bytes& buffer) {
  std::vector<Bytes> payloads;
  unframe(buffer, [&](std::span<const std::uint8_t> payload) {
    payloads.emplace_back(payload.begin(), payload.end());
    return true;
  });
  return payloads;
}

void unframe(Bytes& buffer, const std::function<bool(std::span<const std::uint8_t>)>& take) {
  std::size_t at = 0;
  while (buffer.size() - at >= 4) {
    // The declared length is checked against the limit before 4 + L is formed, so a length
    // near 2^32 can never wrap the size arithmetic.
    const std::uint32_t length = readLength(buffer.data() + at);
    if (length > maxIncoming) {
      buffer.clear();
      return;
    }
    const std::size_t total = 4 + static_cast<std::size_t>(length);
    if (buffer.size() - at < total) {
      // Room for the rest of this frame now, so that a large frame arriving in small reads
      // does not reallocate its way up.
      if (at == 0) buffer.reserve(total);
      break;
    }
    const std::span<const std::uint8_t> payload(buffer.data() + at + 4, length);
    at += total;
    if (!take(payload)) break;
  }
  if (at > 0) {
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(at));
  }
}

}  // namespace nelva::NativeMessaging
