#pragma once

// The meeting's exports as files in a folder the user chose: one file per kind, named by the
// meeting's local date, its title made safe for a file name and its identifier
// ("2026-03-05 Release planning 6F1C...E2.md"), written atomically (the PDF by its drawer). A
// second export of the same meeting and kind replaces the first.
//
//   for (MeetingExportKind kind : kinds) {
//     std::filesystem::path written = MeetingExportFiles::write(record, kind, folder);
//   }
//   if (!record.currentNotes()) warn(MeetingExportFiles::titleOnlyWithoutNotes(kinds));
//
// Thread contract: no shared state; any thread, several at once (as MeetingExport). write blocks
// on the file system; the names are pure but for the machine's time zone.

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "NelvaCore/Foundation/EnumText.hpp"
#include "NelvaCore/Meetings/Records/MeetingRecord.hpp"

namespace nelva {

// A document written from the finished meeting.
enum class MeetingExportKind { md, txt, pdf, json, mail };

template <>
struct EnumTextTable<MeetingExportKind> {
  static constexpr std::string_view name = "export";
  static constexpr std::array<EnumTextEntry<MeetingExportKind>, 5> entries{
      {{MeetingExportKind::md, "md"},
       {MeetingExportKind::txt, "txt"},
       {MeetingExportKind::pdf, "pdf"},
       {MeetingExportKind::json, "json"},
       {MeetingExportKind::mail, "mail"}}};
};

namespace MeetingExportFiles {

// How a kind's file name ends: ".md", ".txt", ".pdf", ".json", "-mail.txt".
std::string_view ending(MeetingExportKind kind);

// A title as part of a file name: no folder separators, no control characters, none of the
// characters other systems refuse in names (each becomes "-"), no leading space, dot or dash, no
// trailing space, at most 80 bytes of whole characters; "Meeting" when nothing is left.
std::string safeTitle(std::string_view title);

// The export's file name: the record's start as a local date, its safe title and its identifier.
std::string fileName(const MeetingRecord& record, MeetingExportKind kind);

// Writes one export (the md and pdf with the transcript) into the folder and returns its path.
// Throws what writing or drawing throws.
std::filesystem::path write(const MeetingRecord& record, MeetingExportKind kind,
                            const std::filesystem::path& folder);

// Of the kinds, in their order, those that carry the meeting's notes and not its transcript (the
// plain text and the follow-up mail): without notes they hold no more than the title.
std::vector<MeetingExportKind> titleOnlyWithoutNotes(const std::vector<MeetingExportKind>& kinds);

}  // namespace MeetingExportFiles

}  // namespace nelva
