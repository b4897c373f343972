/*
 * Checks the Google Calendar request addresses and the parsing of calendar lists and events, with
 * no network: requests are compared as built, and answers are JSON literals handed straight to the
 * parsers. One events body is shared by three tests, which reach its surviving events by position,
 * so adding, removing or reordering an item there shifts what the others look at. Broken items
 * inside a list are dropped quietly, while an error body or a top level that is not an object
 * throws OAuthError.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NelvaCore/Connectors/GoogleCalendarAPI.hpp"
#include "NelvaCore/Connectors/OAuthError.hpp"

namespace nelva {
namespace {

// The text must be a valid timestamp, since the parsed result is dereferenced without a check.
Date at(const char* iso) { return *Date::fromISO8601(iso); }

TEST(GoogleCalendarAPI, CalendarListRequest) {
  const auto request = GoogleCalendarAPI::calendarListRequest("tok");
  EXPECT_EQ(request.url,
            "https://www.googleapis.com/calendar/v3/users/me/calendarList?minAccessRole=reader&"
            "maxResults=100");
  EXPECT_EQ(request.header("Authorization"), "Bearer tok");
}

TEST(GoogleCalendarAPI, CalendarListKeepsSelectedCalendarsPrimaryFirst) {
  // Most items here fail for a single reason: a holiday or contacts calendar recognised by its id,
  // hidden, deleted, not selected, no id, an id that is not text, or no object at all. An explicit
  // false for selected drops even a primary calendar, but a primary calendar with no selected
  // field is kept.
  const std::string body = R"({"kind": "calendar#calendarList", "items": [
    {"id": "team@group.calendar.google.com", "selected": true},
    {"id": "en.usa#holiday@group.v.calendar.google.com", "selected": true},
    {"id": "addressbook#contacts@group.v.calendar.google.com", "selected": true},
    {"id": "hidden@example.com", "selected": true, "hidden": true},
    {"id": "deleted@example.com", "selected": true, "deleted": true},
    {"id": "switched-off@example.com", "selected": false, "primary": true},
    {"id": "never-chosen@example.com"},
    {"selected": true},
    {"id": 7, "selected": true},
    "not an object",
    {"id": "other@example.com", "selected": true, "primary": false},
    {"id": "me@example.com", "primary": true}
  ]})";
  // The primary calendar is last in the answer and first in the result. The other two keep the
  // order they came in.
  EXPECT_EQ(GoogleCalendarAPI::parseCalendarList(body),
            (std::vector<std::string>{"me@example.com", "team@group.calendar.google.com",
                                      "other@example.com"}));
  // A missing list, or one of the wrong type, gives no calendars and no error.
  EXPECT_TRUE(GoogleCalendarAPI::parseCalendarList(R"({"items": "none"})").empty());
  EXPECT_TRUE(GoogleCalendarAPI::parseCalendarList("{}").empty());
}

TEST(GoogleCalendarAPI, EventsRequestEncodesTheCalendarIDAsOnePathSegment) {
  struct Case {
    std::string calendar;
    std::string segment;
  };
  // Slashes, question marks, ampersands and number signs are escaped, so an id cannot add path
  // steps or query parameters. Dots need no escape, so an id of one or two dots would still act as
  // a path step; those ids and the empty one are replaced by primary.
  const Case cases[] = {
      {"me@example.com", "me%40example.com"},
      {"primary", "primary"},
      {"en.usa#holiday@group.v.calendar.google.com",
       "en.usa%23holiday%40group.v.calendar.google.com"},
      {"x/../../users/me/settings", "x%2F..%2F..%2Fusers%2Fme%2Fsettings"},
      {"a?maxResults=2500&b", "a%3FmaxResults%3D2500%26b"},
      {"..", "primary"},
      {".", "primary"},
      {"", "primary"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.calendar);
    // The end time carries .75 of a second, and the expected timeMax drops it: fractions are cut
    // off, not rounded up to the next second.
    const auto request = GoogleCalendarAPI::eventsRequest(
        "tok", c.calendar, at("2026-03-11T00:00:00Z"), at("2026-03-12T00:00:00.75Z"));
    EXPECT_EQ(request.url, "https://www.googleapis.com/calendar/v3/calendars/" + c.segment +
                               "/events?timeMin=2026-03-11T00:00:00Z&timeMax=2026-03-12T00:00:00Z&"
                               "singleEvents=true&orderBy=startTime&maxResults=100");
  }
}

// Shared by the three tests below. Only e1, e4, e5 and e6 survive parsing, at positions 0 to 3.
const char* eventsBody = R"({
  "summary": "me@example.com",
  "items": [
    {"id": "e1", "summary": "Design review", "status": "confirmed",
     "start": {"dateTime": "2026-03-11T16:00:00+06:00"},
     "end": {"dateTime": "2026-03-11T11:00:00Z"},
     "hangoutLink": "https://meet.google.com/abc-defg-hij",
     "location": "Room 4",
     "description": "Agenda<br>See <a href=\"https://zoom.us/j/123\">the call</a>",
     "conferenceData": {"entryPoints": [
        {"entryPointType": "phone", "uri": "tel:+1-555"},
        {"entryPointType": "video", "uri": "https://meet.google.com/abc-defg-hij"}]},
     "attendees": [
        {"email": "Me.Myself@Example.com", "self": true, "responseStatus": "accepted"},
        {"email": "room-4@resource.calendar.google.com", "displayName": "Room 4",
         "resource": true},
        {"email": "NADIA@x.com", "displayName": "  Nadia Islam  ", "responseStatus": "declined"},
        {"displayName": "rafi_uddin@x.com"},
        {"email": "tanvir.2024@x.com", "self": "yes"}]},
    {"id": "e2", "summary": "Holiday", "start": {"date": "2026-03-11"},
     "end": {"date": "2026-03-12"}},
    {"id": "e3", "status": "cancelled", "start": {"dateTime": "2026-03-11T12:00:00Z"},
     "end": {"dateTime": "2026-03-11T13:00:00Z"}},
    {"id": "e4", "start": {"dateTime": "2026-03-11T12:00:00.123Z"},
     "end": {"dateTime": "2026-03-11T12:30:00Z"}},
    {"id": "e5", "summary": "Sync", "start": {"dateTime": "2026-03-11T14:00:00Z"},
     "end": {"dateTime": "2026-03-11T14:30:00Z"},
     "location": "https://teams.microsoft.com/l/meetup-join/abc",
     "conferenceData": {"entryPoints": [
        {"entryPointType": "video", "uri": "https://zoom.us/j/999"},
        {"entryPointType": "video", "uri": "https://meet.google.com/xyz-abcd-efg"}]}},
    {"id": "e6", "start": {"dateTime": "2026-03-11T14:00:00Z"},
     "end": {"dateTime": "2026-03-11T14:30:00Z"},
     "conferenceData": {"entryPoints": [{"entryPointType": "video"},
                                        {"entryPointType": "video", "uri": "https://zoom.us/j/1"}]},
     "description": "dial https://teams.microsoft.com/l/meetup-join/xyz"},
    {"summary": "no id", "start": {"dateTime": "2026-03-11T12:00:00Z"},
     "end": {"dateTime": "2026-03-11T13:00:00Z"}},
    {"id": "e7", "start": {"dateTime": "not a date"}, "end": {"dateTime": "2026-03-11T13:00:00Z"}},
    42
  ]})";

TEST(GoogleCalendarAPI, EventsInAnswerOrderWithoutAllDayCancelledOrBrokenOnes) {
  // The account is the summary at the top level of the answer, not a field of an event.
  const auto [account, events] = GoogleCalendarAPI::parseEvents(eventsBody);
  EXPECT_EQ(account, "me@example.com");
  std::vector<std::string> ids;
  for (const auto& event : events) ids.push_back(event.id);
  // e2 has a date without a time and so is an all-day event, e3 is cancelled, e7 has an unreadable
  // start, one item has no id and the last is no object. The surviving ids gain the google:
  // prefix.
  EXPECT_EQ(ids, (std::vector<std::string>{"google:e1", "google:e4", "google:e5", "google:e6"}));
  for (const auto& event : events) EXPECT_EQ(event.source, ConnectorID::googleCalendar);
}

TEST(GoogleCalendarAPI, EventFieldsAndAttendees) {
  const auto events = GoogleCalendarAPI::parseEvents(eventsBody).events;
  // Fatal, because the indexing that follows would run past the end of a shorter list.
  ASSERT_EQ(events.size(), 4u);
  const CalendarEventInfo& review = events[0];
  EXPECT_EQ(review.title, "Design review");
  // The body gives 16:00 at +06:00, which is 10:00 in UTC.
  EXPECT_EQ(review.start, at("2026-03-11T10:00:00Z"));
  EXPECT_EQ(review.end, at("2026-03-11T11:00:00Z"));
  // The meeting room is left out as a resource, while a guest who declined stays. Addresses are
  // put in lower case and display names trimmed. Without a display name, the name is made from the
  // part before the at sign: dots become spaces and a piece made of digits is dropped. A display
  // name that is itself an address is treated the same way, but gives no email. Only a boolean
  // true marks the user, so the text "yes" does not.
  EXPECT_EQ(review.attendees,
            (std::vector<CalendarAttendee>{
                {.name = "Me Myself", .email = "me.myself@example.com", .isMe = true},
                {.name = "Nadia Islam", .email = "nadia@x.com", .isMe = false},
                {.name = "Rafi Uddin", .email = std::nullopt, .isMe = false},
                {.name = "Tanvir", .email = "tanvir.2024@x.com", .isMe = false}}));
  // The hangout link comes first, before the call linked in the description.
  ASSERT_TRUE(review.link);
  EXPECT_EQ(review.link->platform, MeetingPlatform::googleMeet);
  EXPECT_EQ(review.link->url, "https://meet.google.com/abc-defg-hij");
  // The br tag becomes a line break, and a link's address is put before its text with a space on
  // each side. The space already in the text before the link explains the double one after "See".
  EXPECT_EQ(review.notes, "Agenda\nSee  https://zoom.us/j/123 the call");
}

TEST(GoogleCalendarAPI, MissingTitleFractionsAndLinkOrder) {
  const auto events = GoogleCalendarAPI::parseEvents(eventsBody).events;
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[1].title, "");
  // Fractions of a second in an event's time are kept, unlike those in the request's time window.
  EXPECT_EQ(events[1].start, at("2026-03-11T12:00:00.123Z"));
  EXPECT_TRUE(events[1].attendees.empty());
  EXPECT_FALSE(events[1].link);
  EXPECT_FALSE(events[1].notes);
  // The first video entry point, before the location.
  ASSERT_TRUE(events[2].link);
  // This event also has a second video entry point and a link in its location; neither is used.
  EXPECT_EQ(events[2].link->url, "https://zoom.us/j/999");
  // A video entry point without an address stops the search; the notes still give a link.
  ASSERT_TRUE(events[3].link);
  // The second entry point does have an address, a Zoom one, yet the Teams link from the
  // description is the result.
  EXPECT_EQ(events[3].link->platform, MeetingPlatform::teams);
}

TEST(GoogleCalendarAPI, AnErrorBodyThrowsItsMessage) {
  const std::string body = R"({"error": {"code": 401, "message": "Invalid Credentials"}})";
  // The inner catch compares the message and then rethrows, so that EXPECT_THROW still sees the
  // exception. If nothing were thrown, the catch would be skipped and EXPECT_THROW would fail.
  EXPECT_THROW(
      {
        try {
          GoogleCalendarAPI::parseEvents(body);
        } catch (const OAuthError& error) {
          EXPECT_EQ(error, OAuthError::badResponse("Invalid Credentials"));
          throw;
        }
      },
      OAuthError);
  EXPECT_THROW(GoogleCalendarAPI::parseCalendarList(body), OAuthError);
  // An empty array is valid JSON but not an object, so it throws, whereas the empty object above
  // gives an empty list.
  EXPECT_THROW(GoogleCalendarAPI::parseCalendarList("[]"), OAuthError);
}

}  // namespace
}  // namespace nelva
