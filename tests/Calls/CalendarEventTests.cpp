/*
 * Checks that calendar events survive being written as JSON and read back, and that the values
 * shown for attendees are derived correctly. The JSON tests start from one complete event, change
 * or remove parts of it, and compare the decoded result with the original by value. Malformed
 * input must fail with the path of the offending key, so the error can be traced to its place in
 * the text. The remaining tests work on attendees alone: who else is in the meeting, which initial
 * to show, and how to make a readable name from a mail address.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>

#include "NelvaCore/Calls/CalendarEvent.hpp"

namespace nelva {
namespace {

// The result is dereferenced unchecked, so the text passed in must be a valid ISO 8601 date.
Date at(const char* iso) { return *Date::fromISO8601(iso); }

// Fills every optional field except the second attendee's email, so a single round trip covers
// both a present and an absent address. Each call builds a separate value that tests may change
// freely.
CalendarEventInfo fullEvent() {
  return CalendarEventInfo{
      .id = "evt-42",
      .title = "Design review",
      .start = at("2026-03-05T10:00:00Z"),
      .end = at("2026-03-05T11:00:00Z"),
      .attendees = {{.name = "Rahim Uddin", .email = "rahim@example.com", .isMe = false},
                    {.name = "Me Myself", .isMe = true}},
      .link = MeetingLink{.platform = MeetingPlatform::zoom, .url = "https://zoom.us/j/123"},
      .notes = "Agenda: pricing",
      .source = ConnectorID::googleCalendar};
}

// ---------------------------------------------------------------------------------------------
// JSON

TEST(CalendarEventJson, FullEventRoundTripsWithIsoDates) {
  const CalendarEventInfo event = fullEvent();
  const Json json = event;
  EXPECT_EQ(json["start"], "2026-03-05T10:00:00Z");
  EXPECT_EQ(json["end"], "2026-03-05T11:00:00Z");
  EXPECT_EQ(json["source"], "googleCalendar");
  EXPECT_EQ(json["link"], (Json{{"platform", "zoom"}, {"url", "https://zoom.us/j/123"}}));
  EXPECT_EQ(json["attendees"][0],
            (Json{{"name", "Rahim Uddin"}, {"email", "rahim@example.com"}, {"isMe", false}}));
  // Goes through text rather than the Json value alone, so parsing and printing are part of the
  // round trip.
  EXPECT_EQ(JsonFields::parse(JsonFields::compact(json)).get<CalendarEventInfo>(), event);
}

TEST(CalendarEventJson, AbsentOptionalsAreLeftOutAndReadBackAsNone) {
  CalendarEventInfo event = fullEvent();
  event.link.reset();
  event.notes.reset();
  event.source.reset();
  event.attendees = {{.name = "Anna", .isMe = false}};
  const Json json = event;
  // An absent optional must leave no key behind, not a null. Reading accepts both forms, as the
  // next test shows.
  EXPECT_FALSE(json.contains("link"));
  EXPECT_FALSE(json.contains("notes"));
  EXPECT_FALSE(json.contains("source"));
  EXPECT_FALSE(json["attendees"][0].contains("email"));
  EXPECT_EQ(json.get<CalendarEventInfo>(), event);
}

TEST(CalendarEventJson, NullOptionalsReadAsNone) {
  const auto attendee =
      JsonFields::parse(R"({"name":"Anna","email":null,"isMe":true})").get<CalendarAttendee>();
  EXPECT_EQ(attendee, (CalendarAttendee{.name = "Anna", .email = std::nullopt, .isMe = true}));
  const Json again = attendee;
  EXPECT_FALSE(again.contains("email"));

  // The extra "unknown" key is ignored, so text that carries additional fields can still be read.
  const auto event = JsonFields::parse(R"({"id":"e","title":"t","start":"2026-01-01T00:00:00Z",)"
                                       R"("end":"2026-01-01T01:00:00Z","attendees":[],"link":null,)"
                                       R"("notes":null,"source":null,"unknown":{"x":1}})")
                         .get<CalendarEventInfo>();
  EXPECT_FALSE(event.link || event.notes || event.source);
}

TEST(CalendarEventJson, BadInputFailsNamingTheKey) {
  // Has no braces, so each row can add its own fields and close the object.
  const std::string base =
      R"("id":"e","title":"t","start":"2026-01-01T00:00:00Z","end":"2026-01-01T01:00:00Z")";
  struct Case {
    std::string json;
    std::string path;
  };
  // A missing attendee list is an error, unlike a missing link, notes or source. Paths go down to
  // the innermost key, with list positions counted from zero, as in "attendees[0].isMe".
  const Case cases[] = {
      {"{" + base + "}", "attendees"},
      {"{" + base + R"(,"attendees":[{"name":"A"}]})", "attendees[0].isMe"},
      {"{" + base + R"(,"attendees":[{"name":"A","isMe":"yes"}]})", "attendees[0].isMe"},
      {"{" + base + R"(,"attendees":[{"name":7,"isMe":true}]})", "attendees[0].name"},
      {"{" + base + R"(,"attendees":[],"source":"outlook"})", "source"},
      {"{" + base + R"(,"attendees":[],"link":{"platform":"zoom"}})", "link.url"},
      {"{" + base + R"(,"attendees":{}})", "attendees"},
      {R"({"id":"e","title":"t","start":"yesterday","end":"2026-01-01T01:00:00Z","attendees":[]})",
       "start"},
      {R"({"id":"e","title":"t","start":1000,"end":"2026-01-01T01:00:00Z","attendees":[]})",
       "start"},
      {R"({"id":5,"title":"t","start":"2026-01-01T00:00:00Z","end":"2026-01-01T01:00:00Z","attendees":[]})",
       "id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    try {
      JsonFields::decode<CalendarEventInfo>(JsonFields::parse(c.json));
      // Reached when decoding did not throw. It records a failure without throwing, so the
      // remaining rows still run.
      ADD_FAILURE() << "decoded";
    } catch (const JsonDecodingError& error) {
      EXPECT_EQ(error.path(), c.path);
    }
  }
}

TEST(CalendarEventJson, DatesWithoutATextFormAreRefusedWhenWritten) {
  // 1e300 is finite but lies far outside any calendar year, so checking for NaN and infinity alone
  // would not be enough.
  for (double seconds :
       {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1e300}) {
    SCOPED_TRACE(seconds);
    CalendarEventInfo event = fullEvent();
    event.end = Date{seconds};
    EXPECT_THROW({ Json json = event; }, JsonEncodingError);
  }
}

TEST(CalendarEventJson, EveryConnectorReadsBackFromTheFileText) {
  // Runs over the enum itself, so a new connector is covered without a change here.
  for (ConnectorID source : allValues<ConnectorID>()) {
    SCOPED_TRACE(std::string(toString(source)));
    CalendarEventInfo event = fullEvent();
    event.source = source;
    const Json json = event;
    EXPECT_EQ(JsonFields::parse(JsonFields::pretty(json)).get<CalendarEventInfo>(), event);
  }
  EXPECT_EQ(Json(ConnectorID::outlookCalendar), "outlookCalendar");
  EXPECT_FALSE(parseEnum<ConnectorID>("Gmail"));
  EXPECT_THROW(JsonFields::decode<ConnectorID>(Json("mail")), JsonDecodingError);
}

TEST(CalendarEvent, EqualityAndHashCoverEveryField) {
  const CalendarEventInfo base = fullEvent();
  std::unordered_set<CalendarEventInfo> set{base};
  // The lookup uses a separately built event, so it succeeds only if equal events also have equal
  // hashes.
  EXPECT_TRUE(set.contains(fullEvent()));

  CalendarEventInfo other = base;
  other.attendees[1].email = "me@example.com";
  EXPECT_NE(other, base);
  // Starting again from the base each time makes every inequality rest on one changed field.
  other = base;
  other.source = ConnectorID::outlookCalendar;
  EXPECT_NE(other, base);
  other = base;
  other.link->url += "4";
  EXPECT_NE(other, base);
}

// ---------------------------------------------------------------------------------------------
// Derived values

TEST(CalendarEvent, OthersLeavesOutEveryAttendeeMarkedAsTheUser) {
  CalendarEventInfo event = fullEvent();
  // "B" and "D" leave isMe unset and must count as others, so the default has to be false. The
  // order of the list is kept.
  event.attendees = {
      {.name = "A", .isMe = true}, {.name = "B"}, {.name = "C", .isMe = true}, {.name = "D"}};
  const auto others = event.others();
  ASSERT_EQ(others.size(), 2u);
  EXPECT_EQ(others[0].name, "B");
  EXPECT_EQ(others[1].name, "D");

  event.attendees = {{.name = "A", .isMe = true}, {.name = "C", .isMe = true}};
  EXPECT_TRUE(event.others().empty());
}

TEST(CalendarAttendee, Initial) {
  struct Case {
    const char* name;
    const char* initial;
  };
  // The initial is the first visible character after leading whitespace, not the first byte or
  // code point: "e" with a combining accent stays together. With nothing visible the result is
  // "?".
  const Case cases[] = {
      {"alpha", "A"},
      {" \talpha", "A"},
      {"   ", "?"},
      {"", "?"},
      {"ßen", "SS"},             // full upper-casing may give more than one character
      {"রহিম", "র"},             // a letter without case stays
      {"e\u0301va", "E\u0301"},  // the first character with its mark
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ((CalendarAttendee{.name = c.name}.initial()), c.initial);
  }
}

TEST(CalendarAttendee, DisplayName) {
  struct Case {
    std::optional<std::string> name;
    std::optional<std::string> email;
    std::string expected;
  };
  const Case cases[] = {
      {" Alpha Beta\t", "zeta@example.com", "Alpha Beta"},
      {std::nullopt, "first.second_third+tag@example.com", "First Second Third Tag"},
      {std::nullopt, "first.last.1987@example.com", "First Last"},
      {std::nullopt, "12345@example.com", "12345@example.com"},
      {std::nullopt, "JOHN-o'NEIL@example.com", "John O'neil"},
      {"anna.k@example.com", std::nullopt, "Anna K"},  // a name holding "@" is built from
      {"anna.k@example.com", "bob@x.org", "Bob"},      // the address when one is given
      {"", "maria.garcia@example.com", "Maria Garcia"},
      {std::nullopt, std::nullopt, ""},
      {"   ", std::nullopt, "   "},
      {std::nullopt, "@@@", "@@@"},
      {std::nullopt, "@lead@example.com", "Lead"},
      {std::nullopt, "ali.\u09E7\u09E8@example.com", "Ali"},  // Bengali digits are numeric
      {std::nullopt, "ali.\u2167@example.com", "Ali"},        // so is a Roman numeral
      {std::nullopt, "\u00E9lise.dupont@example.fr", "\u00C9lise Dupont"},
  };
  for (const auto& c : cases) {
    // The placeholder keeps a missing value apart from an empty one in the failure message.
    SCOPED_TRACE(c.name.value_or("<none>") + " / " + c.email.value_or("<none>"));
    EXPECT_EQ(CalendarAttendee::displayName(c.name, c.email), c.expected);
  }
}

}  // namespace
}  // namespace nelva
