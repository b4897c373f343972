#pragma once

// One meeting as text a person keeps or sends: a Markdown document (the master layout), the same
// document as plain text, an A4 PDF of it, a JSON copy of the record without what is private, and
// the body of a follow-up mail. Every text export shows the meeting's current notes version
// (MeetingRecord::currentNotes) with the headings of that version's language.
//
//   std::string doc = MeetingExport::markdown(record, std::nullopt, true);   // with transcript
//   MeetingExport::pdf(record, NotesLanguage::bangla, folder / "notes.pdf", false);
//   std::string mail = MeetingExport::followUp(record);                      // "" without notes
//
// The date line is the record's start in a calendar's zone and locale ("Mon 5 Jan 2026 · 10:00"
// in English); by default the machine's own (ZonedCalendar::current), and callers that need a
// fixed form pass one. The PDF draws with cairo and pango in Noto Sans (Noto Sans Bengali for
// Bangla, Noto Sans Symbols2 for the check boxes), found through fontconfig by family name and
// embedded in the file; it carries no creation date, so the same record gives the same file on
// any machine with the same fonts.
//
// Thread contract: no shared state; every call may run on any thread, several at once (PDF
// drawing takes turns under PdfText's lock). Only pdf touches the file system; nothing is logged
// and the record is never changed.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "NelvaCore/Meetings/Records/MeetingRecord.hpp"
#include "NelvaCore/Text/ZonedCalendar.hpp"

namespace nelva::MeetingExport {

// Summary, decisions, action items, open questions, transcript and the user's own notes, in
// that order.
using Headings = std::array<std::string_view, 6>;
const Headings& headings(NotesLanguage language);

// The Markdown document: "# " title, the date line in underscores, the notices of a meeting
// recorded from the microphone alone or with people in the room, a "## " section per non-empty
// list of the notes, with the transcript flag the transcript lines not dictated, and the footer.
std::string markdown(const MeetingRecord& record, std::optional<NotesLanguage> language,
                     bool transcript, const ZonedCalendar& calendar = ZonedCalendar::current());

// The Markdown document without transcript and without its marks: titles and headings lose "# "
// and "## ", the date line its underscores, list items get "• ", "☐ " or "☑ ". Only the marks
// the document itself put there are touched; the meeting's own texts stay as written.
std::string plainText(const MeetingRecord& record, std::optional<NotesLanguage> language,
                      const ZonedCalendar& calendar = ZonedCalendar::current());

// Writes the document (with or without transcript) as an A4 PDF (595 × 842 points, 56-point
// margins) at the path, replacing a file there atomically. Throws NelvaError::notImplemented
// ("pdf") when the file cannot be made: the folder is missing or not writable, or a page cannot
// show the next line of text. Nothing is left at the path then.
void pdf(const MeetingRecord& record, std::optional<NotesLanguage> language,
         const std::filesystem::path& to, bool transcript,
         const ZonedCalendar& calendar = ZonedCalendar::current());

// The record as the meeting side's encoder writes it (pretty, sorted keys), less the user notes
// marked Private, the lines heard while dictating and the voice embeddings. Banglish notes stay
// where they are; no "extras" block is made. Throws JsonEncodingError (a number that is not
// finite).
std::string json(const MeetingRecord& record);

// A greeting, the summary, decisions, open actions and questions (without time stamps), and a
// closing, in the language of the record's current notes; empty when it has none.
std::string followUp(const MeetingRecord& record);

}  // namespace nelva::MeetingExport
