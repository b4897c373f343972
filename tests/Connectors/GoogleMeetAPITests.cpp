/*
 * Checks how Google Meet requests are built and how their answers are parsed, with no network
 * involved. The request builders put codes and resource names into the address, so the tests pin
 * both the exact addresses and the refusal of anything not of the right shape. The parsers share
 * one policy: an incomplete element in a list is dropped, a single object without its required
 * fields throws, and an error body throws its own message. Failures are compared as whole
 * OAuthError values, caught through thrownBy.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "NelvaCore/Connectors/GoogleMeetAPI.hpp"
#include "NelvaCore/Connectors/OAuthError.hpp"
#include "tests/Connectors/ThrownError.hpp"

namespace nelva {
namespace {

using testing::thrownBy;

// For literals known to be valid: the parsed result is dereferenced without a check.
Date at(const char* iso) { return *Date::fromISO8601(iso); }

TEST(GoogleMeetAPI, RequestAddresses) {
  struct Case {
    HTTPRequest request;
    std::string url;
  };
  const std::string v2 = "https://meet.googleapis.com/v2/";
  // Filter times are written with three fraction digits, so .25 becomes .250 and a whole second
  // gets .000. Resource names go into the path as they are, with their slashes, dots and tildes.
  // In page tokens the plus and equals signs are escaped, but the slash is not. An empty token
  // still sends an empty pageToken parameter; only a missing one leaves it out.
  const Case cases[] = {
      {GoogleMeetAPI::conferenceRecordsRequest("tok", "abc-defg-hij", at("2026-03-11T03:30:00.25Z"),
                                               at("2026-03-11T10:15:00Z")),
       v2 + "conferenceRecords?filter=space.meeting_code%20%3D%20%22abc-defg-hij%22%20AND%20"
            "start_time%3E%3D%222026-03-11T03:30:00.250Z%22%20AND%20"
            "start_time%3C%3D%222026-03-11T10:15:00.000Z%22&pageSize=25"},
      {GoogleMeetAPI::spaceRequest("tok", "abc-defg-hij"), v2 + "spaces/abc-defg-hij"},
      {GoogleMeetAPI::conferenceRecordRequest("tok", "conferenceRecords/f2a-9_b.c~"),
       v2 + "conferenceRecords/f2a-9_b.c~"},
      {GoogleMeetAPI::participantsRequest("tok", "conferenceRecords/r1", std::nullopt),
       v2 + "conferenceRecords/r1/participants?pageSize=250"},
      {GoogleMeetAPI::participantsRequest("tok", "conferenceRecords/r1", "next+1/="),
       v2 + "conferenceRecords/r1/participants?pageSize=250&pageToken=next%2B1/%3D"},
      {GoogleMeetAPI::participantsRequest("tok", "conferenceRecords/r1", ""),
       v2 + "conferenceRecords/r1/participants?pageSize=250&pageToken="},
      {GoogleMeetAPI::transcriptsRequest("tok", "conferenceRecords/r1"),
       v2 + "conferenceRecords/r1/transcripts?pageSize=100"},
      {GoogleMeetAPI::entriesRequest("tok", "conferenceRecords/r1/transcripts/t9", std::nullopt),
       v2 + "conferenceRecords/r1/transcripts/t9/entries?pageSize=100"},
      {GoogleMeetAPI::entriesRequest("tok", "conferenceRecords/r1/transcripts/t9", "p2"),
       v2 + "conferenceRecords/r1/transcripts/t9/entries?pageSize=100&pageToken=p2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(c.request.url, c.url);
    EXPECT_EQ(c.request.method, "GET");
    EXPECT_EQ(c.request.timeoutSeconds, 60);
    // Headers are an ordered list of pairs, so this also fixes their order and shows that no
    // others are added.
    EXPECT_EQ(c.request.headers,
              (std::vector<std::pair<std::string, std::string>>{{"Authorization", "Bearer tok"},
                                                                {"Accept", "application/json"}}));
  }
}

TEST(GoogleMeetAPI, CodesAndNamesNotOfTheirShapeNeverReachARequest) {
  // Valid codes are three, four and three lower-case ASCII letters joined by hyphens. The list
  // breaks that by length, case, separator, a non-ASCII letter and text after a good code. A
  // trailing quote matters because the code stands between quotes in the records filter, and a
  // slash or question mark because it stands in the path of the space request.
  const std::string codes[] = {"",
                               "abc-defg-hi",
                               "ABC-DEFG-HIJ",
                               "abc-defg-hijk",
                               "abc_defg_hij",
                               "abc-defg-hij/../../x",
                               "abc-defg-hij?x=1",
                               "abc-defg-hij\"",
                               "abc-dëfg-hij"};
  for (const std::string& code : codes) {
    SCOPED_TRACE(code);
    EXPECT_FALSE(GoogleMeetAPI::isMeetingCode(code));
    const OAuthError refused = OAuthError::badResponse("Not a Google Meet meeting code.");
    EXPECT_EQ(thrownBy([&] { GoogleMeetAPI::spaceRequest("tok", code); }), refused);
    // The dates are placeholders, since the code is refused whatever window is asked for.
    EXPECT_EQ(
        thrownBy([&] { GoogleMeetAPI::conferenceRecordsRequest("tok", code, Date{}, Date{}); }),
        refused);
  }

  // A record name is the collection, one slash and one id. These cases fail through a missing id,
  // an id of only dots, a further path step, query or fragment marks, an escape, a space, another
  // collection, or something in front of it.
  const std::string records[] = {"",
                                 "conferenceRecords",
                                 "conferenceRecords/",
                                 "conferenceRecords/..",
                                 "conferenceRecords/.",
                                 "conferenceRecords/r1/",
                                 "conferenceRecords/r1/participants",
                                 "conferenceRecords/r1?pageSize=1",
                                 "conferenceRecords/r1#x",
                                 "conferenceRecords/r%2F1",
                                 "conferenceRecords/r 1",
                                 "spaces/r1",
                                 "/conferenceRecords/r1",
                                 "../conferenceRecords/r1",
                                 "conferenceRecordsX/r1"};
  const OAuthError badRecord =
      OAuthError::badResponse("Google Meet gave a conference record name that is not one.");
  // Three builders take a record name, and each must refuse a bad one with the same error. Names
  // come from Google's answers, which is why the message speaks of what Google Meet gave.
  for (const std::string& name : records) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(GoogleMeetAPI::isConferenceRecordName(name));
    EXPECT_EQ(thrownBy([&] { GoogleMeetAPI::conferenceRecordRequest("tok", name); }), badRecord);
    EXPECT_EQ(thrownBy([&] { GoogleMeetAPI::participantsRequest("tok", name, std::nullopt); }),
              badRecord);
    EXPECT_EQ(thrownBy([&] { GoogleMeetAPI::transcriptsRequest("tok", name); }), badRecord);
  }

  // A transcript name needs both a record id and a transcript id. The first case is a valid record
  // name and is still refused here, and dots are refused in either position.
  const std::string transcripts[] = {"conferenceRecords/r1",
                                     "conferenceRecords/r1/transcripts",
                                     "conferenceRecords/r1/transcripts/",
                                     "conferenceRecords/r1/transcripts/..",
                                     "conferenceRecords/r1/participants/t1",
                                     "conferenceRecords/../transcripts/t1",
                                     "conferenceRecords/r1/transcripts/t1/entries",
                                     "conferenceRecords/r1/transcripts/t1?x"};
  for (const std::string& name : transcripts) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(GoogleMeetAPI::isTranscriptName(name));
    EXPECT_EQ(thrownBy([&] { GoogleMeetAPI::entriesRequest("tok", name, std::nullopt); }),
              OAuthError::badResponse("Google Meet gave a transcript name that is not one."));
  }
  EXPECT_TRUE(GoogleMeetAPI::isMeetingCode("abc-defg-hij"));
  // Two dots inside a longer id are allowed. Only an id that consists of nothing but one or two
  // dots acts as a path step.
  EXPECT_TRUE(GoogleMeetAPI::isConferenceRecordName("conferenceRecords/a..b"));
  EXPECT_TRUE(GoogleMeetAPI::isTranscriptName("conferenceRecords/r1/transcripts/t_1-2"));
}

TEST(GoogleMeetAPI, ConferenceRecords) {
  // A record needs a text name and a readable start. The second record has an unreadable end and
  // stays, without an end; the third has an unreadable start and is dropped, as are the one with
  // no name and the one with a number for a name. In the last record a space of the wrong type is
  // treated as missing. The page token has no place in the result, which is a plain list.
  const auto records = GoogleMeetAPI::parseConferenceRecords(R"({"conferenceRecords": [
      {"name": "conferenceRecords/a", "startTime": "2026-03-11T09:30:00.123456Z",
       "endTime": "2026-03-11T10:00:00Z", "space": "spaces/s1"},
      {"name": "conferenceRecords/b", "startTime": "2026-03-11T11:00:00Z", "endTime": "soon"},
      {"name": "conferenceRecords/c", "startTime": "yesterday"},
      {"startTime": "2026-03-11T11:00:00Z"},
      {"name": 7, "startTime": "2026-03-11T11:00:00Z"},
      {"name": "conferenceRecords/d", "startTime": "2026-03-11T12:00:00+02:00", "space": 3}],
      "nextPageToken": "ignored"})");
  ASSERT_EQ(records.size(), 3u);
  // The start keeps its microseconds, finer than the milliseconds used in request filters.
  EXPECT_EQ(records[0], (MeetConferenceRecord{.name = "conferenceRecords/a",
                                              .start = at("2026-03-11T09:30:00.123456Z"),
                                              .end = at("2026-03-11T10:00:00Z"),
                                              .space = "spaces/s1"}));
  // Fields not named here keep their defaults, so the comparison also proves that the end and the
  // space stayed unset.
  EXPECT_EQ(records[1], (MeetConferenceRecord{.name = "conferenceRecords/b",
                                              .start = at("2026-03-11T11:00:00Z")}));
  // 12:00 at +02:00 is 10:00 in UTC.
  EXPECT_EQ(records[2], (MeetConferenceRecord{.name = "conferenceRecords/d",
                                              .start = at("2026-03-11T10:00:00Z")}));

  // One element that is no object makes the whole list count as none.
  EXPECT_TRUE(GoogleMeetAPI::parseConferenceRecords(R"({"conferenceRecords": [
      {"name": "conferenceRecords/a", "startTime": "2026-03-11T09:30:00Z"}, 5]})")
                  .empty());
  // A missing list and an object in its place both count as no records, without an error.
  EXPECT_TRUE(GoogleMeetAPI::parseConferenceRecords("{}").empty());
  EXPECT_TRUE(GoogleMeetAPI::parseConferenceRecords(R"({"conferenceRecords": {}})").empty());
}

TEST(GoogleMeetAPI, OneConferenceRecordAndOneSpace) {
  EXPECT_EQ(
      GoogleMeetAPI::parseConferenceRecord(
          R"({"name": "conferenceRecords/a", "startTime": "2026-03-11T09:30:00Z"})"),
      (MeetConferenceRecord{.name = "conferenceRecords/a", .start = at("2026-03-11T09:30:00Z")}));
  // What a list would skip is an error here, since there is no other record to return: a missing
  // start, an unreadable start and a missing name all give the same message.
  for (const char* body : {R"({"name": "conferenceRecords/a"})",
                           R"({"name": "conferenceRecords/a", "startTime": "9:30"})",
                           R"({"startTime": "2026-03-11T09:30:00Z"})"}) {
    SCOPED_TRACE(body);
    EXPECT_EQ(thrownBy([&] { GoogleMeetAPI::parseConferenceRecord(body); }),
              OAuthError::badResponse("No conference record."));
  }

  // The active conference is unwrapped from its object to the bare record name, the form the
  // record requests take.
  EXPECT_EQ(GoogleMeetAPI::parseSpace(R"({"name": "spaces/s1", "meetingCode": "abc-defg-hij",
      "activeConference": {"conferenceRecord": "conferenceRecords/a"}})"),
            (MeetSpace{.name = "spaces/s1",
                       .meetingCode = "abc-defg-hij",
                       .activeConference = "conferenceRecords/a"}));
  // A plain string where the object belongs is ignored, and the space is still returned without an
  // active conference.
  EXPECT_EQ(GoogleMeetAPI::parseSpace(
                R"({"name": "spaces/s1", "activeConference": "conferenceRecords/a"})"),
            (MeetSpace{.name = "spaces/s1"}));
  // The name is the one field a space cannot do without; a meeting code alone is not enough.
  EXPECT_EQ(thrownBy([] { GoogleMeetAPI::parseSpace(R"({"meetingCode": "abc-defg-hij"})"); }),
            OAuthError::badResponse("No space in the answer."));
}

TEST(GoogleMeetAPI, ParticipantKindsNamesAndUsers) {
  // The kind follows from which user object is present, with signed-in looked at before the
  // others. In p/5 the signed-in object wins although its display name is a number, and the name
  // stays empty instead of coming from the anonymous one. In p/6 the signed-in value is no object,
  // so the phone user is taken. The last element has no resource name and is dropped.
  const auto page = GoogleMeetAPI::parseParticipants(R"({"participants": [
      {"name": "p/1", "signedinUser": {"displayName": " \tNadia Islam \t", "user": "users/42"},
       "earliestStartTime": "2026-03-11T09:30:00Z", "latestEndTime": "2026-03-11T10:00:00.5Z"},
      {"name": "p/2", "phoneUser": {"displayName": " Nadia Islam ", "user": "users/42"}},
      {"name": "p/3"},
      {"name": "p/4", "anonymousUser": {"displayName": "Guest\n"}},
      {"name": "p/5", "signedinUser": {"displayName": 5}, "anonymousUser": {"displayName": "x"}},
      {"name": "p/6", "signedinUser": "not an object", "phoneUser": {"displayName": "+880"}},
      {"signedinUser": {"displayName": "No Name"}}],
      "nextPageToken": "page-2"})");
  using Kind = MeetParticipant::Kind;
  // Spaces and tabs around a display name are trimmed, but the line break in p/4 stays. The user
  // id is read only for signed-in participants: p/2 has one in its phone user, and it is left
  // unset here. With no user object at all, p/3 becomes anonymous with an empty name.
  const std::vector<MeetParticipant> expected{
      {.name = "p/1",
       .displayName = "Nadia Islam",
       .kind = Kind::signedIn,
       .earliestStart = at("2026-03-11T09:30:00Z"),
       .latestEnd = at("2026-03-11T10:00:00.5Z"),
       .user = "users/42"},
      {.name = "p/2", .displayName = "Nadia Islam", .kind = Kind::phone},
      {.name = "p/3", .displayName = "", .kind = Kind::anonymous},
      {.name = "p/4", .displayName = "Guest\n", .kind = Kind::anonymous},
      {.name = "p/5", .displayName = "", .kind = Kind::signedIn},
      {.name = "p/6", .displayName = "+880", .kind = Kind::phone},
  };
  EXPECT_EQ(page.participants, expected);
  EXPECT_EQ(page.next, "page-2");

  struct Case {
    const char* body;
    std::optional<std::string> next;
  };
  // A token that is not text counts as missing, but an empty one is passed on as an empty string.
  // The request builder keeps the same difference between empty and absent.
  for (const Case& c : {Case{R"({})", std::nullopt}, Case{R"({"nextPageToken": 3})", std::nullopt},
                        Case{R"({"nextPageToken": ""})", ""}}) {
    SCOPED_TRACE(c.body);
    const auto empty = GoogleMeetAPI::parseParticipants(c.body);
    EXPECT_TRUE(empty.participants.empty());
    EXPECT_EQ(empty.next, c.next);
  }
}

TEST(GoogleMeetAPI, TranscriptStates) {
  // States match by exact spelling, so the lower-case form in t/6 is unknown, like a missing
  // state, a number or a value with no state of its own. An unknown state does not drop the
  // transcript, but a missing name does.
  const auto transcripts = GoogleMeetAPI::parseTranscripts(R"({"transcripts": [
      {"name": "t/1", "state": "STARTED", "startTime": "2026-03-11T09:30:00Z"},
      {"name": "t/2", "state": "ENDED", "endTime": "2026-03-11T10:00:00Z"},
      {"name": "t/3", "state": "FILE_GENERATED"},
      {"name": "t/4", "state": "STATE_UNSPECIFIED"},
      {"name": "t/5"},
      {"name": "t/6", "state": "file_generated"},
      {"name": "t/7", "state": 2},
      {"state": "ENDED"}]})");
  using State = MeetTranscript::State;
  // Start and end are independent and optional: t/1 has only a start, t/2 only an end, and the
  // rest neither.
  const std::vector<MeetTranscript> expected{
      {.name = "t/1", .state = State::started, .start = at("2026-03-11T09:30:00Z")},
      {.name = "t/2", .state = State::ended, .end = at("2026-03-11T10:00:00Z")},
      {.name = "t/3", .state = State::fileGenerated},
      {.name = "t/4", .state = State::unknown},
      {.name = "t/5", .state = State::unknown},
      {.name = "t/6", .state = State::unknown},
      {.name = "t/7", .state = State::unknown},
  };
  EXPECT_EQ(transcripts, expected);
}

TEST(GoogleMeetAPI, EntriesThatDoNotEndAfterTheyStartAreLeftOut) {
  // An entry must name its participant and have an end strictly later than its start. Equal times,
  // reversed times, a missing end and a missing participant each drop one entry. Text is not
  // required: when it is missing or not a string the entry stays with empty text, and a language
  // code of the wrong type is treated as absent.
  const auto page = GoogleMeetAPI::parseEntries(R"({"transcriptEntries": [
      {"participant": "p/1", "text": "Shall we start?", "languageCode": "en-US",
       "startTime": "2026-03-11T09:30:00Z", "endTime": "2026-03-11T09:30:02.500Z"},
      {"participant": "p/2", "startTime": "2026-03-11T09:30:03Z",
       "endTime": "2026-03-11T09:30:04Z"},
      {"participant": "p/1", "text": "same", "startTime": "2026-03-11T09:30:05Z",
       "endTime": "2026-03-11T09:30:05Z"},
      {"participant": "p/1", "text": "backwards", "startTime": "2026-03-11T09:30:07Z",
       "endTime": "2026-03-11T09:30:06Z"},
      {"participant": "p/1", "startTime": "2026-03-11T09:30:07Z"},
      {"text": "nobody", "startTime": "2026-03-11T09:30:07Z", "endTime": "2026-03-11T09:30:08Z"},
      {"participant": "p/3", "text": 4, "languageCode": 5, "startTime": "2026-03-11T09:30:08Z",
       "endTime": "2026-03-11T09:30:09Z"}]})");
  // Three of the eight entries remain, in the order of the answer. The first keeps its half
  // second, so it lasts 2.5 seconds.
  const std::vector<MeetTranscriptEntry> expected{
      {.participant = "p/1",
       .text = "Shall we start?",
       .languageCode = "en-US",
       .start = at("2026-03-11T09:30:00Z"),
       .end = at("2026-03-11T09:30:02.5Z")},
      {.participant = "p/2",
       .text = "",
       .start = at("2026-03-11T09:30:03Z"),
       .end = at("2026-03-11T09:30:04Z")},
      {.participant = "p/3",
       .text = "",
       .start = at("2026-03-11T09:30:08Z"),
       .end = at("2026-03-11T09:30:09Z")},
  };
  EXPECT_EQ(page.entries, expected);
  EXPECT_EQ(page.next, std::nullopt);
  // The page token is read even when the answer has no entries, so an empty page can still lead to
  // a next one.
  const auto none = GoogleMeetAPI::parseEntries(R"({"nextPageToken": "n"})");
  EXPECT_TRUE(none.entries.empty());
  EXPECT_EQ(none.next, "n");
}

TEST(GoogleMeetAPI, AnErrorAnswerThrowsItsMessageFromEveryParser) {
  const std::string error =
      R"({"error": {"code": 403, "message": "The caller does not have permission",
          "status": "PERMISSION_DENIED"}})";
  // The parsers return different types, so each is wrapped in a lambda that discards the result,
  // giving them one signature to loop over. A new parser has to be added here to be covered.
  const std::function<void(const std::string&)> parsers[] = {
      [](const std::string& b) { GoogleMeetAPI::parseConferenceRecords(b); },
      [](const std::string& b) { GoogleMeetAPI::parseConferenceRecord(b); },
      [](const std::string& b) { GoogleMeetAPI::parseSpace(b); },
      [](const std::string& b) { GoogleMeetAPI::parseParticipants(b); },
      [](const std::string& b) { GoogleMeetAPI::parseTranscripts(b); },
      [](const std::string& b) { GoogleMeetAPI::parseEntries(b); },
  };
  for (const auto& parse : parsers) {
    // The message in the error body becomes the exception's message; the code and status beside it
    // do not appear in the expected error.
    EXPECT_EQ(thrownBy([&] { parse(error); }),
              OAuthError::badResponse("The caller does not have permission"));
    EXPECT_EQ(thrownBy([&] { parse("<html>502</html>"); }),
              OAuthError::badResponse("The answer was not JSON."));
    // An empty array is valid JSON, yet it gives the same message as the HTML page: the parsers
    // accept only an object at the top level.
    EXPECT_EQ(thrownBy([&] { parse("[]"); }), OAuthError::badResponse("The answer was not JSON."));
  }
}

}  // namespace
}  // namespace nelva
