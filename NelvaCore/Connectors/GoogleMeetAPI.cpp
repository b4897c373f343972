/*
 * Builds the requests that lead from a meeting code to what was said in the call, and parses their
 * answers. Record names from parseConferenceRecords go into the participant and transcript
 * requests, and transcript names from parseTranscripts go into entriesRequest. Codes and names
 * pass a checked function before they join a URL, so a bad one throws before a request exists. The
 * list parsers share `each`, which runs a reader over the elements and keeps what it accepts. For
 * participants and entries, the `next` of one page goes into the request for the following one.
 */
#include "NelvaCore/Connectors/GoogleMeetAPI.hpp"

#include <utility>

#include "NelvaCore/Connectors/ConnectorAPI.hpp"
#include "NelvaCore/Connectors/ConnectorAnswer.hpp"
#include "NelvaCore/Connectors/GoogleAnswer.hpp"
#include "NelvaCore/Text/Unicode.hpp"

namespace nelva::GoogleMeetAPI {

namespace {

bool isLowerLetters(std::string_view text, std::size_t count) {
  if (text.size() != count) return false;
  for (char c : text) {
    // Plain byte ranges do not depend on the locale, and the bytes of a non-ASCII letter fall
    // outside them.
    if (c < 'a' || c > 'z') return false;
  }
  return true;
}

// One path segment of a resource id: URL-unreserved ASCII only, and never a dot segment, which
// a server would resolve against the path before it.
bool isIDSegment(std::string_view id) {
  if (id.empty() || id == "." || id == "..") return false;
  for (char c : id) {
    // "%" is not in the set, so an already encoded slash such as "%2F" fails, as do "?" and "#".
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                         (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == '~';
    if (!allowed) return false;
  }
  return true;
}

// The name cut at "/" has the collection words of `shape` at its even places and an id at each
// odd place.
bool hasShape(std::string_view name, std::initializer_list<std::string_view> shape) {
  // `at` is the start of the part being read. For "conferenceRecords/a1/transcripts/t2" and both
  // words it goes to 18 (first id), 20 (its end), 21 (second word), 33 (second id) and 35, the
  // length of the name, where the last word has been matched and the result is true.
  std::size_t at = 0;
  for (std::string_view collection : shape) {
    // The order of the two tests matters. Once the word has matched, the name is known to reach
    // its end; on a shorter name the second substr could start past the end and throw
    // std::out_of_range.
    if (name.substr(at, collection.size()) != collection ||
        name.substr(at + collection.size(), 1) != "/") {
      return false;
    }
    at += collection.size() + 1;
    const std::size_t slash = name.find('/', at);
    const std::string_view id =
        name.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at);
    if (!isIDSegment(id)) return false;
    at += id.size();
    // The name may end only after the id of the last word: "conferenceRecords/a1" is a record name
    // but no transcript name. The words are compared as text, so a shape must not repeat its last
    // word earlier.
    if (at == name.size()) return collection == *(shape.end() - 1);
    ++at;  // the "/" before the next collection word
  }
  // Reached when something follows the last id, even just a slash, as in "conferenceRecords/a1/"
  // read as a record name.
  return false;
}

std::string checkedCode(std::string_view code) {
  if (!isMeetingCode(code)) throw OAuthError::badResponse("Not a Google Meet meeting code.");
  return std::string(code);
}

std::string checkedRecord(std::string_view name) {
  if (!isConferenceRecordName(name)) {
    throw OAuthError::badResponse("Google Meet gave a conference record name that is not one.");
  }
  return std::string(name);
}

std::string checkedTranscript(std::string_view name) {
  if (!isTranscriptName(name)) {
    throw OAuthError::badResponse("Google Meet gave a transcript name that is not one.");
  }
  return std::string(name);
}

ConnectorAPI::Pairs paged(std::string size, const std::optional<std::string>& pageToken) {
  ConnectorAPI::Pairs query{{"pageSize", std::move(size)}};
  if (pageToken) query.emplace_back("pageToken", *pageToken);
  return query;
}

// A missing key and an unreadable time both come out empty, so callers need only one test.
std::optional<Date> dateOf(const Json& object, std::string_view key) {
  return ConnectorAPI::date(ConnectorAnswer::text(object, key));
}

std::optional<std::string> nextToken(const Json& answer) {
  return ConnectorAnswer::text(answer, "nextPageToken");
}

std::optional<MeetParticipant> participant(const Json& object) {
  auto name = ConnectorAnswer::text(object, "name");
  if (!name) return std::nullopt;
  MeetParticipant out{.name = std::move(*name)};
  // Stays null when none of the three sub-objects is present. Otherwise the chain leaves it on the
  // first one found, and the display name is read from there for all kinds alike.
  const Json* person = nullptr;
  if ((person = ConnectorAnswer::object(object, "signedinUser"))) {
    out.kind = MeetParticipant::Kind::signedIn;
    out.user = ConnectorAnswer::text(*person, "user");
  } else if ((person = ConnectorAnswer::object(object, "anonymousUser"))) {
    out.kind = MeetParticipant::Kind::anonymous;
  } else if ((person = ConnectorAnswer::object(object, "phoneUser"))) {
    out.kind = MeetParticipant::Kind::phone;
  }
  if (person) {
    if (const auto shown = ConnectorAnswer::text(*person, "displayName")) {
      out.displayName = std::string(Unicode::trimSpacesAndTabs(*shown));
    }
  }
  // Either time may be empty without losing the participant; Meet gives no latest end while
  // someone is still in the call.
  out.earliestStart = dateOf(object, "earliestStartTime");
  out.latestEnd = dateOf(object, "latestEndTime");
  return out;
}

std::optional<MeetTranscript> transcript(const Json& object) {
  auto name = ConnectorAnswer::text(object, "name");
  if (!name) return std::nullopt;
  // Only a missing name drops a transcript; a state word that parseEnum does not know must not.
  const auto state = ConnectorAnswer::text(object, "state");
  return MeetTranscript{
      .name = std::move(*name),
      .state =
          state ? parseEnum<MeetTranscript::State>(*state).value_or(MeetTranscript::State::unknown)
                : MeetTranscript::State::unknown,
      .start = dateOf(object, "startTime"),
      .end = dateOf(object, "endTime"),
  };
}

std::optional<MeetTranscriptEntry> entry(const Json& object) {
  auto participant = ConnectorAnswer::text(object, "participant");
  const auto start = dateOf(object, "startTime");
  const auto end = dateOf(object, "endTime");
  // The comparison comes last because it dereferences both times. Equal times fail it too: an
  // entry from 10:00:05 to 10:00:05 is dropped, while one with no text is kept with an empty
  // string.
  if (!participant || !start || !end || !(*end > *start)) return std::nullopt;
  return MeetTranscriptEntry{
      .participant = std::move(*participant),
      .text = ConnectorAnswer::text(object, "text").value_or(""),
      .languageCode = ConnectorAnswer::text(object, "languageCode"),
      .start = *start,
      .end = *end,
  };
}

// `read` returns an optional, and its value type becomes the element type of the result, so
// `participant` gives a vector of MeetParticipant. The element pointers lead into `answer`, which
// must live until the loop ends; the results own their values.
template <class Read>
auto each(const Json& answer, std::string_view key, Read read) {
  std::vector<typename decltype(read(std::declval<const Json&>()))::value_type> out;
  for (const Json* element : GoogleAnswer::objectArray(answer, key)) {
    if (auto value = read(*element)) out.push_back(std::move(*value));
  }
  return out;
}

}  // namespace

bool isMeetingCode(std::string_view code) {
  // The length is tested first so that the indexes are in range: letters at 0 to 2, 4 to 7 and 9
  // to 11, hyphens at 3 and 8, 12 characters in all.
  return code.size() == 12 && code[3] == '-' && code[8] == '-' &&
         isLowerLetters(code.substr(0, 3), 3) && isLowerLetters(code.substr(4, 4), 4) &&
         isLowerLetters(code.substr(9, 3), 3);
}

bool isConferenceRecordName(std::string_view name) { return hasShape(name, {"conferenceRecords"}); }

bool isTranscriptName(std::string_view name) {
  return hasShape(name, {"conferenceRecords", "transcripts"});
}

HTTPRequest conferenceRecordsRequest(std::string_view token, std::string_view meetingCode,
                                     Date from, Date to) {
  // The code stands between quotes in the filter. checkedCode admits only lowercase letters and
  // hyphens, so the code cannot close the quote and alter the condition.
  const std::string filter = "space.meeting_code = \"" + checkedCode(meetingCode) +
                             "\" AND start_time>=\"" + ConnectorAPI::isoFraction(from) +
                             "\" AND start_time<=\"" + ConnectorAPI::isoFraction(to) + "\"";
  return ConnectorAPI::get(ConnectorAPI::url(std::string(base) + "conferenceRecords",
                                             {{"filter", filter}, {"pageSize", "25"}}),
                           token, {});
}

HTTPRequest spaceRequest(std::string_view token, std::string_view meetingCode) {
  return ConnectorAPI::get(std::string(base) + "spaces/" + checkedCode(meetingCode), token, {});
}

HTTPRequest conferenceRecordRequest(std::string_view token, std::string_view name) {
  // The name goes into the path unencoded, since encoding would turn its "/" into "%2F". The shape
  // check is what keeps it within its path.
  return ConnectorAPI::get(std::string(base) + checkedRecord(name), token, {});
}

HTTPRequest participantsRequest(std::string_view token, std::string_view record,
                                const std::optional<std::string>& pageToken) {
  return ConnectorAPI::get(
      ConnectorAPI::url(std::string(base) + checkedRecord(record) + "/participants",
                        paged("250", pageToken)),
      token, {});
}

HTTPRequest transcriptsRequest(std::string_view token, std::string_view record) {
  return ConnectorAPI::get(
      ConnectorAPI::url(std::string(base) + checkedRecord(record) + "/transcripts",
                        {{"pageSize", "100"}}),
      token, {});
}

// The transcript name already contains its record's name, so no separate record argument is
// needed.
HTTPRequest entriesRequest(std::string_view token, std::string_view transcript,
                           const std::optional<std::string>& pageToken) {
  return ConnectorAPI::get(
      ConnectorAPI::url(std::string(base) + checkedTranscript(transcript) + "/entries",
                        paged("100", pageToken)),
      token, {});
}

std::optional<MeetConferenceRecord> record(const Json& object) {
  auto name = ConnectorAnswer::text(object, "name");
  const auto start = dateOf(object, "startTime");
  if (!name || !start) return std::nullopt;
  // The end may be empty: a conference still running has none.
  return MeetConferenceRecord{
      .name = std::move(*name),
      .start = *start,
      .end = dateOf(object, "endTime"),
      .space = ConnectorAnswer::text(object, "space"),
  };
}

std::vector<MeetConferenceRecord> parseConferenceRecords(std::string_view body) {
  // The parsed answer is a temporary that lives to the end of this full expression, long enough
  // for `each` to copy out what it keeps.
  return each(ConnectorAPI::json(body), "conferenceRecords", record);
}

MeetConferenceRecord parseConferenceRecord(std::string_view body) {
  auto found = record(ConnectorAPI::json(body));
  // In a list such an object is skipped, but here it is the whole answer, so there is nothing to
  // return.
  if (!found) throw OAuthError::badResponse("No conference record.");
  return std::move(*found);
}

MeetSpace parseSpace(std::string_view body) {
  const Json answer = ConnectorAPI::json(body);
  auto name = ConnectorAnswer::text(answer, "name");
  if (!name) throw OAuthError::badResponse("No space in the answer.");
  // activeConference is present only while a call is running; it holds a record name of the form
  // conferenceRecordRequest takes.
  return MeetSpace{
      .name = std::move(*name),
      .meetingCode = ConnectorAnswer::text(answer, "meetingCode"),
      .activeConference = ConnectorAnswer::text(answer, "activeConference", "conferenceRecord"),
  };
}

ParticipantsPage parseParticipants(std::string_view body) {
  const Json answer = ConnectorAPI::json(body);
  return {each(answer, "participants", participant), nextToken(answer)};
}

std::vector<MeetTranscript> parseTranscripts(std::string_view body) {
  return each(ConnectorAPI::json(body), "transcripts", transcript);
}

EntriesPage parseEntries(std::string_view body) {
  const Json answer = ConnectorAPI::json(body);
  return {each(answer, "transcriptEntries", entry), nextToken(answer)};
}

}  // namespace nelva::GoogleMeetAPI
