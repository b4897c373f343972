/*
 * Builds the two GET requests that read a user's Google calendars and turns their answers into
 * calendar ids and CalendarEventInfo values. An id from parseCalendarList goes into eventsRequest,
 * and the answer to that goes into parseEvents. There each item passes through event, which calls
 * attendee and videoLink for its parts and gives nothing for an item to be left out. No state is
 * kept between calls.
 */
#include "NelvaCore/Connectors/GoogleCalendarAPI.hpp"

#include "NelvaCore/Calls/MeetingLinkDetector.hpp"
#include "NelvaCore/Connectors/ConnectorAPI.hpp"
#include "NelvaCore/Connectors/ConnectorAnswer.hpp"
#include "NelvaCore/Foundation/PercentEncoding.hpp"
#include "NelvaCore/Text/Unicode.hpp"

namespace nelva::GoogleCalendarAPI {

namespace {

constexpr std::string_view host = "https://www.googleapis.com";

// Percent-encoding leaves "." as it is, and a segment of dots would move the request up the
// path; no calendar has such an id, nor an empty one.
std::string pathSegment(std::string_view calendar) {
  const bool usable = !calendar.empty() && calendar != "." && calendar != "..";
  // A "/" is encoded as well, so an id such as "a/b" becomes "a%2Fb" and stays one segment.
  return usable ? PercentEncoding::encode(calendar) : "primary";
}

std::optional<CalendarAttendee> attendee(const Json& object) {
  // Only an explicit true drops the entry; an attendee without the flag counts as a person.
  if (ConnectorAnswer::flag(object, "resource") == true) return std::nullopt;
  const auto email = ConnectorAnswer::text(object, "email");
  return CalendarAttendee{
      .name = CalendarAttendee::displayName(ConnectorAnswer::text(object, "displayName"), email),
      .email = email ? std::optional(Unicode::lowercased(*email)) : std::nullopt,
      .isMe = ConnectorAnswer::flag(object, "self").value_or(false),
  };
}

// The first video entry point's address; later entry points are not looked at once one is.
std::optional<std::string> videoLink(const Json& item) {
  const Json* conference = ConnectorAnswer::object(item, "conferenceData");
  if (!conference) return std::nullopt;
  for (const Json* entry : ConnectorAnswer::objects(*conference, "entryPoints")) {
    if (ConnectorAnswer::text(*entry, "entryPointType") == "video") {
      return ConnectorAnswer::text(*entry, "uri");
    }
  }
  return std::nullopt;
}

std::optional<CalendarEventInfo> event(const Json& item) {
  if (ConnectorAnswer::text(item, "status") == "cancelled") return std::nullopt;
  const auto id = ConnectorAnswer::text(item, "id");
  const auto start = ConnectorAPI::date(ConnectorAnswer::text(item, "start", "dateTime"));
  const auto end = ConnectorAPI::date(ConnectorAnswer::text(item, "end", "dateTime"));
  // All-day events end here: they carry start.date in place of start.dateTime, so start stays
  // empty. The check must come before the dereferences below.
  if (!id || !start || !end) return std::nullopt;
  CalendarEventInfo info{.id = "google:" + *id,
                         .title = ConnectorAnswer::text(item, "summary").value_or(""),
                         .start = *start,
                         .end = *end,
                         .source = ConnectorID::googleCalendar};
  for (const Json* object : ConnectorAnswer::objects(item, "attendees")) {
    if (auto person = attendee(*object)) info.attendees.push_back(std::move(*person));
  }
  // The notes must be set before the link, because they are the last place searched for one. A
  // meeting address beyond the 2000-character cut is therefore not found.
  info.notes = ConnectorAPI::plain(ConnectorAnswer::text(item, "description"), 2000);
  info.link =
      MeetingLinkDetector::find({ConnectorAnswer::text(item, "hangoutLink"), videoLink(item),
                                 ConnectorAnswer::text(item, "location"), info.notes});
  return info;
}

}  // namespace

// The role "reader" leaves out calendars of which the user may see only the free and busy times.
HTTPRequest calendarListRequest(std::string_view token) {
  return ConnectorAPI::get(
      ConnectorAPI::url(std::string(host) + "/calendar/v3/users/me/calendarList",
                        {{"minAccessRole", "reader"}, {"maxResults", "100"}}),
      token, {});
}

std::vector<std::string> parseCalendarList(std::string_view body) {
  const Json answer = ConnectorAPI::json(body);
  // The "@" and the full domain keep the match narrow: an id ending in
  // "@group.calendar.google.com" does not end in this suffix and is kept.
  const std::string groupSuffix = "@" + std::string(groupCalendarDomain);
  // Two lists put the primary calendar first wherever it stands in the answer: items b, me
  // (primary), c give me, b, c.
  std::vector<std::string> primary;
  std::vector<std::string> others;
  for (const Json* item : ConnectorAnswer::objects(answer, "items")) {
    auto id = ConnectorAnswer::text(*item, "id");
    if (!id) continue;
    if (ConnectorAnswer::flag(*item, "deleted") == true) continue;
    if (ConnectorAnswer::flag(*item, "hidden") == true) continue;
    const auto isPrimary = ConnectorAnswer::flag(*item, "primary");
    // An explicit value wins, so a primary calendar with selected false is skipped. Without the
    // field, a primary calendar counts as selected and another does not.
    const bool selected =
        ConnectorAnswer::flag(*item, "selected").value_or(isPrimary.value_or(false));
    if (!selected || id->ends_with(groupSuffix)) continue;
    (isPrimary == true ? primary : others).push_back(std::move(*id));
  }
  primary.insert(primary.end(), others.begin(), others.end());
  return primary;
}

// Ordering by startTime works only together with singleEvents, which also expands a recurring
// event into instances with their own times. The lower limit applies to an event's end, so a
// meeting already running at `from` is included.
HTTPRequest eventsRequest(std::string_view token, std::string_view calendar, Date from, Date to) {
  return ConnectorAPI::get(ConnectorAPI::url(std::string(host) + "/calendar/v3/calendars/" +
                                                 pathSegment(calendar) + "/events",
                                             {{"timeMin", ConnectorAPI::iso(from)},
                                              {"timeMax", ConnectorAPI::iso(to)},
                                              {"singleEvents", "true"},
                                              {"orderBy", "startTime"},
                                              {"maxResults", "100"}}),
                           token, {});
}

Events parseEvents(std::string_view body) {
  const Json answer = ConnectorAPI::json(body);
  Events result{.account = ConnectorAnswer::text(answer, "summary")};
  for (const Json* item : ConnectorAnswer::objects(answer, "items")) {
    // An item that cannot be read is skipped on its own and does not fail the rest of the answer.
    if (auto info = event(*item)) result.events.push_back(std::move(*info));
  }
  return result;
}

}  // namespace nelva::GoogleCalendarAPI
