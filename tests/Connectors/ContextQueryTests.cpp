#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "NelvaCore/Connectors/ContextQuery.hpp"

namespace nelva {
namespace {

using Strings = std::vector<std::string>;

Date at(const char* iso) { return *Date::fromISO8601(iso); }

CalendarEventInfo event(std::string title, std::vector<CalendarAttendee> attendees = {},
                        std::optional<std::string> notes = std::nullopt) {
  CalendarEventInfo info;
  info.id = "e1";
  info.title = std::move(title);
  info.start = at("2026-03-05T10:00:00Z");
  info.end = at("2026-03-05T11:00:00Z");
  info.attendees = std::move(attendees);
  info.notes = std::move(notes);
  return info;
}

TEST(ContextQueryKeywords, TitleWordsWithoutStopwordsNumbersAndRepeats) {
  struct Case {
    std::string title;
    Strings keywords;
  };
  const Case cases[] = {
      {"Weekly: sync/Budget-2025 (hiring plan) Q3", {"budget-2025", "hiring", "plan"}},
      {"2025 planning 2025 planning", {"planning"}},
      {"Team sync 1:1 2026", {}},
      {"Stand-up — check-in with Ops’s crew", {"ops", "crew"}},
      // Two Bangla characters are too few; a number in Bengali digits is dropped.
      {"বাজেট পর্যালোচনা ২০২৫ সভা কি", {"বাজেট", "পর্যালোচনা"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(ContextQuery(event(c.title)).keywords, c.keywords);
  }
  EXPECT_EQ(ContextQuery::stopwords().size(), 44u);
}

TEST(ContextQuery, TheExampleMeetingEndToEnd) {
  const auto query =
      ContextQuery(event("Budget review: Hiring plan with Acme",
                         {{.name = "Me", .email = "me@nelva.app", .isMe = true},
                          {.name = "Rafi Uddin", .email = "Rafi@Acme.com"},
                          {.name = "nadia@acme.com", .email = "nadia@acme.com"},
                          {.name = "Karim"}},
                         "Agenda (https://acme.slack.com/archives/C01/p1700000000) and "
                         "https://www.notion.so/acme/Plan-0123456789abcdef0123456789abcdef. Old: "
                         "https://www.notion.so/acme/no-id, <https://example.com/x>"));
  EXPECT_EQ(query.keywords, (Strings{"budget", "hiring", "plan", "acme"}));
  EXPECT_EQ(query.names, (Strings{"Rafi Uddin", "Karim"}));
  EXPECT_EQ(query.emails, (Strings{"Rafi@Acme.com", "nadia@acme.com"}));
  EXPECT_EQ(query.slackLinks, (Strings{"https://acme.slack.com/archives/C01/p1700000000"}));
  EXPECT_EQ(query.notionLinks,
            (Strings{"https://www.notion.so/acme/Plan-0123456789abcdef0123456789abcdef."}));
  EXPECT_EQ(query.start, at("2026-03-05T10:00:00Z"));
  EXPECT_FALSE(query.isEmpty());
  EXPECT_EQ(query.gmailQuery(),
            "(from:Rafi@Acme.com OR to:Rafi@Acme.com OR from:nadia@acme.com OR to:nadia@acme.com)"
            " newer_than:30d -in:chats {budget hiring plan acme}");
  EXPECT_EQ(query.slackQuery(*ZonedCalendar::make("Asia/Dhaka", "en_US")),
            "budget hiring plan after:2026-02-19");
  EXPECT_EQ(query.notionQuery(), "budget hiring plan");
}

TEST(ContextQuery, SearchStringsAreAbsentWithoutWhatTheyNeed) {
  const auto namesOnly = ContextQuery(event("Weekly sync", {{.name = "Rafi"}}));
  EXPECT_TRUE(namesOnly.isEmpty());
  EXPECT_EQ(namesOnly.names, Strings{"Rafi"});
  EXPECT_FALSE(namesOnly.gmailQuery());
  EXPECT_FALSE(namesOnly.slackQuery());
  EXPECT_FALSE(namesOnly.notionQuery());

  const auto keywordsOnly = ContextQuery(event("Roadmap"));
  EXPECT_FALSE(keywordsOnly.gmailQuery());
  EXPECT_EQ(keywordsOnly.notionQuery(), "roadmap");

  std::vector<CalendarAttendee> seven;
  for (int i = 1; i <= 7; ++i) {
    seven.push_back({.name = "P" + std::to_string(i), .email = "p" + std::to_string(i) + "@x.io"});
  }
  const auto many = ContextQuery(event("Daily", seven));
  EXPECT_EQ(many.gmailQuery(),
            "(from:p1@x.io OR to:p1@x.io OR from:p2@x.io OR to:p2@x.io OR from:p3@x.io OR "
            "to:p3@x.io OR from:p4@x.io OR to:p4@x.io OR from:p5@x.io OR to:p5@x.io OR "
            "from:p6@x.io OR to:p6@x.io) newer_than:30d -in:chats");
}

TEST(ContextQuery, SlackDateIsTheCalendarDateFourteenDaysBeforeAcrossDaylightSaving) {
  // 2026-03-20 09:00 in New York (EDT); 14 days earlier is 2026-03-06, still EST.
  ContextQuery query({"launch"}, {}, {}, {}, {}, at("2026-03-20T13:00:00Z"));
  EXPECT_EQ(query.slackQuery(*ZonedCalendar::make("America/New_York", "en_US")),
            "launch after:2026-03-06");
  // 00:30 local in Dhaka is still the previous day in UTC: the zone decides the date.
  ContextQuery early({"launch"}, {}, {}, {}, {}, at("2026-03-19T18:30:00Z"));
  EXPECT_EQ(early.slackQuery(*ZonedCalendar::make("Asia/Dhaka", "en_US")),
            "launch after:2026-03-06");
  EXPECT_EQ(early.slackQuery(*ZonedCalendar::make("UTC", "en_US")), "launch after:2026-03-05");
}

TEST(ContextQueryURLs, LinksEndAtTheirClosingCharacters) {
  struct Case {
    std::string text;
    Strings urls;
  };
  const Case cases[] = {
      {"see (https://a.io/x) now", {"https://a.io/x"}},
      {"see https://a.io/x. Then http://b.io/y, ok", {"https://a.io/x.", "http://b.io/y,"}},
      {"[https://a.io/z] \"https://a.io/q\" 'https://a.io/w' <https://a.io/v>",
       {"https://a.io/z", "https://a.io/q", "https://a.io/w", "https://a.io/v"}},
      {"https://a.io https://a.io", {"https://a.io", "https://a.io"}},
      {"ftp://a.io and https:/broken", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ContextQuery::urls(c.text), c.urls);
  }
}

TEST(ContextQueryWords, CutsAtEverythingButLettersNumbersAndHyphens) {
  EXPECT_EQ(ContextQuery::words("Rafi's Q3/plan: stand-up—now ১০টা"),
            (Strings{"rafi", "s", "q3", "plan", "stand-up", "now", "১০টা"}));
  EXPECT_EQ(ContextQuery::words("মিটিং, কিন্তু"), (Strings{"মিটিং", "কিন্তু"}));
  EXPECT_TRUE(ContextQuery::words(" :/. ").empty());
}

}  // namespace
}  // namespace nelva
