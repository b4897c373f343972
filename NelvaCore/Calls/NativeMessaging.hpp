#pragma once

// The native-messaging frame, the same in both directions: a 4-byte little-endian payload
// length, then the payload (UTF-8 JSON). Stateless; safe from any thread.
//
//   buffer.insert(buffer.end(), bytes, bytes + n);
//   for (auto& payload : NativeMessaging::unframe(buffer)) { ... }
//   auto reply = NativeMessaging::frame(json);

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nelva::NativeMessaging {

using Bytes = std::vector<std::uint8_t>;

// The largest payload accepted from the browser; a frame of exactly this length is accepted.
inline constexpr std::uint32_t maxIncoming = 67'108'864;

Bytes frame(std::string_view payload);
Bytes frame(const Bytes& payload);

// Removes every complete frame from the front of the buffer and returns the payloads in order.
// An incomplete frame stays. A declared length above maxIncoming empties the whole buffer.
// Linear in the bytes taken: the buffer is shifted once per call.
std::vector<Bytes> unframe(Bytes& buffer);

// The same, handing each payload in order to `take` as a view into the buffer (valid during that
// call only) instead of a copy. `take` returns false to stop: the frames after that one stay.
void unframe(Bytes& buffer, const std::function<bool(std::span<const std::uint8_t>)>& take);

}  // namespace nelva::NativeMessaging
