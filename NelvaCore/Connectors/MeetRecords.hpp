#pragma once

// The Google Meet records the Meet answers give: a meeting space, a conference held in it, its
// participants, its transcripts and their spoken passages. Plain values with member-wise equality;
// dates are absolute points in time. A resource name is the relative path the API gives for a
// thing ("conferenceRecords/abc", "conferenceRecords/abc/transcripts/t1"); GoogleMeetAPI checks
// one before it goes into a request.
//
//   MeetParticipant person{.name = "conferenceRecords/abc/participants/7",
//                          .displayName = "Nadia", .kind = MeetParticipant::Kind::signedIn,
//                          .user = "users/1234"};
//   toString(MeetTranscript::State::fileGenerated);   // "FILE_GENERATED"

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "NelvaCore/Foundation/Date.hpp"
#include "NelvaCore/Foundation/EnumText.hpp"

namespace nelva {

struct MeetSpace {
  std::string name;
  std::optional<std::string> meetingCode;
  std::optional<std::string> activeConference;  // the record running in the space now

  bool operator==(const MeetSpace&) const = default;
};

struct MeetConferenceRecord {
  std::string name;
  Date start;
  std::optional<Date> end;  // none while the conference still runs
  std::optional<std::string> space;

  bool operator==(const MeetConferenceRecord&) const = default;
};

struct MeetParticipant {
  enum class Kind { signedIn, anonymous, phone };

  std::string name;         // transcript entries point to it
  std::string displayName;  // trimmed of spaces and tabs; empty when the answer holds none
  Kind kind = Kind::anonymous;
  std::optional<Date> earliestStart;
  std::optional<Date> latestEnd;
  std::optional<std::string> user;  // the account of a signed-in participant ("users/…")

  bool operator==(const MeetParticipant&) const = default;
};

struct MeetTranscript {
  // The API's own words, and `unknown` for every other or missing state.
  enum class State { started, ended, fileGenerated, unknown };

  std::string name;
  State state = State::unknown;
  std::optional<Date> start;
  std::optional<Date> end;

  bool operator==(const MeetTranscript&) const = default;
};

struct MeetTranscriptEntry {
  std::string participant;  // the resource name of the participant who spoke
  std::string text;
  std::optional<std::string> languageCode;
  Date start;
  Date end;  // always later than start

  bool operator==(const MeetTranscriptEntry&) const = default;
};

template <>
struct EnumTextTable<MeetParticipant::Kind> {
  static constexpr std::string_view name = "Meet participant kind";
  static constexpr std::array<EnumTextEntry<MeetParticipant::Kind>, 3> entries{
      {{MeetParticipant::Kind::signedIn, "signedIn"},
       {MeetParticipant::Kind::anonymous, "anonymous"},
       {MeetParticipant::Kind::phone, "phone"}}};
};

template <>
struct EnumTextTable<MeetTranscript::State> {
  static constexpr std::string_view name = "Meet transcript state";
  static constexpr std::array<EnumTextEntry<MeetTranscript::State>, 4> entries{
      {{MeetTranscript::State::started, "STARTED"},
       {MeetTranscript::State::ended, "ENDED"},
       {MeetTranscript::State::fileGenerated, "FILE_GENERATED"},
       {MeetTranscript::State::unknown, "unknown"}}};
};

}  // namespace nelva
