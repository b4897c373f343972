#pragma once

// The identifier of a connector: where a calendar event, a participant name or a background item
// came from. It sits with the calendar event model, which stores it; the connectors and the meeting
// notes build on that. Coded in JSON as the raw value, the case name;
// any other text is a decoding error.
//
//   auto id = parseEnum<ConnectorID>("googleCalendar");   // ConnectorID::googleCalendar
//   Json json = ConnectorID::notion;                // "notion"

#include <array>
#include <string_view>

#include "NelvaCore/Foundation/EnumText.hpp"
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

// The raw value is the case name ("outlookCalendar"); parsing is case-sensitive ("Gmail" gives
// none).
template <>
struct EnumTextTable<ConnectorID> {
  static constexpr std::string_view name = "connector";
  static constexpr std::array<EnumTextEntry<ConnectorID>, 7> entries{
      {{ConnectorID::macCalendar, "macCalendar"},
       {ConnectorID::googleCalendar, "googleCalendar"},
       {ConnectorID::outlookCalendar, "outlookCalendar"},
       {ConnectorID::googleMeet, "googleMeet"},
       {ConnectorID::slack, "slack"},
       {ConnectorID::gmail, "gmail"},
       {ConnectorID::notion, "notion"}}};
};

}  // namespace nelva
