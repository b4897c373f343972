/*
 * Looks up the display title and the notes-writer guidance of a meeting template in one constant
 * table. Both public functions go through the same row search, so a template's two texts cannot
 * come from different rows.
 */
#include "NelvaCore/Meetings/Records/MeetingTemplate.hpp"

namespace nelva {

namespace {

// The views point at string literals, which live as long as the program, so callers may keep what
// title and guidance return.
struct TemplateRow {
  MeetingTemplate meetingTemplate;
  std::string_view title;
  std::string_view guidance;
};

// A new template needs a row here and a larger array size; without the row it silently gets the
// first row's texts.
constexpr std::array<TemplateRow, 5> rows = {{
    {MeetingTemplate::auto_, "Auto",
     "General meeting. Summary: the main topics and outcomes, most important first."},
    {MeetingTemplate::oneToOne, "1-to-1",
     "One-to-one between two colleagues. Summary: how the person is doing, blockers, feedback "
     "given, growth topics. Action items: who does what before the next 1-to-1."},
    {MeetingTemplate::standup, "Stand-up",
     "Daily stand-up. Summary: one line per person (done since last time, doing next). "
     "Questions: blockers that need someone's help."},
    {MeetingTemplate::clientCall, "Client call",
     "Call with a client. Summary: client needs, dates and prices mentioned, concerns. "
     "Decisions: what was agreed with the client. Action items: follow-ups promised to the "
     "client first."},
    {MeetingTemplate::interview, "Interview",
     "Job interview. Summary: candidate background, strengths, concerns, answers to key "
     "questions. Decisions: next step for the candidate if one was said. Do not invent a hiring "
     "verdict."},
}};

// Searches by value, so row order is free except for the first one, which answers for a value that
// has no row.
const TemplateRow& row(MeetingTemplate meetingTemplate) {
  for (const auto& r : rows) {
    if (r.meetingTemplate == meetingTemplate) return r;
  }
  return rows.front();
}

}  // namespace

std::string_view title(MeetingTemplate meetingTemplate) { return row(meetingTemplate).title; }

std::string_view guidance(MeetingTemplate meetingTemplate) { return row(meetingTemplate).guidance; }

}  // namespace nelva
