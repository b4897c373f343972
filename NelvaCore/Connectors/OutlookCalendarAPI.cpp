/*
 * Builds the two Graph requests and turns their answers into an account text and calendar events.
 * Data runs from parseEvents, which lower-cases the user's address once, through event, which
 * drops or converts one item, to attendees, which compares addresses with the lower-cased one.
 * Request and parser are a pair: event depends on the fields eventsRequest selects, and utc on the
 * time zone it asks for.
 */
#include "NelvaCore/Connectors/OutlookCalendarAPI.hpp"

#include "NelvaCore/Calls/MeetingLinkDetector.hpp"
#include "NelvaCore/Connectors/ConnectorAPI.hpp"
#include "NelvaCore/Connectors/ConnectorAnswer.hpp"
#include "NelvaCore/Text/Unicode.hpp"

namespace nelva::OutlookCalendarAPI {

namespace {

constexpr std::string_view host = "https://graph.microsoft.com";

std::optional<std::string> lowered(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return Unicode::lowercased(*text);
}

std::optional<Date> utcMember(const Json& item, std::string_view key) {
  const Json* value = ConnectorAnswer::member(item, key);
  return value ? utc(*value) : std::nullopt;
}

std::vector<CalendarAttendee> attendees(const Json& item, const std::optional<std::string>& me) {
  std::vector<CalendarAttendee> people;
  for (const Json* object : ConnectorAnswer::objects(item, "attendees")) {
    // If an event lists resources alone, the result stays empty and the organizer step below
    // applies.
    if (ConnectorAnswer::text(*object, "type") == "resource") continue;
    const Json* email = ConnectorAnswer::object(*object, "emailAddress");
    const auto address = email ? lowered(ConnectorAnswer::text(*email, "address")) : std::nullopt;
    const auto name = email ? ConnectorAnswer::text(*email, "name") : std::nullopt;
    // Both addresses must be present here, so an attendee without one is never taken for the user.
    people.push_back(CalendarAttendee{
        .name = CalendarAttendee::displayName(name, address),
        .email = address,
        .isMe = address && me && *address == *me,
    });
  }
  if (!people.empty()) return people;
  // Graph leaves the organizer out of the attendees; an event the user was invited to alone still
  // shows who invited them. Two absent addresses count as the same person.
  const Json* organizer = ConnectorAnswer::object(item, "organizer");
  const Json* email = organizer ? ConnectorAnswer::object(*organizer, "emailAddress") : nullptr;
  if (!email) return people;
  const auto address = lowered(ConnectorAnswer::text(*email, "address"));
  // With a known user, an organizer lacking an address differs and is still added by name; with an
  // unknown user, an organizer that has an address is added.
  if (address == me) return people;
  people.push_back(CalendarAttendee{
      .name = CalendarAttendee::displayName(ConnectorAnswer::text(*email, "name"), address),
      .email = address,
      .isMe = false,
  });
  return people;
}

std::optional<CalendarEventInfo> event(const Json& item, const std::optional<std::string>& me) {
  if (ConnectorAnswer::flag(item, "isAllDay") == true) return std::nullopt;
  if (ConnectorAnswer::flag(item, "isCancelled") == true) return std::nullopt;
  const auto id = ConnectorAnswer::text(item, "id");
  const auto start = utcMember(item, "start");
  const auto end = utcMember(item, "end");
  // All three are needed: a date that cannot be read drops the event rather than giving it a
  // made-up time.
  if (!id || !start || !end) return std::nullopt;
  CalendarEventInfo info{.id = "outlook:" + *id,
                         .title = ConnectorAnswer::text(item, "subject").value_or(""),
                         .start = *start,
                         .end = *end,
                         .attendees = attendees(item, me),
                         .source = ConnectorID::outlookCalendar};
  // Set before the link because the link search reads info.notes; a link past the 2,000-character
  // cut in the body is not found there.
  info.notes = ConnectorAPI::plain(ConnectorAnswer::text(item, "body", "content"), 2000);
  if (!info.notes)
    info.notes = ConnectorAPI::plain(ConnectorAnswer::text(item, "bodyPreview"), 2000);
  info.link = MeetingLinkDetector::find({ConnectorAnswer::text(item, "onlineMeeting", "joinUrl"),
                                         ConnectorAnswer::text(item, "location", "displayName"),
                                         info.notes});
  return info;
}

}  // namespace

HTTPRequest meRequest(std::string_view token) {
  return ConnectorAPI::get(ConnectorAPI::url(std::string(host) + "/v1.0/me",
                                             {{"$select", "displayName,mail,userPrincipalName"}}),
                           token, {});
}

std::string parseMe(std::string_view body) {
  const Json answer = ConnectorAPI::json(body);
  // The address-like fields come first because the result can serve as the `me` of parseEvents,
  // which compares it with attendee addresses.
  for (const char* key : {"mail", "userPrincipalName", "displayName"}) {
    if (auto text = ConnectorAnswer::text(answer, key)) return *text;
  }
  return "Microsoft";
}

HTTPRequest eventsRequest(std::string_view token, Date from, Date to) {
  // Asking for another zone here would shift each start and end, since utc appends "Z" whatever
  // zone the answer names. A field newly read by event has to be added to $select too.
  return ConnectorAPI::get(
      ConnectorAPI::url(std::string(host) + "/v1.0/me/calendarView",
                        {{"startDateTime", ConnectorAPI::iso(from)},
                         {"endDateTime", ConnectorAPI::iso(to)},
                         {"$top", "50"},
                         {"$orderby", "start/dateTime"},
                         {"$select",
                          "id,subject,start,end,isAllDay,isCancelled,attendees,organizer,"
                          "onlineMeeting,location,bodyPreview,body"}}),
      token, {{"Prefer", "outlook.timezone=\"UTC\""}});
}

std::vector<CalendarEventInfo> parseEvents(std::string_view body,
                                           const std::optional<std::string>& me) {
  const Json answer = ConnectorAPI::json(body);
  const auto mine = lowered(me);
  std::vector<CalendarEventInfo> events;
  for (const Json* item : ConnectorAnswer::objects(answer, "value")) {
    if (auto info = event(*item, mine)) events.push_back(std::move(*info));
  }
  return events;
}

std::optional<Date> utc(const Json& value) {
  const auto text = ConnectorAnswer::text(value, "dateTime");
  if (!text) return std::nullopt;
  // Graph writes seven fractional digits; the second is all a meeting needs.
  return Date::fromISO8601(text->substr(0, 19) + "Z");
}

}  // namespace nelva::OutlookCalendarAPI
