/*
 * Checks the Outlook calendar client from both ends: the request addresses and headers it builds,
 * and what its parsers make of Graph JSON. Nothing is sent; requests are compared as values and
 * answers are string literals. Three tests parse the same calendar body with a different user
 * address, or none, and then read the events by index. A change to that body or to the order of
 * its events therefore shifts what those tests look at.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NelvaCore/Connectors/OAuthError.hpp"
#include "NelvaCore/Connectors/OutlookCalendarAPI.hpp"

namespace nelva {
namespace {

// The optional is dereferenced without a check, so pass only text that parses as an ISO 8601 date.
Date at(const char* iso) { return *Date::fromISO8601(iso); }

TEST(OutlookCalendarAPI, Requests) {
  EXPECT_EQ(OutlookCalendarAPI::meRequest("tok").url,
            "https://graph.microsoft.com/v1.0/me?$select=displayName,mail,userPrincipalName");
  // The address is compared as one string, so the order of the parameters counts, and the colons,
  // commas and dollar signs must stay unescaped.
  const auto request = OutlookCalendarAPI::eventsRequest("tok", at("2026-03-11T00:00:00Z"),
                                                         at("2026-03-18T00:00:00Z"));
  EXPECT_EQ(request.url,
            "https://graph.microsoft.com/v1.0/me/calendarView?startDateTime=2026-03-11T00:00:00Z&"
            "endDateTime=2026-03-18T00:00:00Z&$top=50&$orderby=start/dateTime&$select=id,subject,"
            "start,end,isAllDay,isCancelled,attendees,organizer,onlineMeeting,location,"
            "bodyPreview,body");
  // The inner quotes belong to the header value. utc() further down depends on this header being
  // sent.
  EXPECT_EQ(request.header("Prefer"), "outlook.timezone=\"UTC\"");
  EXPECT_EQ(request.header("Authorization"), "Bearer tok");
  EXPECT_EQ(request.header("Accept"), "application/json");
}

TEST(OutlookCalendarAPI, AccountText) {
  struct Case {
    std::string body;
    std::string account;
  };
  // The mail address wins over the principal name, and a JSON null counts as absent. The display
  // name serves when there is no address, and a fixed word when the answer holds nothing at all.
  const Case cases[] = {
      {R"({"mail": "rafi@contoso.com", "userPrincipalName": "rafi@contoso.onmicrosoft.com"})",
       "rafi@contoso.com"},
      {R"({"mail": null, "userPrincipalName": "rafi@contoso.onmicrosoft.com"})",
       "rafi@contoso.onmicrosoft.com"},
      {R"({"mail": null, "displayName": "Rafi Ahmed"})", "Rafi Ahmed"},
      {R"({})", "Microsoft"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(OutlookCalendarAPI::parseMe(c.body), c.account);
  }
}

TEST(OutlookCalendarAPI, GraphDateTimesReadAsUTCToTheSecond) {
  struct Case {
    Json value;
    std::optional<Date> date;
  };
  // Fractions are cut, not rounded: 09:30:59.9999999 gives 09:30:59, not 09:31:00. A date without
  // a time, a number, a bare string and an empty object give nullopt instead of throwing.
  const Case cases[] = {
      {{{"dateTime", "2026-03-11T09:30:00.1234567"}, {"timeZone", "UTC"}},
       at("2026-03-11T09:30:00Z")},
      // The time zone member is never looked at: the request asked for UTC.
      {{{"dateTime", "2026-03-11T09:30:59.9999999"}, {"timeZone", "Bangladesh Standard Time"}},
       at("2026-03-11T09:30:59Z")},
      {{{"dateTime", "2026-03-11T09:30:00"}}, at("2026-03-11T09:30:00Z")},
      {{{"dateTime", "2026-03-11"}}, std::nullopt},
      {{{"dateTime", 5}}, std::nullopt},
      {"2026-03-11T09:30:00", std::nullopt},
      {Json::object(), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(OutlookCalendarAPI::utc(c.value), c.date);
  }
}

// Seven events, one situation apiece: a full one, an all-day one, a cancelled one, one with only a
// room invited, one organized by the user, one whose organizer has no address, and one whose start
// is a bare string. Numbers 1, 4, 5 and 6 survive parsing, so the tests below find them at indexes
// 0 to 3.
const char* viewBody = R"({"value": [
  {"id": "AAMk1", "subject": "Budget", "isAllDay": false, "isCancelled": false,
   "start": {"dateTime": "2026-03-11T09:00:00.0000000", "timeZone": "UTC"},
   "end": {"dateTime": "2026-03-11T10:00:00.0000000", "timeZone": "UTC"},
   "attendees": [
     {"type": "required", "emailAddress": {"name": "Rafi Ahmed", "address": "Rafi@Contoso.com"}},
     {"type": "resource", "emailAddress": {"name": "Room 7", "address": "room7@contoso.com"}},
     {"type": "optional", "emailAddress": {"address": "nadia.islam@contoso.com"}},
     {"type": "optional"}],
   "organizer": {"emailAddress": {"name": "Boss", "address": "boss@contoso.com"}},
   "onlineMeeting": {"joinUrl": "https://teams.microsoft.com/l/meetup-join/19%3ameeting"},
   "location": {"displayName": "https://zoom.us/j/1"},
   "body": {"contentType": "html", "content": "<p>Numbers&nbsp;first</p>"},
   "bodyPreview": "Numbers first"},
  {"id": "AAMk2", "isAllDay": true,
   "start": {"dateTime": "2026-03-11T00:00:00.0000000"},
   "end": {"dateTime": "2026-03-12T00:00:00.0000000"}},
  {"id": "AAMk3", "isCancelled": true,
   "start": {"dateTime": "2026-03-11T11:00:00.0000000"},
   "end": {"dateTime": "2026-03-11T12:00:00.0000000"}},
  {"id": "AAMk4", "subject": "Invited alone",
   "start": {"dateTime": "2026-03-11T13:00:00.0000000"},
   "end": {"dateTime": "2026-03-11T13:30:00.0000000"},
   "attendees": [{"type": "resource", "emailAddress": {"address": "room7@contoso.com"}}],
   "organizer": {"emailAddress": {"name": "", "address": "Tanvir.Hasan@Contoso.com"}},
   "body": {"content": "   "}, "bodyPreview": "Call me on https://zoom.us/j/42"},
  {"id": "AAMk5", "subject": "My own",
   "start": {"dateTime": "2026-03-11T14:00:00.0000000"},
   "end": {"dateTime": "2026-03-11T14:30:00.0000000"},
   "organizer": {"emailAddress": {"name": "Me", "address": "ME@contoso.com"}}},
  {"id": "AAMk6", "subject": "Nobody",
   "start": {"dateTime": "2026-03-11T15:00:00.0000000"},
   "end": {"dateTime": "2026-03-11T15:30:00.0000000"},
   "organizer": {"emailAddress": {"name": "Someone"}}},
  {"id": "AAMk7", "start": "2026-03-11T15:00:00", "end": {"dateTime": "2026-03-11T15:30:00"}}
]})";

TEST(OutlookCalendarAPI, EventsWithoutAllDayCancelledOrBrokenOnes) {
  const auto events = OutlookCalendarAPI::parseEvents(viewBody, "me@contoso.com");
  std::vector<std::string> ids;
  for (const auto& event : events) ids.push_back(event.id);
  // The survivors keep their order and get the "outlook:" prefix. AAMk7 falls out because its
  // start is not an object, which costs that one event and not the whole answer.
  EXPECT_EQ(ids, (std::vector<std::string>{"outlook:AAMk1", "outlook:AAMk4", "outlook:AAMk5",
                                           "outlook:AAMk6"}));
  for (const auto& event : events) EXPECT_EQ(event.source, ConnectorID::outlookCalendar);
}

TEST(OutlookCalendarAPI, AttendeesLinkAndNotes) {
  // The user's address is written in other letter case than in the body, so isMe below holds only
  // if the comparison ignores case.
  const auto events = OutlookCalendarAPI::parseEvents(viewBody, "RAFI@contoso.com");
  // A fatal check, because the indexing after it would read past the end of a shorter list.
  ASSERT_EQ(events.size(), 4u);
  const CalendarEventInfo& budget = events[0];
  EXPECT_EQ(budget.title, "Budget");
  EXPECT_EQ(budget.start, at("2026-03-11T09:00:00Z"));
  EXPECT_EQ(budget.end, at("2026-03-11T10:00:00Z"));
  // Four entries give three attendees. The room is skipped as a resource, the nameless one gets a
  // name made from the part before the @ ("nadia.islam" becomes two capitalized words), and the
  // entry without an address stays with an empty name. Addresses come out in lower case.
  EXPECT_EQ(budget.attendees,
            (std::vector<CalendarAttendee>{
                {.name = "Rafi Ahmed", .email = "rafi@contoso.com", .isMe = true},
                {.name = "Nadia Islam", .email = "nadia.islam@contoso.com", .isMe = false},
                {.name = "", .email = std::nullopt, .isMe = false}}));
  ASSERT_TRUE(budget.link);
  // The location holds a Zoom address, but the joinUrl of the online meeting goes first.
  EXPECT_EQ(budget.link->platform, MeetingPlatform::teams);
  // Plain text is expected: neither the paragraph tags nor the &nbsp; entity of the HTML body may
  // show.
  EXPECT_EQ(budget.notes, "Numbers first");
}

TEST(OutlookCalendarAPI, OrganizerStandsInForMissingAttendees) {
  const auto events = OutlookCalendarAPI::parseEvents(viewBody, "Me@Contoso.com");
  ASSERT_EQ(events.size(), 4u);
  // Only a resource was invited: the organizer is the one attendee; the empty body gives way to
  // the preview, which holds the link.
  EXPECT_EQ(events[1].attendees,
            (std::vector<CalendarAttendee>{
                {.name = "Tanvir Hasan", .email = "tanvir.hasan@contoso.com", .isMe = false}}));
  EXPECT_EQ(events[1].notes, "Call me on https://zoom.us/j/42");
  ASSERT_TRUE(events[1].link);
  EXPECT_EQ(events[1].link->url, "https://zoom.us/j/42");
  // The user's own event: no attendees.
  EXPECT_TRUE(events[2].attendees.empty());
  // An organizer without an address differs from a known user.
  EXPECT_EQ(events[3].attendees,
            (std::vector<CalendarAttendee>{{.name = "Someone", .isMe = false}}));
  // Without `me`, an organizer without an address is taken for the user.
  const auto anonymous = OutlookCalendarAPI::parseEvents(viewBody, std::nullopt);
  ASSERT_EQ(anonymous.size(), 4u);
  EXPECT_TRUE(anonymous[3].attendees.empty());
  // This is the event that had no attendees above. Its organizer has an address, which matches
  // nobody while the user is unknown, so the organizer now counts as an attendee.
  EXPECT_EQ(anonymous[2].attendees.size(), 1u);
  EXPECT_FALSE(anonymous[0].attendees[0].isMe);
}

TEST(OutlookCalendarAPI, AnErrorBodyThrowsItsMessage) {
  const std::string body =
      R"({"error": {"code": "InvalidAuthenticationToken", "message": "Access token has expired."}})";
  // Caught by hand rather than with EXPECT_THROW, because the value of the error is compared as
  // well. ADD_FAILURE reports the case where nothing is thrown.
  try {
    OutlookCalendarAPI::parseEvents(body, std::nullopt);
    ADD_FAILURE() << "no error";
  } catch (const OAuthError& error) {
    EXPECT_EQ(error, OAuthError::badResponse("Access token has expired."));
  }
  // Text that is not JSON must also surface as an OAuthError, so callers have one type to catch.
  EXPECT_THROW(OutlookCalendarAPI::parseMe("<html>"), OAuthError);
}

}  // namespace
}  // namespace nelva
