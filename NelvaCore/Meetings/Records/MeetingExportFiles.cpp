/*
 * Turns one meeting into one file in a given folder. write builds the name from the local date,
 * the cleaned title and the identifier, then has MeetingExport make the content; text goes through
 * writeFileAtomically, while the PDF is written by its own drawer. No language is passed on, so
 * the record's choice of current notes decides it.
 */
#include "NelvaCore/Meetings/Records/MeetingExportFiles.hpp"

#include <optional>

#include "NelvaCore/Foundation/AtomicFile.hpp"
#include "NelvaCore/Meetings/Records/MeetingExport.hpp"
#include "NelvaCore/Text/ZonedCalendar.hpp"

namespace nelva::MeetingExportFiles {

namespace fs = std::filesystem;

std::string_view ending(MeetingExportKind kind) {
  switch (kind) {
    case MeetingExportKind::md: return ".md";
    case MeetingExportKind::txt: return ".txt";
    case MeetingExportKind::pdf: return ".pdf";
    case MeetingExportKind::json: return ".json";
    case MeetingExportKind::mail: return "-mail.txt";
  }
  // Reached only by a value outside the enumeration.
  return ".txt";
}

std::string safeTitle(std::string_view title) {
  constexpr std::size_t maxBytes = 80;
  std::string safe;
  for (const char c : title) {
    // Where char is signed, the bytes of non-ASCII characters are negative and would pass for
    // control characters.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f ||
        std::string_view("/\\:*?\"<>|").find(c) != std::string::npos) {
      safe += '-';
    } else {
      safe += c;
    }
  }
  if (safe.size() > maxBytes) {
    // safe[cut] is the first byte dropped. With 27 three-byte characters (81 bytes), bytes 80 and
    // 79 are continuation bytes, so the cut moves to 78 and 26 characters stay.
    std::size_t cut = maxBytes;
    // Back to the first byte of a character, so that no character is cut in half.
    while (cut > 0 && (static_cast<unsigned char>(safe[cut]) & 0xC0) == 0x80) --cut;
    safe.resize(cut);
  }
  // Trimming follows the cut, which may itself leave a space at the end. "/plan " becomes "-plan "
  // and then "plan"; "..." leaves nothing.
  const std::size_t first = safe.find_first_not_of(" .-");
  const std::size_t last = safe.find_last_not_of(' ');
  if (first == std::string::npos) return "Meeting";
  return safe.substr(first, last - first + 1);
}

std::string fileName(const MeetingRecord& record, MeetingExportKind kind) {
  const std::string day =
      ZonedCalendar::current().format(record.startedAt, "yyyy-MM-dd", ZonedCalendar::posixLocale);
  // The identifier keeps apart two meetings with the same day and title.
  return day + " " + safeTitle(record.title) + " " + record.id + std::string(ending(kind));
}

fs::path write(const MeetingRecord& record, MeetingExportKind kind, const fs::path& folder) {
  const fs::path to = folder / fileName(record, kind);
  switch (kind) {
    case MeetingExportKind::md:
      writeFileAtomically(to, MeetingExport::markdown(record, std::nullopt, true));
      break;
    case MeetingExportKind::txt:
      writeFileAtomically(to, MeetingExport::plainText(record, std::nullopt));
      break;
    case MeetingExportKind::pdf: MeetingExport::pdf(record, std::nullopt, to, true); break;
    case MeetingExportKind::json: writeFileAtomically(to, MeetingExport::json(record)); break;
    case MeetingExportKind::mail: writeFileAtomically(to, MeetingExport::followUp(record)); break;
  }
  return to;
}

std::vector<MeetingExportKind> titleOnlyWithoutNotes(const std::vector<MeetingExportKind>& kinds) {
  std::vector<MeetingExportKind> titleOnly;
  for (const MeetingExportKind kind : kinds) {
    if (kind == MeetingExportKind::txt || kind == MeetingExportKind::mail) {
      titleOnly.push_back(kind);
    }
  }
  return titleOnly;
}

}  // namespace nelva::MeetingExportFiles
