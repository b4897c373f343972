#pragma once

// Small rules around the meeting list and a running meeting that the host shows: the user's
// choice of notes language and its resolution against a transcript, the notepad of a running
// meeting turned into timed user notes, and the meeting list grouped by day ("Today",
// "Yesterday", "Tue 4 Mar", "28 Dec 2024"). Pure: the caller passes the time and the calendar.
// Any thread.
//
//   NotesLanguage language = resolve(NotesLanguageChoice::sameAsMeeting, record.lines);
//   record.userNotes = UserNotesPad::notes(padText, record.userNotes, meetingSeconds);
//   for (const auto& day : MeetingDays::group(library.all(), Date::now(), calendar)) ...

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "NelvaCore/Foundation/Date.hpp"
#include "NelvaCore/Foundation/EnumText.hpp"
#include "NelvaCore/Meetings/Records/MeetingNotes.hpp"
#include "NelvaCore/Meetings/Records/MeetingRecord.hpp"
#include "NelvaCore/Meetings/Records/TranscriptLine.hpp"
#include "NelvaCore/Meetings/Records/UserNote.hpp"
#include "NelvaCore/Text/ZonedCalendar.hpp"

namespace nelva {

enum class NotesLanguageChoice { sameAsMeeting, english, bangla, banglish, romanBanglish };

template <>
struct EnumTextTable<NotesLanguageChoice> {
  static constexpr std::string_view name = "notes language choice";
  static constexpr std::array<EnumTextEntry<NotesLanguageChoice>, 5> entries{
      {{NotesLanguageChoice::sameAsMeeting, "sameAsMeeting"},
       {NotesLanguageChoice::english, "english"},
       {NotesLanguageChoice::bangla, "bangla"},
       {NotesLanguageChoice::banglish, "banglish"},
       {NotesLanguageChoice::romanBanglish, "romanBanglish"}}};
};

// "Same as meeting", or the label of the notes language the choice stands for.
std::string_view label(NotesLanguageChoice choice);
// A fixed choice gives its own language. sameAsMeeting gives bangla when the lines not dictated
// hold more Bangla than English speech (each line counting end − start, at least 0.5 s), and
// english otherwise (a tie and no lines included).
NotesLanguage resolve(NotesLanguageChoice choice, const std::vector<TranscriptLine>& lines);

namespace UserNotesPad {

// The notepad's whole text as user notes, one per line that is not blank (lines cut at line
// feeds, trimmed of spaces and tabs), in the order of the lines and without marks. A line keeps
// the time of the first unused previous note with the same text; else of the previous note at
// its position (counting blank lines) when one of the two texts begins with the other and that
// note is unused; else it gets `now`.
std::vector<UserNote> notes(std::string_view text, const std::vector<UserNote>& previous,
                            double now);

}  // namespace UserNotesPad

// One day of the meeting list, its meetings newest first.
struct MeetingDayGroup {
  std::string title;
  std::vector<MeetingRecord> records;

  bool operator==(const MeetingDayGroup&) const = default;
};

namespace MeetingDays {

// "Today", "Yesterday" (the calendar day before now's), else the date in British English:
// "Tue 4 Mar" within now's year, "4 Mar 2024" before or after it. In the calendar's zone.
std::string title(Date date, Date now, const ZonedCalendar& calendar);
// The records newest first (equal starts keep their order), cut into runs of one title.
std::vector<MeetingDayGroup> group(std::vector<MeetingRecord> records, Date now,
                                   const ZonedCalendar& calendar);

}  // namespace MeetingDays

}  // namespace nelva
