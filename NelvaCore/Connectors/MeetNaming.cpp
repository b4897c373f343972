/*
 * Works out who spoke in a recorded call from Google Meet's conference data, without keeping state
 * between calls. MeetCode finds the call's code, best picks the conference record that fits the
 * recording, and turns lays transcript entries over the recording's clock. candidates and turns
 * clean display names and leave out the user in the same way, so their names agree apart from
 * letter case. The rest puts a status into words and decides what may be offered.
 */
#include "NelvaCore/Connectors/MeetNaming.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <variant>

#include "NelvaCore/Text/TextPattern.hpp"
#include "NelvaCore/Text/Unicode.hpp"

namespace nelva {

namespace {

constexpr std::size_t longestName = 80;

// Trimming comes first because the pattern is tied to the end of the text. The length is counted
// before the mark goes: 75 characters plus " (Host)" make 82, so that name is dropped. "Ann
// (Guest) (Host)" loses only its last mark, and "(Guest)" alone gives none.
std::optional<std::string> cleanedName(std::string_view displayName) {
  static const TextPattern roleMark(
      R"(\s*\((host|co-host|guest|external|presenting|organizer|unverified)\)$)",
      {.caseInsensitive = true});
  std::string name(Unicode::trimWhitespace(displayName));
  if (name.empty() || Unicode::graphemeCount(name) > longestName) return std::nullopt;
  if (const auto mark = roleMark.firstMatch(name)) name.erase(mark->offset, mark->text.size());
  if (name.empty()) return std::nullopt;
  return name;
}

// Names go in uncleaned, so the user's names must come without role marks or outer white space, or
// they match no cleaned name.
std::set<std::string> lowercasedSet(const std::vector<std::string>& names) {
  std::set<std::string> set;
  for (const std::string& name : names) set.insert(Unicode::lowercased(name));
  return set;
}

bool hasGoogleMeetLink(const MeetingRecord& record) {
  return record.calendar && record.calendar->link &&
         record.calendar->link->platform == MeetingPlatform::googleMeet;
}

}  // namespace

std::optional<std::string> MeetCode::find(const std::optional<std::string>& text) {
  // Only letters are barred at the edges, so "1abc-defg-hij" holds a code and "xabc-defg-hij" does
  // not.
  static const TextPattern code("(?<![a-z])[a-z]{3}-[a-z]{4}-[a-z]{3}(?![a-z])");
  if (!text) return std::nullopt;
  const std::string lowered = Unicode::lowercased(*text);
  const auto match = code.firstMatch(lowered);
  if (!match) return std::nullopt;
  return std::string(match->text);
}

std::optional<std::string> MeetCode::of(const MeetingRecord& record,
                                        const std::vector<std::string>& seenIn) {
  // This test also makes the dereferences below valid. A link without a code falls through to
  // seenIn.
  if (hasGoogleMeetLink(record)) {
    if (auto code = find(record.calendar->link->url)) return code;
  }
  for (const std::string& text : seenIn) {
    if (auto code = find(text)) return code;
  }
  return std::nullopt;
}

std::optional<MeetConferenceRecord> MeetMatcher::best(
    const std::vector<MeetConferenceRecord>& records, Date recordingStart, Date recordingEnd,
    Date now) {
  const double length = recordingEnd - recordingStart;
  const MeetConferenceRecord* found = nullptr;
  double largest = 0;
  for (const MeetConferenceRecord& record : records) {
    const Date end = record.end.value_or(now);
    const double overlap = std::min(recordingEnd, end) - std::max(recordingStart, record.start);
    // The first record is taken even with a negative overlap; the strict comparison then keeps the
    // earlier of two equals.
    if (!found || overlap > largest) {
      found = &record;
      largest = overlap;
    }
  }
  // At least 0.5, so a record that doesn't touch the recording fails. A 600-second recording needs
  // 60 seconds, a 40-second one 20. The negated comparison also turns a NaN overlap into none.
  const double required = std::min(60.0, std::max(length, 1.0) / 2);
  if (!found || !(largest >= required)) return std::nullopt;
  return *found;
}

std::vector<std::string> MeetNaming::candidates(const std::vector<MeetParticipant>& participants,
                                                const std::vector<std::string>& selfNames) {
  const auto self = lowercasedSet(selfNames);
  std::set<std::string> given;
  std::vector<std::string> names;
  for (const MeetParticipant& participant : participants) {
    if (participant.kind == MeetParticipant::Kind::phone) continue;
    auto name = cleanedName(participant.displayName);
    if (!name) continue;
    // "Ann Lee" and a later "ANN LEE (Host)" share the key "ann lee", so only the first is added.
    const std::string key = Unicode::lowercased(*name);
    if (self.contains(key) || !given.insert(key).second) continue;
    names.push_back(std::move(*name));
  }
  return names;
}

std::vector<CaptionTurn> MeetNaming::turns(const std::vector<MeetTranscriptEntry>& entries,
                                           const std::vector<MeetParticipant>& participants,
                                           const MeetingClock& clock,
                                           const std::vector<std::string>& selfNames) {
  // Keyed by name, which an entry's participant refers to, not by the display name. The pointers
  // lead into participants, which outlives the map.
  std::map<std::string, const MeetParticipant*, std::less<>> byName;
  for (const MeetParticipant& participant : participants) {
    byName.emplace(participant.name, &participant);  // the first of a name counts
  }
  const auto self = lowercasedSet(selfNames);
  std::vector<CaptionTurn> out;
  for (const MeetTranscriptEntry& entry : entries) {
    const auto found = byName.find(entry.participant);
    if (found == byName.end() || found->second->kind == MeetParticipant::Kind::phone) continue;
    auto name = cleanedName(found->second->displayName);
    if (!name || self.contains(Unicode::lowercased(*name))) continue;
    // If the clock gives 100 for the end and nothing for the start, a 12-second entry runs from 88
    // to 100. With an end of 5 it runs from 0, since 5 - 12 is cut there.
    const auto end = clock.seconds(entry.end);
    if (!end) continue;
    // An entry begun before the recording or during a pause keeps its spoken length back from
    // where it ended, so the name still covers the words the recording holds.
    const double start =
        clock.seconds(entry.start).value_or(std::max(0.0, *end - (entry.end - entry.start)));
    if (!(start < *end)) continue;
    out.push_back({.start = start,
                   .end = *end,
                   .name = std::move(*name),
                   .platform = MeetingPlatform::googleMeet});
  }
  return out;
}

std::string line(const MeetNamesStatus& status) {
  using S = MeetNamesStatus;
  const std::string prefix = "Names from Google Meet: ";
  if (std::holds_alternative<S::Waiting>(status.value)) {
    return prefix + "waiting for Meet's transcript";
  }
  if (const auto* applied = std::get_if<S::Applied>(&status.value)) {
    return prefix + "applied (" + std::to_string(applied->count) + " speaker" +
           (applied->count == 1 ? "" : "s") + ")";
  }
  if (std::holds_alternative<S::NoTranscript>(status.value)) {
    return prefix +
           "no transcript (transcription was off, or your Google plan can't make transcripts)";
  }
  if (std::holds_alternative<S::NotYours>(status.value)) {
    return prefix + "not your meeting (Google shares transcripts only with the organizer)";
  }
  // Only Failed may be left here; another alternative without its own branch above would make
  // std::get throw.
  return prefix + "could not read (" + std::get<S::Failed>(status.value).message + ")";
}

bool isFinal(const MeetNamesStatus& status) {
  return !std::holds_alternative<MeetNamesStatus::Waiting>(status.value);
}

bool isGoogleMeetCall(const MeetingRecord& record) {
  return record.platform == MeetingPlatform::googleMeet || hasGoogleMeetLink(record);
}

MeetNamesOffer meetNamesOffer(const MeetingRecord& record, bool meetConnected) {
  using S = MeetNamesStatus;
  if (record.status != MeetingStatus::ready || !isGoogleMeetCall(record) ||
      !MeetCode::of(record, {})) {
    return MeetNamesOffer::none;
  }
  // A status not named here falls through to an offer, so a new one that should block it must be
  // added.
  if (record.meetNames && (std::holds_alternative<S::Applied>(record.meetNames->value) ||
                           std::holds_alternative<S::Waiting>(record.meetNames->value) ||
                           std::holds_alternative<S::NoTranscript>(record.meetNames->value))) {
    return MeetNamesOffer::none;
  }
  return meetConnected ? MeetNamesOffer::retry : MeetNamesOffer::connect;
}

}  // namespace nelva
