// The PDF export: the document's parts as styled paragraphs, drawn by PdfText. Sizes follow the
// parts: a 20-point bold title, 14-point bold headings after an empty line, the date line in
// 10-point grey, transcript lines in 9.5 points and everything else in 11; each paragraph is
// followed by 0.35 of its size in space.

#include <algorithm>
#include <string_view>

#include "NelvaCore/Meetings/Records/MeetingExport.hpp"
#include "NelvaCore/Meetings/Records/MeetingExportDocument.hpp"
#include "NelvaCore/Meetings/Records/PdfText.hpp"
#include "NelvaCore/Text/Unicode.hpp"

namespace nelva::MeetingExport {

namespace {

constexpr double dark = 0.1;
constexpr double light = 0.4;

struct Style {
  bool bold;
  double size;
  double grey;
};

constexpr Style titleStyle{true, 20, dark};
constexpr Style headingStyle{true, 14, dark};
constexpr Style dateStyle{false, 10, light};
constexpr Style transcriptStyle{false, 9.5, dark};
constexpr Style bodyStyle{false, 11, dark};

// Each line of a text becomes a paragraph of its own, as every line of the document is one; the
// empty lines between them are left out, but an empty text still takes its line.
void add(std::vector<PdfText::Paragraph>& paragraphs, std::string_view text, const Style& style) {
  const auto push = [&](std::string_view line) {
    paragraphs.push_back({.text = std::string(line),
                          .bold = style.bold,
                          .size = style.size,
                          .grey = style.grey,
                          .spaceAfter = style.size * 0.35});
  };
  if (text.find('\n') == std::string_view::npos) return push(text);
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    if (end > 0) push(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
}

std::vector<PdfText::Paragraph> paragraphs(const MeetingExportDocument& document) {
  std::vector<PdfText::Paragraph> out;
  add(out, document.title, titleStyle);
  add(out, document.date, dateStyle);
  for (const auto notice : document.notices) add(out, notice, bodyStyle);
  const auto heading = [&](std::string_view text) {
    add(out, "", headingStyle);
    add(out, text, headingStyle);
  };
  for (const auto& section : document.sections) {
    heading(section.heading);
    for (const auto& item : section.items) {
      add(out, std::string(MeetingExportDocument::plainMark(item.mark)) + item.text, bodyStyle);
    }
  }
  if (!document.transcript.empty()) {
    heading(document.transcriptHeading);
    for (const auto& line : document.transcript) {
      const std::string text = "[" + line.time + "] " + line.speaker + ": " + line.text;
      add(out, Unicode::trimSpacesAndTabs(text), transcriptStyle);
    }
  }
  add(out, MeetingExportDocument::footer, bodyStyle);
  return out;
}

}  // namespace

void pdf(const MeetingRecord& record, std::optional<NotesLanguage> language,
         const std::filesystem::path& to, bool transcript, const ZonedCalendar& calendar) {
  PdfText::write(paragraphs(MeetingExportDocument::make(record, language, transcript, calendar)),
                 to);
}

}  // namespace nelva::MeetingExport
