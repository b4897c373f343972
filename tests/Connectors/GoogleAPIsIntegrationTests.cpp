// The Meet and People requests sent over real HTTP to a loopback stand-in for Google's servers:
// what arrives is the path, query and headers the builders made, and the answers, whatever their
// status, read back through the parsers.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "NelvaCore/Connectors/GoogleMeetAPI.hpp"
#include "NelvaCore/Connectors/GooglePeopleAPI.hpp"
#include "NelvaCore/Connectors/URLSessionHTTPClient.hpp"
#include "tests/Connectors/LoopbackAPIServer.hpp"
#include "tests/Connectors/ThrownError.hpp"

namespace nelva {
namespace {

using testing::LoopbackAPIServer;
using testing::thrownBy;

// The base instant for the window arithmetic. Adding a number to a Date moves it by seconds, so t0
// + -21600 is 03:30:00Z and t0 + 3600 is 10:30:00Z on the same day.
const Date t0 = *Date::fromISO8601("2026-03-11T09:30:00Z");

// GoogleTest builds a new fixture object for each test, so answers registered in one test and the
// requests it recorded do not carry over to the next.
class GoogleAPIsOverHTTP : public ::testing::Test {
 protected:
  // The request as built, sent to the loopback server instead of the Google host.
  HTTPResponse send(HTTPRequest request, std::string_view host) {
    // rfind with position 0 can match only at the start, so this is a prefix check. It is a
    // non-fatal expectation: after a mismatch the replacement below still runs, and the later
    // failures follow from that first one.
    EXPECT_EQ(request.url.rfind(host, 0), 0u) << request.url;
    // Only the scheme and host are swapped. The path and query stay byte for byte as built, which
    // is why the answers below are keyed by targets with their escapes still in them.
    request.url.replace(0, host.size(), server.url());
    return http.send(request);
  }
  HTTPResponse meet(HTTPRequest request) { return send(std::move(request), meetHost); }
  HTTPResponse people(HTTPRequest request) { return send(std::move(request), peopleHost); }

  // Neither host ends in a slash, so the path left after the swap still begins with one, as the
  // registered targets do.
  static constexpr std::string_view meetHost = "https://meet.googleapis.com";
  static constexpr std::string_view peopleHost = "https://people.googleapis.com";
  // Members are destroyed in reverse order, so the client goes away before the server it talks to.
  LoopbackAPIServer server;
  URLSessionHTTPClient http;
};

TEST_F(GoogleAPIsOverHTTP, AMeetLookUpFromCodeToEntries) {
  // The filter in its escaped form: %20 is a space, %3D an equals sign, %22 a quote, %3E and %3C
  // the angle brackets, while colons stay as they are. The two times are t0 minus six hours and t0
  // plus one hour, written with milliseconds.
  const std::string records =
      "/v2/conferenceRecords?filter=space.meeting_code%20%3D%20%22abc-defg-hij%22%20AND%20"
      "start_time%3E%3D%222026-03-11T03:30:00.000Z%22%20AND%20"
      "start_time%3C%3D%222026-03-11T10:30:00.000Z%22&pageSize=25";
  server.answer(records, 200, R"({"conferenceRecords": [
      {"name": "conferenceRecords/r-1", "startTime": "2026-03-11T09:29:00.5Z",
       "endTime": "2026-03-11T10:31:00Z", "space": "spaces/s1"}]})");
  server.answer(
      "/v2/spaces/abc-defg-hij", 200,
      R"({"name": "spaces/s1", "activeConference": {"conferenceRecord": "conferenceRecords/r-1"}})");
  server.answer("/v2/conferenceRecords/r-1/participants?pageSize=250", 200,
                R"({"participants": [{"name": "conferenceRecords/r-1/participants/1",
                    "signedinUser": {"displayName": "Nadia", "user": "users/42"}}],
                    "nextPageToken": "pg+2"})");
  // The first page's token holds a plus sign, which must arrive as %2B because a bare plus in a
  // query is commonly read as a space. A token sent unescaped would not match this target.
  server.answer("/v2/conferenceRecords/r-1/participants?pageSize=250&pageToken=pg%2B2", 200,
                R"({"participants": [{"name": "conferenceRecords/r-1/participants/2",
                    "phoneUser": {"displayName": "+880 17"}}]})");
  server.answer("/v2/conferenceRecords/r-1/transcripts?pageSize=100", 200,
                R"({"transcripts": [{"name": "conferenceRecords/r-1/transcripts/t1",
                    "state": "FILE_GENERATED"}]})");
  server.answer("/v2/conferenceRecords/r-1/transcripts/t1/entries?pageSize=100", 200,
                R"({"transcriptEntries": [{"participant": "conferenceRecords/r-1/participants/1",
                    "text": "Shall we start?", "startTime": "2026-03-11T09:31:00Z",
                    "endTime": "2026-03-11T09:31:02Z"}]})");

  // From here each step feeds the next: the record name found here goes into the participants and
  // transcripts requests, and the transcript name into the entries request.
  const auto found = GoogleMeetAPI::parseConferenceRecords(
      meet(GoogleMeetAPI::conferenceRecordsRequest("tok", "abc-defg-hij", t0 + -21600, t0 + 3600))
          .body);
  ASSERT_EQ(found.size(), 1u);
  // The end is 10:31:00Z, 61 minutes or 3660 seconds after t0. It lies past the window's 10:30
  // limit, which the filter applies to start times only.
  EXPECT_EQ(found[0].end, t0 + 3660);
  EXPECT_EQ(GoogleMeetAPI::parseSpace(meet(GoogleMeetAPI::spaceRequest("tok", "abc-defg-hij")).body)
                .activeConference,
            found[0].name);

  const auto first = GoogleMeetAPI::parseParticipants(
      meet(GoogleMeetAPI::participantsRequest("tok", found[0].name, std::nullopt)).body);
  ASSERT_EQ(first.participants.size(), 1u);
  EXPECT_EQ(first.participants[0].user, "users/42");
  // The token goes back exactly as parsed, and escaping it is the request builder's work.
  const auto second = GoogleMeetAPI::parseParticipants(
      meet(GoogleMeetAPI::participantsRequest("tok", found[0].name, first.next)).body);
  ASSERT_EQ(second.participants.size(), 1u);
  EXPECT_EQ(second.participants[0].kind, MeetParticipant::Kind::phone);
  EXPECT_EQ(second.next, std::nullopt);

  const auto transcripts = GoogleMeetAPI::parseTranscripts(
      meet(GoogleMeetAPI::transcriptsRequest("tok", found[0].name)).body);
  ASSERT_EQ(transcripts.size(), 1u);
  const auto entries = GoogleMeetAPI::parseEntries(
      meet(GoogleMeetAPI::entriesRequest("tok", transcripts[0].name, std::nullopt)).body);
  ASSERT_EQ(entries.entries.size(), 1u);
  EXPECT_EQ(entries.entries[0].text, "Shall we start?");

  // Six requests: records, space, two participant pages, transcripts and entries. The fatal count
  // check guards the index below.
  const auto received = server.requests();
  ASSERT_EQ(received.size(), 6u);
  EXPECT_EQ(received[0].target, records);
  for (const auto& request : received) {
    SCOPED_TRACE(request.target);
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.authorization, "Bearer tok");
    EXPECT_EQ(request.accept, "application/json");
  }
}

