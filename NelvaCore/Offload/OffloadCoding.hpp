#pragma once

// The one JSON form of every offload message, in both directions: compact, keys in ascending
// byte order (upper-case letters before lower-case ones), forward slashes written plainly, keys
// equal to the field names, absent optional fields left out. Dates are numbers of seconds since
// 2001-01-01 UTC, UUIDs upper-case 36-character texts, byte strings Base64 text. Reading: a
// missing or null optional key is an absent field, a missing or null required key, a value of
// the wrong type, an integer written with a fraction, an unknown enumeration text or a malformed
// UUID fails the whole message; unknown keys are ignored. A number that is not finite has no form:
// writing it fails, and a number too large to be finite (1e400) does not read.
//
// Faults are JsonEncodingError on writing and JsonDecodingError on reading, naming the key.
// Stateless: both functions may run on any thread at once.
//
//   std::string json = OffloadCoding::encode(hello);   // {"appVersion":"1.0","deviceID":...}
//   auto back = OffloadCoding::decode<OffloadHello>(json);

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "NelvaCore/Foundation/Json.hpp"

namespace nelva::OffloadCoding {

template <class Message>
std::string encode(const Message& message) {
  // to_json of a message throws JsonEncodingError for a value without a JSON form; nothing else
  // can fail here, and the compact writer itself never throws.
  const Json json = message;
  return JsonFields::compact(json);
}

template <class Message>
Message decode(std::string_view text) {
  return JsonFields::decode<Message>(JsonFields::parse(text));
}

template <class Message>
Message decode(std::span<const std::uint8_t> bytes) {
  return decode<Message>(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace nelva::OffloadCoding
