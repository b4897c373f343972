#pragma once

// The identifier of a connector: where a calendar event, a participant name or a background item
// came from. Header-only, because the calendar event model of the call subsystem stores it and the
// connectors themselves build on that subsystem. Coded in JSON as the raw value, the case name;
// any other text is a decoding error.
//
//   auto id = parseConnectorID("googleCalendar");   // ConnectorID::googleCalendar
//   Json json = ConnectorID::notion;                // "notion"

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "NelvaCore/Foundation/Json.hpp"

namespace nelva {

enum class ConnectorID {
  macCalendar,
  googleCalendar,
  outlookCalendar,
  googleMeet,
  slack,
  gmail,
  notion
};

inline constexpr std::array<ConnectorID, 7> allConnectorIDs = {
    ConnectorID::macCalendar, ConnectorID::googleCalendar, ConnectorID::outlookCalendar,
    ConnectorID::googleMeet,  ConnectorID::slack,          ConnectorID::gmail,
    ConnectorID::notion};

// The raw value: the case name ("outlookCalendar").
inline std::string_view toString(ConnectorID id) {
  switch (id) {
    case ConnectorID::macCalendar: return "macCalendar";
    case ConnectorID::googleCalendar: return "googleCalendar";
    case ConnectorID::outlookCalendar: return "outlookCalendar";
    case ConnectorID::googleMeet: return "googleMeet";
    case ConnectorID::slack: return "slack";
    case ConnectorID::gmail: return "gmail";
    case ConnectorID::notion: return "notion";
  }
  return "macCalendar";
}

// Exactly one of the seven raw values (case-sensitive: "Gmail" gives none).
inline std::optional<ConnectorID> parseConnectorID(std::string_view text) {
  for (ConnectorID id : allConnectorIDs) {
    if (toString(id) == text) return id;
  }
  return std::nullopt;
}

inline void to_json(Json& json, ConnectorID id) { json = std::string(toString(id)); }

// Throws JsonDecodingError for anything but one of the raw values.
inline void from_json(const Json& json, ConnectorID& id) {
  const auto text = JsonFields::decode<std::string>(json);
  const auto parsed = parseConnectorID(text);
  if (!parsed) throw JsonDecodingError("", "is not a connector: \"" + text + "\"");
  id = *parsed;
}

}  // namespace nelva
