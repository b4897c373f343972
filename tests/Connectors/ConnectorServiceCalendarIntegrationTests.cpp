// Calendar events, the people index and missing scopes of the connector service, with the
// Google and Microsoft APIs served by a loopback server in the order the service asks.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "NelvaCore/Connectors/OAuthProvider.hpp"
#include "tests/Connectors/ServiceTestSupport.hpp"
#include "tests/Connectors/ThrownError.hpp"

namespace nelva {
namespace {

using testing::thrownBy;

const Date now = *Date::fromISO8601("2026-03-11T10:30:00Z");

std::string googleEvent(const std::string& id, const std::string& title, const std::string& start,
                        const std::string& attendees = "[]") {
  return R"({"id":")" + id + R"(","summary":")" + title + R"(","start":{"dateTime":")" + start +
         R"("},"end":{"dateTime":"2026-03-11T13:00:00Z"},"attendees":)" + attendees + "}";
}
std::string googleEvents(const std::vector<std::string>& items) {
  std::string list;
  for (const auto& item : items) list += (list.empty() ? "" : ",") + item;
  return R"({"summary":"ana@acme.com","items":[)" + list + "]}";
}
std::vector<std::string> idsOf(const std::vector<CalendarEventInfo>& events) {
  std::vector<std::string> ids;
  for (const auto& event : events) ids.push_back(event.id);
  return ids;
}
std::string peoplePage(const std::string& key, const std::string& name, const std::string& email,
                       const std::string& next = "") {
  return R"({")" + key + R"(":[{"resourceName":"people/)" + name +
         R"(","names":[{"displayName":")" + name + R"("}],"emailAddresses":[{"value":")" + email +
         R"("}]}])" + (next.empty() ? "" : R"(,"nextPageToken":")" + next + R"(")") + "}";
}

class CalendarTest : public testing::ServiceFixture {
 protected:
  void SetUp() override { storeAccess(ConnectorID::googleCalendar, "cal-token"); }
  // A fresh people index, so that events need no people requests.
  void keepFreshIndex() {
    auto index = PeopleIndex::build(
        {{PeopleSource::contacts,
          {PersonName::make("Nadia Islam", {"nadia@acme.com"}, std::string("c1"))}}},
        now);
    service_.cache.write(index, "people", ConnectorID::googleCalendar);
  }
  std::size_t countOf(std::string_view part) {
    std::size_t count = 0;
    for (const auto& url : http_->urls()) count += url.find(part) != std::string::npos;
    return count;
  }
};

TEST_F(CalendarTest, GoogleEventsOfSeveralCalendarsComeOnceSortedNamedAndKept) {
  keepFreshIndex();
  reply(
      R"({"items":[{"id":"team@acme.com","selected":true},{"id":"ana@acme.com","primary":true}]})");
  reply(googleEvents(
      {googleEvent("e1", "Standup", "2026-03-11T10:00:00Z", R"([{"email":"nadia@acme.com"}])"),
       googleEvent("e2", "Review", "2026-03-11T12:00:00Z")}));
  reply(googleEvents({googleEvent("e2", "Review (team copy)", "2026-03-11T12:00:00Z"),
                      googleEvent("e3", "Lunch", "2026-03-11T11:00:00Z"),
                      googleEvent("e4", "Sync", "2026-03-11T10:00:00Z")}));

  const auto events = service_.events(ConnectorID::googleCalendar, now, 3600, 7200);
  EXPECT_EQ(idsOf(events),
            (std::vector<std::string>{"google:e1", "google:e4", "google:e3", "google:e2"}));
  EXPECT_EQ(events[3].title, "Review");
  ASSERT_EQ(events[0].attendees.size(), 1u);
  EXPECT_EQ(events[0].attendees[0].name, "Nadia Islam");

  const auto urls = http_->urls();
  ASSERT_EQ(urls.size(), 3u);
  EXPECT_TRUE(urls[0].starts_with("https://www.googleapis.com/calendar/v3/users/me/calendarList"));
  EXPECT_THAT(urls[1], ::testing::HasSubstr("/calendars/ana%40acme.com/events?"));
  EXPECT_EQ(testing::queryItem(urls[1], "timeMin"), "2026-03-11T09:30:00Z");
  EXPECT_EQ(testing::queryItem(urls[1], "timeMax"), "2026-03-11T12:30:00Z");
  EXPECT_THAT(urls[2], ::testing::HasSubstr("/calendars/team%40acme.com/events?"));
  EXPECT_EQ(testing::bearerOf(http_->requests()[2]), "Bearer cal-token");
  EXPECT_EQ(service_.cachedEvents(ConnectorID::googleCalendar), events);
}

