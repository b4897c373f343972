#pragma once

// Requests and answers of the Google Calendar API v3: the user's calendar list and the events of
// one calendar in a time window, turned into the library's calendar events. Pure functions; the
// connector service sends the requests and sequences them.
//
//   auto ids = GoogleCalendarAPI::parseCalendarList(listBody);         // primary first
//   auto request = GoogleCalendarAPI::eventsRequest(token, ids[0], from, to);
//   auto [account, events] = GoogleCalendarAPI::parseEvents(eventsBody);
//
// Every parser throws OAuthError::badResponse for a body that is not a JSON object or that is
// an error body (ConnectorAPI::json); otherwise a missing or ill-typed field skips the item or
// leaves the field empty.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "NelvaCore/Calls/CalendarEvent.hpp"
#include "NelvaCore/Connectors/HTTPClient.hpp"
#include "NelvaCore/Foundation/Date.hpp"

namespace nelva::GoogleCalendarAPI {

// The domain of the calendars Google makes for everyone (holidays, birthdays, week numbers):
// their ids end in "@" and this. Calendars users make themselves end in "@group.calendar..."
// and are read.
inline constexpr std::string_view groupCalendarDomain = "group.v.calendar.google.com";

// GET /calendar/v3/users/me/calendarList?minAccessRole=reader&maxResults=100
HTTPRequest calendarListRequest(std::string_view token);

// The ids of the calendars to read: those with an id that are neither deleted nor hidden, whose
// `selected` (else `primary`) is true, and that are not one of Google's group calendars; primary
// calendars first, then the others, each in list order.
std::vector<std::string> parseCalendarList(std::string_view body);

// GET /calendar/v3/calendars/<id>/events with timeMin, timeMax (ISO, UTC), singleEvents=true,
// orderBy=startTime and maxResults=100. The id is percent-encoded down to letters, digits and
// "-._~" (an at-sign becomes %40); an id that cannot stand as one path segment (empty, "." or
// "..") reads the calendar "primary" instead.
HTTPRequest eventsRequest(std::string_view token, std::string_view calendar, Date from, Date to);

struct Events {
  // The answer's top-level `summary`: the calendar's name, for the primary calendar the user's
  // address.
  std::optional<std::string> account;
  std::vector<CalendarEventInfo> events;  // in the answer's order
};

// Cancelled events and all-day events (a `start` without `dateTime`) are left out; attendees
// that are rooms or equipment too. Ids are "google:" and the event's id; the source is
// googleCalendar; notes are the description as plain text (at most 2,000 characters); the link
// is the first meeting link in the hangout link, the video entry point, the location and the
// notes, in that order.
Events parseEvents(std::string_view body);

}  // namespace nelva::GoogleCalendarAPI
