#pragma once

// The small values the connector service hands to the host, and the two rules of order and
// text it applies: what one Google Meet look-up found, what a disconnect did, the message
// timestamp of a Slack permalink, and the order of the calendar events it returns. The service
// names the two records as its own (ConnectorService::MeetLook, ConnectorService::Disconnected).
// Plain values and pure functions, safe from any thread.
//
//   MeetLook look{.record = record, .participants = people};
//   slackTimestamp("https://acme.slack.com/archives/C1/p1712345678123456");  // "1712345678.123456"
//   sortByStart(events);   // stable: equal starts keep their gathered order

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "NelvaCore/Calls/CalendarEvent.hpp"
#include "NelvaCore/Connectors/MeetRecords.hpp"

namespace nelva {

// The conference record found for a recording (none when none was found), its participants,
// its transcripts and the entries read for them, compared field by field.
struct MeetLook {
  std::optional<MeetConferenceRecord> record;
  std::vector<MeetParticipant> participants;
  std::vector<MeetTranscript> transcripts;
  std::vector<MeetTranscriptEntry> entries;

  bool operator==(const MeetLook&) const = default;
};

// Whether the provider's grant was revoked by this disconnect, and a sentence for the user about
// what is left to do by hand (none when there is nothing to add).
struct ConnectorDisconnected {
  bool revoked = false;
  std::optional<std::string> note;

  bool operator==(const ConnectorDisconnected&) const = default;
};

// The first "/p" followed by sixteen digits in the text, as the ten digits, a full stop and
// the six digits of a Slack message timestamp; none without one. A longer run of digits gives
// its first sixteen.
std::optional<std::string> slackTimestamp(std::string_view text);

// Sorts by start, earliest first; events with the same start keep their order.
void sortByStart(std::vector<CalendarEventInfo>& events);

}  // namespace nelva
