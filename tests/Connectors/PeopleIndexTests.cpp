/*
 * Follows people's names from the Google People API into an index and on to calendar attendees.
 * The first tests compare request addresses and parse literal JSON answers, with no network
 * involved. The later ones build an index from lists grouped by source, look names up by email and
 * by id, and use it to fill in attendees. A fixed build time keeps the checks on the index's age
 * exact, and the last test covers its stored JSON form.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "NelvaCore/Connectors/GooglePeopleAPI.hpp"
#include "NelvaCore/Connectors/OAuthError.hpp"
#include "NelvaCore/Connectors/PeopleIndex.hpp"
#include "tests/Connectors/ThrownError.hpp"

namespace nelva {
namespace {

using testing::thrownBy;

const Date t0 = *Date::fromISO8601("2026-03-11T09:30:00Z");

TEST(GooglePeopleAPI, ListAndBatchRequests) {
  const std::string v1 = "https://people.googleapis.com/v1/";
  struct Case {
    HTTPRequest request;
    std::string url;
  };
  std::vector<std::string> ids;
  for (int i = 0; i < 250; ++i) ids.push_back("c" + std::to_string(i));
  std::string first200;
  // 250 ids go in, but the expected address ends with c199: a batch request takes the first 200
  // and drops the rest. A caller with more ids has to split them up itself.
  for (int i = 0; i < 200; ++i) first200 += "resourceNames=people/c" + std::to_string(i) + "&";
  // Duplicate ids are passed on as they are, and an empty list still gives a valid address without
  // resourceNames. In the page token "+" must become %2B, since a bare plus in a query can be read
  // as a space. The commas of the field masks stay unescaped.
  const Case cases[] = {
      {GooglePeopleAPI::listRequest(PeopleSource::directory, "tok", std::nullopt),
       v1 + "people:listDirectoryPeople?readMask=names,emailAddresses&"
            "sources=DIRECTORY_SOURCE_TYPE_DOMAIN_PROFILE&pageSize=1000"},
      {GooglePeopleAPI::listRequest(PeopleSource::contacts, "tok", std::nullopt),
       v1 + "people/me/connections?personFields=names,emailAddresses&pageSize=1000"},
      {GooglePeopleAPI::listRequest(PeopleSource::otherContacts, "tok", "a+b&c=d"),
       v1 + "otherContacts?readMask=names,emailAddresses&pageSize=1000&pageToken=a%2Bb%26c%3Dd"},
      {GooglePeopleAPI::batchGetRequest("tok", {}),
       v1 + "people:batchGet?personFields=names,emailAddresses"},
      {GooglePeopleAPI::batchGetRequest("tok", {"1", "2", "1"}),
       v1 + "people:batchGet?resourceNames=people/1&resourceNames=people/2&"
            "resourceNames=people/1&personFields=names,emailAddresses"},
      {GooglePeopleAPI::batchGetRequest("tok", ids),
       v1 + "people:batchGet?" + first200 + "personFields=names,emailAddresses"},
      // An id travels as a query value: nothing in it reaches the path or adds a parameter.
      {GooglePeopleAPI::batchGetRequest("tok", {"../x?y=1&personFields=z#f"}),
       v1 + "people:batchGet?resourceNames=people/../x?y%3D1%26personFields%3Dz%23f&"
            "personFields=names,emailAddresses"},
  };
  for (const Case& c : cases) {
    // Cut to 120 characters because the address with 200 ids runs to thousands.
    SCOPED_TRACE(c.url.substr(0, 120));
    EXPECT_EQ(c.request.url, c.url);
    EXPECT_EQ(c.request.method, "GET");
    EXPECT_EQ(c.request.timeoutSeconds, 60);
    EXPECT_EQ(c.request.header("Authorization"), "Bearer tok");
    EXPECT_EQ(c.request.header("Accept"), "application/json");
  }
}

TEST(GooglePeopleAPI, PersonNames) {
  struct Case {
    const char* object;
    std::optional<PersonName> person;
  };
  // The display name is trimmed and goes first; when it is blank or absent, the given and family
  // names are joined, leaving out a part that is not a string. Of several names the one marked
  // primary wins, but only with a real boolean: the text "true" does not count, so the first name
  // stays. There is no person without a name, nor when the display name is merely the email
  // address.
  const Case cases[] = {
      {R"({"resourceName": "people/c1", "names": [{"displayName": "  Nadia Islam\t"}],
          "emailAddresses": [{"value": "Nadia@Acme.COM"}, {"type": "work"}, {"value": 3},
                             {"value": "n.islam@acme.com"}]})",
       PersonName{"Nadia Islam", {"nadia@acme.com", "n.islam@acme.com"}, "c1"}},
      {R"({"names": [{"givenName": "Rafi", "familyName": "Uddin"}]})",
       PersonName{"Rafi Uddin", {}, std::nullopt}},
      {R"({"names": [{"displayName": " ", "familyName": "Uddin"}]})",
       PersonName{"Uddin", {}, std::nullopt}},
      {R"({"names": [{"givenName": "Rafi", "familyName": 4}]})", PersonName{"Rafi", {}, {}}},
      {R"({"resourceName": "people/c2", "names": [{"displayName": "First"},
          {"displayName": "Second", "metadata": {"primary": true}}]})",
       PersonName{"Second", {}, "c2"}},
      {R"({"names": [{"displayName": "First", "metadata": {"primary": "true"}},
          {"displayName": "Second", "metadata": {"primary": false}}]})",
       PersonName{"First", {}, {}}},
      {R"({"resourceName": "people/c3", "names": [{"displayName": "nadia@acme.com"}],
          "emailAddresses": [{"value": "nadia@acme.com"}]})",
       std::nullopt},
      {R"({"resourceName": "people/c4", "emailAddresses": [{"value": "x@acme.com"}]})",
       std::nullopt},
      {R"({"resourceName": "people/c5", "names": [{"displayName": "A"}, 3]})", std::nullopt},
      {R"({"resourceName": 5, "names": [{"displayName": "Mim"}], "emailAddresses": "m@x"})",
       PersonName{"Mim", {}, {}}},
      {R"({"resourceName": "otherContacts/people/c6", "names": [{"displayName": "Joy"}]})",
       PersonName{"Joy", {}, "otherContacts/c6"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.object);
    // Wrong types are not treated alike. A stray number among the names rejects the whole person,
    // while unusable email entries or a numeric resourceName are just left out. The id loses its
    // "people/" part, so "people/c1" becomes "c1" and "otherContacts/people/c6" becomes
    // "otherContacts/c6".
    EXPECT_EQ(GooglePeopleAPI::person(JsonFields::parse(c.object)), c.person);
  }
}

TEST(GooglePeopleAPI, ListPagesAndBatchAnswers) {
  const auto page = GooglePeopleAPI::parseList(R"({
      "people": [{"names": [{"displayName": "From people"}]}],
      "connections": [{"names": [{"displayName": "From connections"}]}],
      "nextPageToken": "n2"})");
  EXPECT_EQ(page.people, (std::vector<PersonName>{{"From people", {}, {}}}));
  EXPECT_EQ(page.next, "n2");

  // An entry without a name is skipped and its neighbours are kept. A page token that is not a
  // string reads as no further page, so paging stops there.
  const auto others = GooglePeopleAPI::parseList(R"({"otherContacts": [
      {"names": [{"displayName": "A"}]}, {"names": []}, {"names": [{"displayName": "B"}]}],
      "nextPageToken": 9})");
  EXPECT_EQ(others.people, (std::vector<PersonName>{{"A", {}, {}}, {"B", {}, {}}}));
  EXPECT_EQ(others.next, std::nullopt);
  // The first key present decides, even when its value is unusable.
  EXPECT_TRUE(GooglePeopleAPI::parseList(R"({"people": "x",
      "connections": [{"names": [{"displayName": "C"}]}]})")
                  .people.empty());

  // Five responses give two people: the 404, the person without names and the person that is not
  // an object are skipped. Results therefore do not line up with the requested ids by position;
  // match them by id.
  EXPECT_EQ(GooglePeopleAPI::parseBatchGet(R"({"responses": [
      {"person": {"resourceName": "people/1", "names": [{"displayName": "One"}]}},
      {"httpStatusCode": 404},
      {"person": {"names": []}},
      {"person": "x"},
      {"person": {"resourceName": "people/2", "names": [{"givenName": "Two"}]}}]})"),
            (std::vector<PersonName>{{"One", {}, "1"}, {"Two", {}, "2"}}));
  // A value of the wrong type gives an empty list here instead of an error.
  EXPECT_TRUE(GooglePeopleAPI::parseBatchGet(R"({"responses": {}})").empty());

  const std::string error =
      R"({"error": {"code": 403, "status": "PERMISSION_DENIED",
          "message": "Request had insufficient authentication scopes."}})";
  const OAuthError expected =
      OAuthError::badResponse("Request had insufficient authentication scopes.");
  // An error object in the body throws from both parsers and carries only the service's message,
  // so an error cannot pass for an empty page.
  EXPECT_EQ(thrownBy([&] { GooglePeopleAPI::parseList(error); }), expected);
  EXPECT_EQ(thrownBy([&] { GooglePeopleAPI::parseBatchGet(error); }), expected);
  EXPECT_EQ(thrownBy([&] { GooglePeopleAPI::parseList("nope"); }),
            OAuthError::badResponse("The answer was not JSON."));
}

TEST(PeopleIndex, BuildFirstWriterWinsInPriorityOrder) {
  // The order written here has no effect, because std::map sorts by its key. What counts is the
  // priority: directory, then contacts, then other contacts.
  const std::map<PeopleSource, std::vector<PersonName>> lists{
      {PeopleSource::otherContacts,
       {PersonName::make("Other Nadia", {"NADIA@acme.com", "old@x.com"}, "c1")}},
      {PeopleSource::contacts,
       {PersonName::make("Contact Nadia", {"nadia@acme.com"}, "c1"),
        PersonName::make("Rafi", {"rafi@x.com"}, "c2"),
        PersonName::make("Rafi Later", {"rafi@x.com"}, "c2")}},
      {PeopleSource::directory,
       {PersonName::make("Nadia Islam", {"Nadia@Acme.com"}, std::nullopt)}},
  };
  const PeopleIndex index = PeopleIndex::build(lists, t0);
  // Three entries share one address in different letter case, and the directory's name wins.
  // Addresses are settled one by one: the other contact loses its first address but still supplies
  // the name for its second. Within one source the earlier entry wins.
  EXPECT_EQ(index.byEmail, (std::map<std::string, std::string>{{"nadia@acme.com", "Nadia Islam"},
                                                               {"rafi@x.com", "Rafi"},
                                                               {"old@x.com", "Other Nadia"}}));
  // The directory entry has no id, so "c1" goes to the contacts entry although the directory won
  // that person's address. The two maps are filled independently and can give different names for
  // one person.
  EXPECT_EQ(index.byID,
            (std::map<std::string, std::string>{{"c1", "Contact Nadia"}, {"c2", "Rafi"}}));
  EXPECT_EQ(index.sources,
            (std::vector<PeopleSource>{PeopleSource::directory, PeopleSource::contacts,
                                       PeopleSource::otherContacts}));
  EXPECT_EQ(index.built, t0);

  // A source that was read and turned out empty is still listed, which sets it apart from a source
  // that was not read.
  const PeopleIndex empty = PeopleIndex::build({{PeopleSource::contacts, {}}}, t0);
  EXPECT_EQ(empty.sources, (std::vector<PeopleSource>{PeopleSource::contacts}));
  EXPECT_TRUE(empty.byEmail.empty());
  EXPECT_TRUE(empty.byID.empty());
  EXPECT_TRUE(PeopleIndex::build({}, t0).sources.empty());
}

TEST(PeopleIndex, LookUps) {
  const PeopleIndex index = PeopleIndex::build(
      {{PeopleSource::contacts, {PersonName::make("Nadia Islam", {"Nadia@Acme.com"}, "1234")}}},
      t0);
  struct Case {
    std::optional<std::string> query;
    std::optional<std::string> byEmail, byUser;
  };
  // Email lookups ignore case. User lookups strip "users/" and "people/", also one after the
  // other, and then compare the whole id, so 12345 does not find 1234. A missing query gives no
  // name.
  const Case cases[] = {
      {"nadia@acme.com", "Nadia Islam", std::nullopt},
      {"NADIA@ACME.COM", "Nadia Islam", std::nullopt},
      {"users/1234", std::nullopt, "Nadia Islam"},
      {"people/1234", std::nullopt, "Nadia Islam"},
      {"1234", std::nullopt, "Nadia Islam"},
      {"users/people/1234", std::nullopt, "Nadia Islam"},
      {"users/12345", std::nullopt, std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query.value_or("<none>"));
    EXPECT_EQ(index.nameOfEmail(c.query), c.byEmail);
    EXPECT_EQ(index.nameOfUser(c.query), c.byUser);
  }
}

TEST(PeopleIndex, StaleOnlyAfterADay) {
  const PeopleIndex index(t0);
  EXPECT_FALSE(index.isStale(t0));
  // The limit itself still counts as fresh: 86400 seconds is exactly one day, and a millisecond
  // more makes the index stale.
  EXPECT_FALSE(index.isStale(t0 + 86400));
  EXPECT_TRUE(index.isStale(t0 + 86400.001));
  EXPECT_TRUE(index.isStale(t0 + 86401));
}

TEST(PeopleIndex, AttendeesTakeTheIndexedNameOnlyWhereTheCalendarGaveNone) {
  const PeopleIndex index = PeopleIndex::build(
      {{PeopleSource::directory,
        {PersonName::make("Nadia Islam", {"nadia.islam@acme.com"}, std::nullopt)}}},
      t0);
  struct Case {
    CalendarAttendee attendee;
    std::string name;
  };
  const std::string address = "Nadia.Islam@acme.com";
  // The indexed name is used when the attendee's name is empty, is the address itself, or is what
  // would be made from the address. That last comparison respects case, so the same name in lower
  // case counts as given by the calendar and stays. Without an email, or with one the index does
  // not know, the name is left alone.
  const Case cases[] = {
      {{.name = "Nadia Islam", .email = address}, "Nadia Islam"},
      {{.name = "nadia.islam@acme.com", .email = address}, "Nadia Islam"},
      {{.name = "", .email = address, .isMe = true}, "Nadia Islam"},
      {{.name = "Nadia Islam", .email = "nadia.islam@acme.com"}, "Nadia Islam"},
      {{.name = "Nadia", .email = address}, "Nadia"},
      {{.name = "nadia islam", .email = address}, "nadia islam"},
      {{.name = "Someone", .email = "other@acme.com"}, "Someone"},
      {{.name = "x@y.z", .email = std::nullopt}, "x@y.z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attendee.name);
    const CalendarAttendee resolved = index.resolve(c.attendee);
    EXPECT_EQ(resolved.name, c.name);
    // The lookup ignores case, but the address keeps the spelling it came with; resolving touches
    // only the name.
    EXPECT_EQ(resolved.email, c.attendee.email);
    EXPECT_EQ(resolved.isMe, c.attendee.isMe);
  }

  // Made from the address alone the name is "Nadia Islam" too: replaced by the indexed one.
  const PeopleIndex other = PeopleIndex::build(
      {{PeopleSource::contacts, {PersonName::make("N. Islam (Acme)", {address}, {})}}}, t0);
  EXPECT_EQ(other.resolve(CalendarAttendee{.name = "Nadia Islam", .email = address}).name,
            "N. Islam (Acme)");
  // This name could not have been made from the address, so the calendar's choice stands against
  // the index.
  EXPECT_EQ(other.resolve(CalendarAttendee{.name = "Nadia I.", .email = address}).name, "Nadia I.");

  // The later event comes first on purpose: resolving a list must not sort it. The first attendee
  // is not in the index and has to come back unchanged.
  const std::vector<CalendarEventInfo> events{
      {.id = "e2",
       .title = "B",
       .start = t0 + 60,
       .end = t0 + 120,
       .attendees = {{.name = "Rafi", .email = "rafi@x.com"},
                     {.name = "nadia.islam@acme.com", .email = address}},
       .notes = "kept",
       .source = ConnectorID::googleCalendar},
      {.id = "e1", .title = "A", .start = t0, .end = t0 + 60},
  };
  auto expected = events;
  // The expectation is a copy of the input with this one name changed, so the comparison below
  // also catches a change to other fields.
  expected[0].attendees[1].name = "Nadia Islam";
  EXPECT_EQ(index.resolve(events), expected);
}

TEST(PeopleIndex, StoredForm) {
  PeopleIndex index = PeopleIndex::build(
      {{PeopleSource::otherContacts, {PersonName::make("Nadia", {"n@x.com"}, "c1")}},
       {PeopleSource::directory, {}}},
      *Date::fromISO8601("2026-03-11T09:30:00Z"));
  const Json json = index;
  // The keys are in alphabetical order, and the sources follow priority rather than the order
  // passed in. The directory is listed although its list was empty.
  EXPECT_EQ(JsonFields::compact(json),
            R"({"built":"2026-03-11T09:30:00Z","byEmail":{"n@x.com":"Nadia"},)"
            R"("byID":{"c1":"Nadia"},"sources":["directory","otherContacts"]})");
  EXPECT_EQ(json.get<PeopleIndex>(), index);

  // The four keys are all required. A fresh copy is damaged in each round, so exactly one is
  // missing at a time, and reading must throw rather than return a half-filled index.
  for (const char* missing : {"byEmail", "byID", "built", "sources"}) {
    SCOPED_TRACE(missing);
    Json damaged = json;
    damaged.erase(missing);
    EXPECT_THROW(damaged.get<PeopleIndex>(), JsonDecodingError);
  }
  Json unknownSource = json;
  // One unknown source name makes the whole index unreadable; it is not skipped.
  unknownSource["sources"] = {"directory", "friends"};
  EXPECT_THROW(unknownSource.get<PeopleIndex>(), JsonDecodingError);

  const PersonName person{"Nadia", {"Kept@Case.com"}, std::nullopt};
  // A missing id is left out rather than written as null, and the letter case of the email
  // survives the round trip.
  EXPECT_EQ(JsonFields::compact(Json(person)), R"({"emails":["Kept@Case.com"],"name":"Nadia"})");
  EXPECT_EQ(JsonFields::parse(R"({"name":"Nadia","emails":["Kept@Case.com"]})").get<PersonName>(),
            person);
  EXPECT_EQ(JsonFields::parse(R"({"name":"N","emails":[],"id":"c9"})").get<PersonName>().id, "c9");
}

}  // namespace
}  // namespace nelva