TEST_F(CalendarTest, CalendarFailuresFollowTheirPlaceInTheList) {
  const std::string two =
      R"({"items":[{"id":"ana@acme.com","primary":true},{"id":"b@acme.com","selected":true}]})";
  const std::string error = R"({"error":{"message":"Not Found"}})";
  const std::string good = googleEvents({googleEvent("e1", "Standup", "2026-03-11T10:00:00Z")});
  struct Case {
    std::string name;
    std::vector<std::string> answers;
    std::optional<OAuthError> thrown;
    std::vector<std::string> ids;
    std::string firstCalendar;
  } cases[] = {
      {"calendar list not JSON", {"<html>", good}, std::nullopt, {"google:e1"}, "primary"},
      {"calendar list empty", {R"({"items":[]})", good}, std::nullopt, {"google:e1"}, "primary"},
      {"later calendar fails", {two, good, error}, std::nullopt, {"google:e1"}, "ana%40acme.com"},
      {"first calendar fails",
       {two, error},
       OAuthError::badResponse("Not Found"),
       {},
       "ana%40acme.com"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    keepFreshIndex();
    service_.cache.write(std::vector<CalendarEventInfo>{}, "events", ConnectorID::googleCalendar);
    const std::string before =
        testing::readFile(service_.cache.folder(ConnectorID::googleCalendar) / "events.json");
    http_->clear();
    for (const auto& answer : c.answers) reply(answer);
    if (c.thrown) {
      EXPECT_EQ(thrownBy([&] { service_.events(ConnectorID::googleCalendar, now, 60, 60); }),
                *c.thrown);
      EXPECT_EQ(
          testing::readFile(service_.cache.folder(ConnectorID::googleCalendar) / "events.json"),
          before);
    } else {
      EXPECT_EQ(idsOf(service_.events(ConnectorID::googleCalendar, now, 60, 60)), c.ids);
      EXPECT_EQ(idsOf(service_.cachedEvents(ConnectorID::googleCalendar)), c.ids);
    }
    const auto urls = http_->urls();
    ASSERT_EQ(urls.size(), c.answers.size());
    EXPECT_THAT(urls[1], ::testing::HasSubstr("/calendars/" + c.firstCalendar + "/events?"));
  }
}

TEST_F(CalendarTest, OutlookEventsKeepTheAnswersOrderAndKnowTheUser) {
  storeAccess(ConnectorID::outlookCalendar, "ms-token", "me@contoso.com");
  reply(R"({"value":[
    {"id":"A2","subject":"Later first","start":{"dateTime":"2026-03-11T12:00:00.0000000"},
     "end":{"dateTime":"2026-03-11T13:00:00.0000000"}},
    {"id":"A1","subject":"Mine","start":{"dateTime":"2026-03-11T09:00:00.0000000"},
     "end":{"dateTime":"2026-03-11T10:00:00.0000000"},
     "attendees":[{"type":"required","emailAddress":{"name":"Me","address":"ME@contoso.com"}}]}]})");
  const auto events = service_.events(ConnectorID::outlookCalendar, now, 600, 600);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].title, "Later first");
  EXPECT_EQ(events[1].title, "Mine");
  ASSERT_FALSE(events[1].attendees.empty());
  EXPECT_TRUE(events[1].attendees[0].isMe);
  const auto urls = http_->urls();
  ASSERT_EQ(urls.size(), 1u);
  EXPECT_TRUE(urls[0].starts_with("https://graph.microsoft.com/v1.0/me/calendarView?"));
  EXPECT_EQ(service_.cachedEvents(ConnectorID::outlookCalendar), events);
  EXPECT_TRUE(service_.cachedEvents(ConnectorID::googleCalendar).empty());
}

TEST_F(CalendarTest, OtherConnectorsGiveNoEventsButStillNeedASignIn) {
  storeAccess(ConnectorID::slack, "xoxp-1");
  EXPECT_TRUE(service_.events(ConnectorID::slack, now, 60, 60).empty());
  EXPECT_EQ(thrownBy([&] { service_.events(ConnectorID::macCalendar, now, 60, 60); }),
            OAuthError::notConnected());
  EXPECT_EQ(thrownBy([&] { service_.events(ConnectorID::outlookCalendar, now, 60, 60); }),
            OAuthError::notConnected());
  EXPECT_TRUE(http_->requests().empty());
}

TEST_F(CalendarTest, KeptEventsThatAreNotAListOfEventsReadAsNone) {
  service_.cache.write(std::vector<std::string>{"x"}, "events", ConnectorID::googleCalendar);
  EXPECT_TRUE(service_.cachedEvents(ConnectorID::googleCalendar).empty());
  EXPECT_TRUE(service_.cachedEvents(ConnectorID::outlookCalendar).empty());
}