TEST_F(GoogleAPIsOverHTTP, AnErrorStatusIsReadThroughTheParser) {
  server.answer("/v2/conferenceRecords/gone", 404,
                R"({"error": {"code": 404, "message": "Requested entity was not found."}})");
  // A 404 comes back from the client as an ordinary answer with its body, not as an exception, so
  // the parser can read Google's message from it.
  const auto answer = meet(GoogleMeetAPI::conferenceRecordRequest("tok", "conferenceRecords/gone"));
  EXPECT_EQ(answer.status, 404);
  EXPECT_EQ(thrownBy([&] { GoogleMeetAPI::parseConferenceRecord(answer.body); }),
            OAuthError::badResponse("Requested entity was not found."));
}

TEST_F(GoogleAPIsOverHTTP, PeopleListPagesAndABatchLookUp) {
  server.answer(
      "/v1/people/me/connections?personFields=names,emailAddresses&pageSize=1000", 200,
      R"({"connections": [{"resourceName": "people/c1", "names": [{"displayName": "Nadia"}],
                    "emailAddresses": [{"value": "Nadia@Acme.com"}]}], "nextPageToken": "n/2"})");
  // The token's slash stays unescaped in the query, unlike the plus sign in the Meet test.
  server.answer(
      "/v1/people/me/connections?personFields=names,emailAddresses&pageSize=1000&pageToken=n/2",
      200, R"({"connections": [{"resourceName": "people/c2", "names": [{"givenName": "Rafi"}]}]})");
  // The ids passed as 42 and 43 each become their own resourceNames parameter with the people/
  // prefix added.
  server.answer(
      "/v1/people:batchGet?resourceNames=people/42&resourceNames=people/43&"
      "personFields=names,emailAddresses",
      200, R"({"responses": [{"person": {"resourceName": "people/42",
                "names": [{"displayName": "Tanvir"}]}}, {"httpStatusCode": 404}]})");
  // Other contacts are asked for with readMask where connections use personFields.
  server.answer("/v1/otherContacts?readMask=names,emailAddresses&pageSize=1000", 403,
                R"({"error": {"code": 403, "message": "Insufficient scopes."}})");

  const auto first = GooglePeopleAPI::parseList(
      people(GooglePeopleAPI::listRequest(PeopleSource::contacts, "tok", std::nullopt)).body);
  const auto second = GooglePeopleAPI::parseList(
      people(GooglePeopleAPI::listRequest(PeopleSource::contacts, "tok", first.next)).body);
  // The index takes one list for each source, so the two pages are joined before it is built.
  auto contacts = first.people;
  contacts.insert(contacts.end(), second.people.begin(), second.people.end());
  EXPECT_EQ(second.next, std::nullopt);
  EXPECT_EQ(
      thrownBy([&] {
        // The 403 does not stop the send; the error is thrown when its body is parsed.
        GooglePeopleAPI::parseList(
            people(GooglePeopleAPI::listRequest(PeopleSource::otherContacts, "tok", std::nullopt))
                .body);
      }),
      OAuthError::badResponse("Insufficient scopes."));

  const PeopleIndex index = PeopleIndex::build({{PeopleSource::contacts, contacts}}, t0);
  // The contact's address was given in mixed case and is found by its lower-case form.
  EXPECT_EQ(index.nameOfEmail("nadia@acme.com"), "Nadia");
  // The contact was listed as people/c2 and is found as users/c2, so the two are matched on the id
  // after the prefix. It has no displayName, and the given name serves instead.
  EXPECT_EQ(index.nameOfUser("users/c2"), "Rafi");

  const auto named = GooglePeopleAPI::parseBatchGet(
      people(GooglePeopleAPI::batchGetRequest("tok", {"42", "43"})).body);
  // The second response carries only a 404 status and is skipped without failing the batch. The id
  // comes back without its people/ prefix.
  EXPECT_EQ(named, (std::vector<PersonName>{{"Tanvir", {}, "42"}}));
  for (const auto& request : server.requests()) {
    SCOPED_TRACE(request.target);
    EXPECT_EQ(request.authorization, "Bearer tok");
  }
}

}  // namespace
}  // namespace nelva
