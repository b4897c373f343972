#pragma once

// Requests and answers of the Google Meet REST API v2: the conference records of a meeting code
// in a start-time window, a space by its meeting code, one record, its participants and
// transcripts, and a transcript's entries. Pure functions of their arguments, safe from any
// thread; the connector service sends the requests with the Google Meet connector's token.
//
//   auto request = GoogleMeetAPI::conferenceRecordsRequest(token, "abc-defg-hij", from, to);
//   auto records = GoogleMeetAPI::parseConferenceRecords(answer.body);
//   auto page = GoogleMeetAPI::parseParticipants(body);   // page.participants, page.next
//   auto more = GoogleMeetAPI::participantsRequest(token, records[0].name, page.next);
//
// Every request is a bearer GET (ConnectorAPI::get) with no extra headers. A meeting code and the
// resource names come from calendar text and earlier answers and carry the user's token along,
// so each is checked against its shape first: one that is not of it throws
// OAuthError::badResponse and nothing is requested.
//
// Every parser throws what ConnectorAPI::json throws (an answer that is not a JSON object, or an
// API error object, whose message it carries). Otherwise values of the wrong JSON type count as
// missing, a list that is not an array of objects reads as empty, and elements without their
// required values are left out.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "NelvaCore/Connectors/HTTPClient.hpp"
#include "NelvaCore/Connectors/MeetRecords.hpp"
#include "NelvaCore/Foundation/Date.hpp"
#include "NelvaCore/Foundation/Json.hpp"

namespace nelva::GoogleMeetAPI {

inline constexpr std::string_view base = "https://meet.googleapis.com/v2/";

// Three, four and three lowercase ASCII letters joined by hyphens ("abc-defg-hij").
bool isMeetingCode(std::string_view code);
// "conferenceRecords/<id>", the id made of ASCII letters, digits and "-", "_", ".", "~" and
// not "." or "..": nothing of such a name can leave the record's path or start a query.
bool isConferenceRecordName(std::string_view name);
// "conferenceRecords/<id>/transcripts/<id>", both ids as above.
bool isTranscriptName(std::string_view name);

// GET /v2/conferenceRecords?filter=<filter>&pageSize=25: the records of the code whose start
// lies from `from` to `to`, both included. The filter is
//   space.meeting_code = "<code>" AND start_time>="<from>" AND start_time<="<to>"
// with the times in UTC with milliseconds ("2026-03-11T09:30:00.000Z").
HTTPRequest conferenceRecordsRequest(std::string_view token, std::string_view meetingCode,
                                     Date from, Date to);
// GET /v2/spaces/<code>
HTTPRequest spaceRequest(std::string_view token, std::string_view meetingCode);
// GET /v2/<record name>
HTTPRequest conferenceRecordRequest(std::string_view token, std::string_view name);
// GET /v2/<record name>/participants?pageSize=250[&pageToken=<token>]
HTTPRequest participantsRequest(std::string_view token, std::string_view record,
                                const std::optional<std::string>& pageToken);
// GET /v2/<record name>/transcripts?pageSize=100
HTTPRequest transcriptsRequest(std::string_view token, std::string_view record);
// GET /v2/<transcript name>/entries?pageSize=100[&pageToken=<token>]
HTTPRequest entriesRequest(std::string_view token, std::string_view transcript,
                           const std::optional<std::string>& pageToken);

struct ParticipantsPage {
  std::vector<MeetParticipant> participants;
  std::optional<std::string> next;  // "nextPageToken" as given, also when empty
};

struct EntriesPage {
  std::vector<MeetTranscriptEntry> entries;
  std::optional<std::string> next;
};

// The records of "conferenceRecords"; no page token is read.
std::vector<MeetConferenceRecord> parseConferenceRecords(std::string_view body);
// The whole answer as one record; throws OAuthError::badResponse("No conference record.") when
// it has no name or no readable start time.
MeetConferenceRecord parseConferenceRecord(std::string_view body);
// The whole answer as one space; throws OAuthError::badResponse("No space in the answer.") when
// it has no name.
MeetSpace parseSpace(std::string_view body);
// The participants of "participants": the kind from the first of the sub-objects
// "signedinUser", "anonymousUser", "phoneUser" present (none: anonymous, no name), the display
// name from that sub-object without spaces and tabs at its ends, the user only for signed-in
// participants.
ParticipantsPage parseParticipants(std::string_view body);
// The transcripts of "transcripts", an unknown or missing state read as `unknown`.
std::vector<MeetTranscript> parseTranscripts(std::string_view body);
// The entries of "transcriptEntries"; one without a participant, without readable times or that
// does not end strictly after it starts is left out.
EntriesPage parseEntries(std::string_view body);

// One conference record object: "name" and a readable "startTime" are required.
std::optional<MeetConferenceRecord> record(const Json& object);

}  // namespace nelva::GoogleMeetAPI