TEST_F(CalendarTest, TheKeptPeopleIndexIsFreshForExactlyADay) {
  struct Case {
    std::string name;
    std::optional<double> age;
    bool rebuilt;
  } cases[] = {
      {"exactly a day old", 86400, false},
      {"a second older", 86401, true},
      {"dated after now", -100, false},
      {"none kept", std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service_.cache.clear(ConnectorID::googleCalendar);
    http_->clear();
    std::optional<PeopleIndex> kept;
    if (c.age) {
      kept = PeopleIndex::build({{PeopleSource::directory, {}}}, now + -*c.age);
      service_.cache.write(*kept, "people", ConnectorID::googleCalendar);
    }
    if (c.rebuilt) {
      reply(peoplePage("people", "Dir", "dir@acme.com"));
      reply(peoplePage("connections", "Con", "con@acme.com"));
      reply(peoplePage("otherContacts", "Oth", "oth@acme.com"));
    }
    const auto index = service_.peopleIndex(now, 5);
    ASSERT_TRUE(index);
    if (!c.rebuilt) {
      EXPECT_EQ(*index, *kept);
      EXPECT_TRUE(http_->requests().empty());
      continue;
    }
    EXPECT_EQ(index->built, now);
    EXPECT_EQ(index->sources,
              (std::vector<PeopleSource>{PeopleSource::directory, PeopleSource::contacts,
                                         PeopleSource::otherContacts}));
    EXPECT_EQ(index->nameOfEmail("oth@acme.com"), "Oth");
    EXPECT_EQ(http_->requests().size(), 3u);
    EXPECT_EQ(service_.cache.read<PeopleIndex>("people", ConnectorID::googleCalendar), index);
  }
}

TEST_F(CalendarTest, AFailedPeopleListIsLeftOutOfTheIndex) {
  server_.reply({.status = 403, .body = R"({"people":[]})"});
  reply(peoplePage("connections", "Con", "con@acme.com"));
  reply(peoplePage("otherContacts", "Oth", "oth@acme.com"));
  const auto index = service_.peopleIndex(now, 5);
  ASSERT_TRUE(index);
  EXPECT_EQ(index->sources,
            (std::vector<PeopleSource>{PeopleSource::contacts, PeopleSource::otherContacts}));
  const auto urls = http_->urls();
  ASSERT_EQ(urls.size(), 3u);
  EXPECT_TRUE(urls[0].starts_with("https://people.googleapis.com/v1/people:listDirectoryPeople?"));
  EXPECT_TRUE(urls[1].starts_with("https://people.googleapis.com/v1/people/me/connections?"));
  EXPECT_TRUE(urls[2].starts_with("https://people.googleapis.com/v1/otherContacts?"));
}

TEST_F(CalendarTest, AListThatAlwaysHasMoreStopsAtTheMostPages) {
  for (int page = 0; page < 6; ++page) {
    reply(peoplePage("people", "Dir" + std::to_string(page), "d@acme.com",
                     "next" + std::to_string(page)));
  }
  const auto index = service_.peopleIndex(now, 5);
  ASSERT_TRUE(index);
  EXPECT_EQ(countOf("listDirectoryPeople"), 5u);
  EXPECT_EQ(testing::queryItem(http_->urls()[4], "pageToken"), "next3");
  // The sixth scripted page went to the contacts list, whose answer shape it does not have.
  EXPECT_EQ(index->sources.front(), PeopleSource::directory);
}

TEST_F(CalendarTest, WithoutAFreshIndexOrASignInTheStaleIndexIsTheAnswer) {
  const auto stale = PeopleIndex::build({{PeopleSource::contacts, {}}}, now + -90000);
  service_.cache.write(stale, "people", ConnectorID::googleCalendar);
  // Every list fails: the stale index stands.
  for (int list = 0; list < 3; ++list) reply(500, "{}");
  EXPECT_EQ(service_.peopleIndex(now, 5), stale);
  // No sign-in: no request at all.
  secrets_->delete_(TokenStore::key(ConnectorID::googleCalendar));
  http_->clear();
  EXPECT_EQ(service_.peopleIndex(now, 5), stale);
  service_.cache.clear(ConnectorID::googleCalendar);
  EXPECT_EQ(service_.peopleIndex(now, 5), std::nullopt);
  EXPECT_TRUE(http_->requests().empty());
}

TEST_F(CalendarTest, MissingScopesAreTheConnectorsOwnThatTheTokenLacks) {
  const auto& calendar = OAuthProvider::googleCalendarScopes();
  const std::string meet = OAuthProvider::meetScopes()[0];
  struct Case {
    ConnectorID id;
    std::optional<std::string> scope;
    std::vector<std::string> missing;
  } cases[] = {
      {ConnectorID::googleCalendar,
       calendar[0] + " " + calendar[1] + " " + calendar[2],
       {calendar[3], calendar[4]}},
      {ConnectorID::googleCalendar, std::nullopt, {}},
      {ConnectorID::googleMeet, calendar[0], {meet}},
      {ConnectorID::outlookCalendar, "User.Read", {"Calendars.Read"}},
      {ConnectorID::gmail, "", OAuthProvider::gmailScopes()},
      {ConnectorID::slack, "", {}},
      {ConnectorID::notion, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(toString(c.id));
    store(c.id, {.accessToken = "t", .scope = c.scope});
    EXPECT_EQ(service_.missingScopes(c.id), c.missing);
  }
  EXPECT_TRUE(service_.missingScopes(ConnectorID::macCalendar).empty());
}

}  // namespace
}  // namespace nelva
