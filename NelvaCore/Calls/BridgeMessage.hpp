#pragma once

// One call message of the browser extension. Any field may appear on any kind. JSON keys equal
// the field names; absent fields are left out when encoding, and null reads as absent.
//
//   auto message = decodeBridgeMessage(payload);   // none: "unreadable message"
//   std::string line = encodeBridgeMessage(*message);

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "NelvaCore/Calls/MeetingPlatform.hpp"
#include "NelvaCore/Foundation/EnumText.hpp"
#include "NelvaCore/Foundation/Json.hpp"

namespace nelva {

struct BridgeMessage {
  enum class Kind { hello, caption, participants, left };

  Kind kind = Kind::hello;
  std::optional<std::string> platform;
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::optional<std::string> text;
  // Wall-clock milliseconds since 1970-01-01 UTC.
  std::optional<double> start;
  std::optional<double> end;
  std::optional<std::vector<std::string>> names;
  std::optional<std::string> selfName;
  std::optional<std::string> version;

  // The call platform of `platform`: "meet", "teams" and "zoom", compared exactly; none for any
  // other text and for no platform.
  std::optional<MeetingPlatform> meetingPlatform() const;

  bool operator==(const BridgeMessage&) const = default;
};

template <>
struct EnumTextTable<BridgeMessage::Kind> {
  static constexpr std::string_view name = "message kind";
  static constexpr std::array<EnumTextEntry<BridgeMessage::Kind>, 4> entries{
      {{BridgeMessage::Kind::hello, "hello"},
       {BridgeMessage::Kind::caption, "caption"},
       {BridgeMessage::Kind::participants, "participants"},
       {BridgeMessage::Kind::left, "left"}}};
};

void to_json(Json& json, const BridgeMessage& message);
// Strict: "kind" must be one of the four values exactly; any present field of the wrong JSON
// type is an error. Throws JsonDecodingError.
void from_json(const Json& json, BridgeMessage& message);

// The text form (compact JSON), read and written in one pass without a JSON tree
// (BridgeMessageReading.cpp, BridgeMessageWriting.cpp) by the same rules as from_json and to_json.

// Decodes a payload (UTF-8 JSON whose top level is an object); none when it is not a readable
// message.
std::optional<BridgeMessage> decodeBridgeMessage(std::string_view payload);
// The compact JSON text of a message; bytes of a text that are not UTF-8 become U+FFFD. Throws
// JsonEncodingError for a time that is not finite.
std::string encodeBridgeMessage(const BridgeMessage& message);

}  // namespace nelva
