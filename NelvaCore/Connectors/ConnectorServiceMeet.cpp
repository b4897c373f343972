/*
 * Collects what Google Meet holds about a recorded call: the conference record, its participants,
 * its transcripts and their entries. The record is found first, since its name is the key to the
 * other requests, and paged answers are followed until they end or reach a bound. Participants
 * without a display name are then named through the Google Calendar sign-in. A failed read of a
 * known record or a failed batch look-up of names is reported and passed over; exceptions from the
 * other requests reach the caller.
 */
#include <exception>
#include <map>

#include "NelvaCore/Connectors/ConnectorAPI.hpp"
#include "NelvaCore/Connectors/ConnectorService.hpp"
#include "NelvaCore/Connectors/GoogleMeetAPI.hpp"
#include "NelvaCore/Connectors/GooglePeopleAPI.hpp"
#include "NelvaCore/Connectors/MeetNaming.hpp"
#include "NelvaCore/Foundation/Diagnostics.hpp"

namespace nelva {

namespace {

constexpr std::string_view component = "ConnectorService";

std::string withoutAll(std::string text, std::string_view prefix) {
  return ConnectorAPI::replacingAll(text, prefix, "");
}

}  // namespace

// Fills in empty display names only, keeping the order and every name already present. The people
// index is tried first and one batch request covers the users it lacks. Without a stored Google
// Calendar credential the list comes back as it was.
std::vector<MeetParticipant> ConnectorService::nameMeetUsers(
    std::vector<MeetParticipant> participants, std::stop_token stop) const {
  // A user who appears twice among the participants is listed twice here; the names map below
  // folds the repeats together.
  std::vector<std::string> pending;
  for (const auto& participant : participants) {
    if (participant.displayName.empty() && participant.user) pending.push_back(*participant.user);
  }
  if (pending.empty() || !tokens.load(ConnectorID::googleCalendar)) return participants;

  const Date now = Date::now();
  const auto index = peopleIndex(now, peoplePages, stop);
  std::map<std::string, std::string> names;
  std::vector<std::string> missing;
  for (const std::string& user : pending) {
    // The index is searched by bare id, so "users/123" is looked up as "123", while the names map
    // keeps the participant's full user string as its key. With no index, everyone goes to the
    // batch request.
    const std::string id = withoutAll(withoutAll(user, "users/"), "people/");
    if (index) {
      if (auto found = index->byID.find(id); found != index->byID.end()) {
        names[user] = found->second;
        continue;
      }
    }
    missing.push_back(withoutAll(user, "users/"));
  }
  if (!missing.empty()) {
    // If the batch look-up fails, names already found in the index are still applied below and the
    // remaining participants stay unnamed.
    try {
      const std::string token = accessToken(ConnectorID::googleCalendar, now, stop);
      const auto answer = send(GooglePeopleAPI::batchGetRequest(token, missing), stop);
      for (const PersonName& person : GooglePeopleAPI::parseBatchGet(answer.body)) {
        // The prefix is put back so that the key equals the participant's user string: id "123" is
        // stored under "users/123".
        if (person.id) names["users/" + *person.id] = person.name;
      }
    } catch (const std::exception& error) {
      Diagnostics::report(component, "Meet users could not be looked up", error.what());
    }
  }
  for (auto& participant : participants) {
    if (!participant.displayName.empty() || !participant.user) continue;
    if (auto found = names.find(*participant.user); found != names.end()) {
      participant.displayName = found->second;
    }
  }
  return participants;
}

std::optional<std::string> ConnectorService::meetActiveConference(const std::string& meetingCode,
                                                                  std::stop_token stop) const {
  const std::string token = accessToken(ConnectorID::googleMeet, Date::now(), stop);
  const auto answer = send(GoogleMeetAPI::spaceRequest(token, meetingCode), stop);
  return GoogleMeetAPI::parseSpace(answer.body).activeConference;
}

ConnectorService::MeetLook ConnectorService::meetLook(const std::optional<std::string>& meetingCode,
                                                      const std::optional<std::string>& known,
                                                      Date recordingStart, Date recordingEnd,
                                                      Date now, std::stop_token stop) const {
  // One token serves every Meet request of this look; nameMeetUsers fetches its own for Google
  // Calendar.
  const std::string token = accessToken(ConnectorID::googleMeet, now, stop);
  MeetLook look;
  if (known) {
    try {
      const auto answer = send(GoogleMeetAPI::conferenceRecordRequest(token, *known), stop);
      look.record = GoogleMeetAPI::parseConferenceRecord(answer.body);
    } catch (const std::exception& error) {
      // A record that is gone (or a name that is not one) leaves the search by code.
      Diagnostics::report(component, "a known Meet record could not be read", error.what());
    }
  }
  // The search by code runs when no known name was given or its record could not be read. With no
  // code either, the look is returned empty.
  if (!look.record && meetingCode) {
    // The window opens meetLookBackSeconds before the recording does, so a conference that began
    // earlier than the recording can still be found. MeetMatcher then picks one record from the
    // answers.
    const auto answer =
        send(GoogleMeetAPI::conferenceRecordsRequest(
                 token, *meetingCode, recordingStart + -meetLookBackSeconds, recordingEnd),
             stop);
    look.record = MeetMatcher::best(GoogleMeetAPI::parseConferenceRecords(answer.body),
                                    recordingStart, recordingEnd, now);
  }
  if (!look.record) return look;
  // This refers into look.record, which must therefore not be reassigned while the requests below
  // use the name.
  const std::string& record = look.record->name;

  std::optional<std::string> pageToken;
  // The bound is tested after a whole page has been added, so the list can end above it. With a
  // bound of 100 and pages of 40, reading stops after the third page at 120.
  do {
    auto page = GoogleMeetAPI::parseParticipants(
        send(GoogleMeetAPI::participantsRequest(token, record, pageToken), stop).body);
    look.participants.insert(look.participants.end(), page.participants.begin(),
                             page.participants.end());
    pageToken = std::move(page.next);
  } while (pageToken && look.participants.size() < participantsBound);
  // Naming waits until all pages are in, so that a single batch request can cover the unnamed
  // participants.
  look.participants = nameMeetUsers(std::move(look.participants), stop);

  look.transcripts = GoogleMeetAPI::parseTranscripts(
      send(GoogleMeetAPI::transcriptsRequest(token, record), stop).body);
  for (const MeetTranscript& transcript : look.transcripts) {
    // A transcript still being written has no stable entries yet.
    if (transcript.state == MeetTranscript::State::started) continue;
    // Page tokens belong to one transcript and start afresh for each, but entriesBound counts the
    // entries of all transcripts together. As it is tested after a page, each later finished
    // transcript still adds its first page.
    std::optional<std::string> entriesToken;
    do {
      auto page = GoogleMeetAPI::parseEntries(
          send(GoogleMeetAPI::entriesRequest(token, transcript.name, entriesToken), stop).body);
      look.entries.insert(look.entries.end(), page.entries.begin(), page.entries.end());
      entriesToken = std::move(page.next);
    } while (entriesToken && look.entries.size() < entriesBound);
  }
  return look;
}

}  // namespace nelva
