#pragma once

// The kind of meeting the notes writer summarises, with the guidance it adds to its instructions.
// The raw value is also the template's id and its form in meeting.json; any other text (the
// title, another letter case) is no template.
//
//   auto chosen = parseMeetingTemplate("clientCall");   // MeetingTemplate::clientCall
//   title(*chosen);                                     // "Client call"
//   guidance(*chosen);                                  // "Call with a client. Summary: ..."

#include <array>
#include <optional>
#include <string_view>

#include "NelvaCore/Foundation/Json.hpp"

namespace nelva {

enum class MeetingTemplate { auto_, oneToOne, standup, clientCall, interview };

inline constexpr std::array<MeetingTemplate, 5> allMeetingTemplates = {
    MeetingTemplate::auto_, MeetingTemplate::oneToOne, MeetingTemplate::standup,
    MeetingTemplate::clientCall, MeetingTemplate::interview};

// The raw value, which is also the id: "auto", "oneToOne", "standup", "clientCall", "interview".
std::string_view toString(MeetingTemplate meetingTemplate);
inline std::string_view id(MeetingTemplate meetingTemplate) { return toString(meetingTemplate); }
// Exactly one of the raw values, case-sensitive.
std::optional<MeetingTemplate> parseMeetingTemplate(std::string_view text);

// The short display name ("1-to-1", "Stand-up").
std::string_view title(MeetingTemplate meetingTemplate);
// The instruction text for the notes writer: one line, ending with a full stop.
std::string_view guidance(MeetingTemplate meetingTemplate);

void to_json(Json& json, MeetingTemplate meetingTemplate);
// Throws JsonDecodingError for a text that is not one of the raw values.
void from_json(const Json& json, MeetingTemplate& meetingTemplate);

}  // namespace nelva
