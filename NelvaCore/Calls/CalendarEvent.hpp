#pragma once

// The calendar event a meeting belongs to, as every part of the library passes it around: its
// identifier in its calendar, title, times, invited people, meeting link, description and the
// connector it came from. Plain values; safe to copy between threads. Its text checks stand on
// ICU's character properties.
//
// JSON: keys equal the field names; "email", "link", "notes" and "source" are left out when absent
// and read null as absent; "start" and "end" are ISO-8601 date texts (the form of meeting.json and
// of the connector caches). A missing required key or a wrong type is a JsonDecodingError naming
// the key ("attendees[1].isMe").
//
//   CalendarEventInfo event{.id = "evt-1", .title = "Design review", .start = start, .end = end,
//                           .attendees = {{.name = "Rahim", .isMe = false}}};
//   Json json = event;
//   auto back = json.get<CalendarEventInfo>();
//   CalendarAttendee::displayName(std::nullopt, "first.last.1987@example.com");  // "First Last"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "NelvaCore/Calls/ConnectorID.hpp"
#include "NelvaCore/Calls/MeetingLink.hpp"
#include "NelvaCore/Foundation/Date.hpp"
#include "NelvaCore/Foundation/Json.hpp"

namespace nelva {

struct CalendarAttendee {
  std::string name;                  // as shown; connectors fill it through displayName()
  std::optional<std::string> email;  // the attendee's address
  bool isMe = false;                 // the attendee is the user of this system

  // The name's first character upper-cased (full mapping, so it may grow to more than one
  // character), after trimming spaces and tabs; "?" for a name that is empty after trimming.
  std::string initial() const;

  // The text to show for a person given an optional name and address: a trimmed name without "@"
  // as it is; otherwise the part before the "@" of the address (or of the name), cut at ".", "_",
  // "-" and "+", pieces of digits only dropped, each piece capitalised and joined by spaces; the
  // source text unchanged when no piece is left. Empty when neither is given.
  static std::string displayName(const std::optional<std::string>& name,
                                 const std::optional<std::string>& email);

  bool operator==(const CalendarAttendee&) const = default;
};

struct CalendarEventInfo {
  std::string id;  // the event's identifier as its source gives it
  std::string title;
  Date start;
  Date end;
  std::vector<CalendarAttendee> attendees;  // the user included, in the source's order
  std::optional<MeetingLink> link;
  std::optional<std::string> notes;  // the event's description as plain text
  std::optional<ConnectorID> source;

  // The attendees that are not the user, in order.
  std::vector<CalendarAttendee> others() const;

  bool operator==(const CalendarEventInfo&) const = default;
};

void to_json(Json& json, const CalendarAttendee& attendee);
void from_json(const Json& json, CalendarAttendee& attendee);
void to_json(Json& json, const CalendarEventInfo& event);
void from_json(const Json& json, CalendarEventInfo& event);

}  // namespace nelva

template <>
struct std::hash<nelva::CalendarAttendee> {
  std::size_t operator()(const nelva::CalendarAttendee& attendee) const noexcept;
};

template <>
struct std::hash<nelva::CalendarEventInfo> {
  std::size_t operator()(const nelva::CalendarEventInfo& event) const noexcept;
};
