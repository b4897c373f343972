#pragma once

// Requests and answers of Microsoft Graph v1.0 for the Outlook calendar: the signed-in user and
// the calendar view of a time window, turned into the library's calendar events. Pure functions;
// the connector service sends the requests.
//
//   auto me = OutlookCalendarAPI::parseMe(meBody);                        // "rafi@contoso.com"
//   auto request = OutlookCalendarAPI::eventsRequest(token, from, to);    // answers in UTC
//   auto events = OutlookCalendarAPI::parseEvents(viewBody, me);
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
#include "NelvaCore/Foundation/Json.hpp"

namespace nelva::OutlookCalendarAPI {

// GET /v1.0/me?$select=displayName,mail,userPrincipalName
HTTPRequest meRequest(std::string_view token);

// The account text: `mail`, else `userPrincipalName`, else `displayName` (the first that is a
// text), else "Microsoft".
std::string parseMe(std::string_view body);

// GET /v1.0/me/calendarView with startDateTime, endDateTime (ISO, UTC), $top=50,
// $orderby=start/dateTime and the fields the parser reads, with the header
// Prefer: outlook.timezone="UTC" so that every date-time comes in UTC.
HTTPRequest eventsRequest(std::string_view token, Date from, Date to);

// All-day and cancelled events are left out, resource attendees too. `me` is the signed-in
// user's address, compared lower-cased: it marks the user among the attendees, and an event
// without attendees gets its organizer as the only attendee unless that is the user. Ids are
// "outlook:" and the event's id; notes are the body (else the preview) as plain text, at most
// 2,000 characters; the link is the first meeting link in the online meeting's join address, the
// location's name and the notes.
std::vector<CalendarEventInfo> parseEvents(std::string_view body,
                                           const std::optional<std::string>& me);

// The date of a Graph date-time object: its `dateTime` to the whole second, read as UTC (the
// `timeZone` member is not looked at: the request asks for UTC). None for anything else.
std::optional<Date> utc(const Json& value);

}  // namespace nelva::OutlookCalendarAPI
