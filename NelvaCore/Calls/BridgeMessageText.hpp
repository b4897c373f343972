#pragma once

// What the reading and the writing of the bridge message text (BridgeMessageReading.cpp,
// BridgeMessageWriting.cpp) share: the keys of the text form and the test for the bytes a JSON
// string holds as they are. Not for other callers; decodeBridgeMessage and encodeBridgeMessage
// (BridgeMessage.hpp) are the interface.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "NelvaCore/Foundation/EnumText.hpp"

namespace nelva {

namespace BridgeMessageText {

// The keys of the text form; `unknown` stands for every other key.
enum class Field : std::uint8_t {
  unknown,
  kind,
  platform,
  id,
  name,
  text,
  start,
  end,
  names,
  selfName,
  version
};

}  // namespace BridgeMessageText

template <>
struct EnumTextTable<BridgeMessageText::Field> {
  static constexpr std::string_view name = "bridge message key";
  static constexpr std::array<EnumTextEntry<BridgeMessageText::Field>, 10> entries{{
      {BridgeMessageText::Field::kind, "kind"},
      {BridgeMessageText::Field::platform, "platform"},
      {BridgeMessageText::Field::id, "id"},
      {BridgeMessageText::Field::name, "name"},
      {BridgeMessageText::Field::text, "text"},
      {BridgeMessageText::Field::start, "start"},
      {BridgeMessageText::Field::end, "end"},
      {BridgeMessageText::Field::names, "names"},
      {BridgeMessageText::Field::selfName, "selfName"},
      {BridgeMessageText::Field::version, "version"},
  }};
};

namespace BridgeMessageText {

// The length of the well-formed UTF-8 sequence at `p` (a lead byte of 0x80 or more) before
// `end`, or 0 when the bytes there are not one (Unicode's table of well-formed byte sequences).
inline std::size_t wellFormedLength(const char* p, const char* end) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  const auto left = static_cast<std::size_t>(end - p);
  auto inRange = [&](std::size_t i, unsigned char low, unsigned char high) {
    return i < left && b[i] >= low && b[i] <= high;
  };
  const unsigned char lead = b[0];
  if (lead >= 0xC2 && lead <= 0xDF) return inRange(1, 0x80, 0xBF) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
    return inRange(1, low, high) && inRange(2, 0x80, 0xBF) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
    return inRange(1, low, high) && inRange(2, 0x80, 0xBF) && inRange(3, 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

// The end of the run from `p` on that a JSON string holds as it is: well-formed UTF-8 with no
// quote, backslash or control character.
inline const char* plainRunEnd(const char* p, const char* end) {
  while (p != end) {
    const auto c = static_cast<unsigned char>(*p);
    if (c >= 0x80) {
      const std::size_t length = wellFormedLength(p, end);
      if (length == 0) break;
      p += length;
    } else if (c < 0x20 || c == '"' || c == '\\') {
      break;
    } else {
      ++p;
    }
  }
  return p;
}

}  // namespace BridgeMessageText

}  // namespace nelva
