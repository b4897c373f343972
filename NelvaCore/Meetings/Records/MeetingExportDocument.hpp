#pragma once

// The parts of an exported meeting document before any layout: the Markdown text, the plain text
// and the PDF are drawn from one of these, so that each knows which of its characters are marks
// and which are the meeting's own words.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "NelvaCore/Meetings/Records/MeetingRecord.hpp"
#include "NelvaCore/Text/ZonedCalendar.hpp"

namespace nelva {

struct MeetingExportDocument {
  enum class Mark { bullet, open, done };
  // What stands for each mark where Markdown's own cannot be shown: "• ", "☐ ", "☑ ".
  static constexpr std::array<std::string_view, 3> plainMarks = {"• ", "☐ ", "☑ "};
  static std::string_view plainMark(Mark mark) {
    return plainMarks[static_cast<std::size_t>(mark)];
  }

  struct Item {
    Mark mark = Mark::bullet;
    std::string text;
  };
  struct Section {
    std::string_view heading;
    std::vector<Item> items;
  };
  struct Line {
    std::string time;  // formatMeetingTime of the start
    std::string speaker;
    std::string text;
  };

  std::string title;
  std::string date;
  std::vector<std::string_view> notices;  // whole lines, "> " included
  std::vector<Section> sections;          // the non-empty lists of the notes
  std::string_view transcriptHeading;
  std::vector<Line> transcript;  // empty without the transcript flag

  static constexpr std::string_view footer = "Recorded and written on this Mac with Quennavale.";

  static MeetingExportDocument make(const MeetingRecord& record,
                                    std::optional<NotesLanguage> language, bool transcript,
                                    const ZonedCalendar& calendar);
};

}  // namespace nelva
