#pragma once

// The kind of meeting the notes writer summarises, with the guidance it adds to its instructions.
// The raw value is also the template's id and its form in meeting.json; any other text (the
// title, another letter case) is no template.
//
//   auto chosen = parseEnum<MeetingTemplate>("clientCall");   // MeetingTemplate::clientCall
//   title(*chosen);                                     // "Client call"
//   guidance(*chosen);                                  // "Call with a client. Summary: ..."

#include <array>
#include <optional>
#include <string_view>

#include "NelvaCore/Foundation/EnumText.hpp"
#include "NelvaCore/Foundation/Json.hpp"

namespace nelva {

enum class MeetingTemplate { auto_, oneToOne, standup, clientCall, interview };

// The raw value, which is also the id; parsing is case-sensitive.
template <>
struct EnumTextTable<MeetingTemplate> {
  static constexpr std::string_view name = "meeting template";
  static constexpr std::array<EnumTextEntry<MeetingTemplate>, 5> entries{
      {{MeetingTemplate::auto_, "auto"},
       {MeetingTemplate::oneToOne, "oneToOne"},
       {MeetingTemplate::standup, "standup"},
       {MeetingTemplate::clientCall, "clientCall"},
       {MeetingTemplate::interview, "interview"}}};
};

inline std::string_view id(MeetingTemplate meetingTemplate) { return toString(meetingTemplate); }

// The short display name ("1-to-1", "Stand-up").
std::string_view title(MeetingTemplate meetingTemplate);
// The instruction text for the notes writer: one line, ending with a full stop.
std::string_view guidance(MeetingTemplate meetingTemplate);

}  // namespace nelva
