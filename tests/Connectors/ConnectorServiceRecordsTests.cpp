#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "NelvaCore/Connectors/ConnectorServiceRecords.hpp"

namespace nelva {
namespace {

const Date t0 = *Date::fromISO8601("2026-03-11T09:30:00Z");

TEST(SlackTimestamp, FromAPermalink) {
  struct Case {
    std::string text;
    std::optional<std::string> timestamp;
  };
  const Case cases[] = {
      {"https://acme.slack.com/archives/C0123/p1712345678123456", "1712345678.123456"},
      {"see <https://acme.slack.com/archives/C0123/p1712345678123456?thread_ts=1.2|here>",
       "1712345678.123456"},
      {"https://acme.slack.com/archives/C0123/p17123456781234567890", "1712345678.123456"},
      {"https://acme.slack.com/archives/C0123/p171234567812345", std::nullopt},
      {"https://acme.slack.com/archives/C0123/1712345678123456", std::nullopt},
      {"1712345678123456", std::nullopt},
      {"/p123/p1712345678123456 /p9999999999999999", "1712345678.123456"},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(slackTimestamp(c.text), c.timestamp);
  }
}

TEST(CalendarEventOrder, ByStartKeepingTheGatheredOrderOfEqualStarts) {
  auto event = [](const char* id, const char* title, double start, double end) {
    return CalendarEventInfo{.id = id, .title = title, .start = t0 + start, .end = t0 + end};
  };
  std::vector<CalendarEventInfo> events{
      event("b", "Zeta", 60, 120),   event("c", "Alpha", 60, 61), event("a", "Late", 3600, 3700),
      event("d", "Omega", 59, 9999), event("e", "Beta", 60, 90),
  };
  sortByStart(events);
  std::vector<std::string> ids;
  for (const auto& e : events) ids.push_back(e.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"d", "b", "c", "e", "a"}));
}

TEST(MeetLook, ComparesFieldByField) {
  const MeetConferenceRecord record{.name = "conferenceRecords/a", .start = t0};
  const MeetLook withRecord{.record = record,
                            .participants = {{.name = "p/1", .displayName = "Nadia"}},
                            .transcripts = {{.name = "t/1"}},
                            .entries = {{.participant = "p/1", .start = t0, .end = t0 + 1}}};
  MeetLook withoutRecord = withRecord;
  withoutRecord.record.reset();
  EXPECT_NE(withRecord, withoutRecord);
  EXPECT_EQ(withRecord, MeetLook(withRecord));
  MeetLook reordered = withRecord;
  reordered.participants.push_back({.name = "p/2"});
  EXPECT_NE(reordered, withRecord);
  EXPECT_EQ(MeetLook{}, (MeetLook{.record = std::nullopt}));

  EXPECT_EQ((ConnectorDisconnected{.revoked = true}), (ConnectorDisconnected{.revoked = true}));
  EXPECT_NE((ConnectorDisconnected{.revoked = false, .note = "Remove access at Slack."}),
            (ConnectorDisconnected{.revoked = false}));
}

}  // namespace
}  // namespace nelva
