#pragma once

// The application's own links, which the sign-in answer page's button opens:
// "nelva://connected?service=<connector>" and "nelva://error?service=<connector>". Plain values;
// building or reading a link performs no input or output.
//
//   NelvaLink::url(NelvaLink::Kind::connected, ConnectorID::googleCalendar);
//       // "nelva://connected?service=googleCalendar"
//   auto link = NelvaLink::parse("NELVA://ERROR?service=slack");   // {error, slack}

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "NelvaCore/Calls/ConnectorID.hpp"
#include "NelvaCore/Foundation/EnumText.hpp"

namespace nelva {

struct NelvaLink {
  // The link's host: the connector was connected, or the sign-in failed.
  enum class Kind { connected, error };

  Kind kind = Kind::connected;
  ConnectorID connector = ConnectorID::macCalendar;

  bool operator==(const NelvaLink&) const = default;

  static constexpr std::string_view scheme = "nelva";

  // "nelva://" + kind + "?service=" + the connector's raw value; always succeeds.
  static std::string url(Kind kind, ConnectorID connector);

  // The link an address stands for, or none. The scheme and host are compared lower-cased; the
  // path must be empty or "/"; the first query item named exactly "service" must have a value
  // that is exactly a connector's raw value. Other query items are ignored.
  static std::optional<NelvaLink> parse(std::string_view url);
};

// The raw values are the case names; parsing is case-sensitive.
template <>
struct EnumTextTable<NelvaLink::Kind> {
  static constexpr std::string_view name = "application link kind";
  static constexpr std::array<EnumTextEntry<NelvaLink::Kind>, 2> entries{
      {{NelvaLink::Kind::connected, "connected"}, {NelvaLink::Kind::error, "error"}}};
};

}  // namespace nelva
