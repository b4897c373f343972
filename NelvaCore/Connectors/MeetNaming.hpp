#pragma once

// Naming the voices of a recorded Google Meet call from Meet's own transcript: the call's meeting
// code, the conference record that belongs to the recording, the candidate names of its
// participants, and its transcript entries as speaking turns on the recording's clock; then the
// status line of the outcome and the offer the host shows for a record. Pure functions of their
// arguments (the caller passes the current date and the user's names), safe from any thread.
//
//   auto code = MeetCode::of(record, {windowTitle});                    // "abc-defg-hij"
//   auto found = MeetMatcher::best(records, record.startedAt, stopped, Date::now());
//   auto turns = MeetNaming::turns(entries, participants, clock, {"Rafi Uddin"});
//   line(MeetNamesStatus::applied(3));   // "Names from Google Meet: applied (3 speakers)"
//   meetNamesOffer(record, connected);   // MeetNamesOffer::retry

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "NelvaCore/Calls/CaptionTurn.hpp"
#include "NelvaCore/Calls/MeetingClock.hpp"
#include "NelvaCore/Connectors/MeetRecords.hpp"
#include "NelvaCore/Foundation/Date.hpp"
#include "NelvaCore/Foundation/EnumText.hpp"
#include "NelvaCore/Meetings/Records/MeetingRecord.hpp"

namespace nelva {

namespace MeetCode {

// The first run of three, four and three letters joined by hyphens with no letter right before
// or after it, in the lower-cased text; none for no text or no such run.
std::optional<std::string> find(const std::optional<std::string>& text);
// The code in the URL of the record's calendar link when that link is a Google Meet one, else
// the first code in the further texts, in their order.
std::optional<std::string> of(const MeetingRecord& record, const std::vector<std::string>& seenIn);

}  // namespace MeetCode

namespace MeetMatcher {

// The record overlapping the recording most (a record without an end measured up to `now`; the
// earliest in the list among equal overlaps), when that overlap is at least half the
// recording's length (taken as at least 1 s) and never needs more than 60 s; else none.
std::optional<MeetConferenceRecord> best(const std::vector<MeetConferenceRecord>& records,
                                         Date recordingStart, Date recordingEnd, Date now);

}  // namespace MeetMatcher

namespace MeetNaming {

// Both functions take a participant's display name as a speaker name only after cleaning it:
// trimmed of white space and line breaks, dropped when then empty or longer than 80 characters,
// one trailing role mark such as " (Host)" or "(guest)" removed, and dropped when nothing is left.
//
// The cleaned names of the participants that are not phone callers, in order, without the
// user's own names and without repeats, both compared in lower case; the first spelling met is
// kept.
std::vector<std::string> candidates(const std::vector<MeetParticipant>& participants,
                                    const std::vector<std::string>& selfNames);
// One turn per entry of a known participant who is not a phone caller and not the user, from
// the entry's start to its end on the clock. An entry that ends before the clock's start or
// inside a pause gives none; one that starts there keeps its length back from its end, cut at 0.
// Kept in entry order, neither merged nor sorted; the platform is googleMeet.
std::vector<CaptionTurn> turns(const std::vector<MeetTranscriptEntry>& entries,
                               const std::vector<MeetParticipant>& participants,
                               const MeetingClock& clock,
                               const std::vector<std::string>& selfNames);

}  // namespace MeetNaming

// The status line shown for a meeting's Meet names.
std::string line(const MeetNamesStatus& status);
// True for every status but waiting.
bool isFinal(const MeetNamesStatus& status);

enum class MeetNamesOffer { none, connect, retry };

template <>
struct EnumTextTable<MeetNamesOffer> {
  static constexpr std::string_view name = "Meet names offer";
  static constexpr std::array<EnumTextEntry<MeetNamesOffer>, 3> entries{
      {{MeetNamesOffer::none, "none"},
       {MeetNamesOffer::connect, "connect"},
       {MeetNamesOffer::retry, "retry"}}};
};

// The record's platform is Google Meet, or its calendar event has a Google Meet link.
bool isGoogleMeetCall(const MeetingRecord& record);
// What to offer for a record: nothing unless it is a ready Google Meet call whose calendar link
// holds a meeting code and whose Meet names are missing, notYours or failed; then retry when the
// Google Meet connector is connected, else connect.
MeetNamesOffer meetNamesOffer(const MeetingRecord& record, bool meetConnected);

}  // namespace nelva
