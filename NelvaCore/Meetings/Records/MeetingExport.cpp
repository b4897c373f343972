// The text exports of a meeting: the document parts, Markdown, plain text, the cleaned JSON copy
// and the follow-up mail. The PDF is drawn in MeetingExportPdf.cpp from the same parts.

#include "NelvaCore/Meetings/Records/MeetingExport.hpp"

#include <charconv>
#include <cmath>
#include <utility>

#include "NelvaCore/Meetings/Records/MeetingExportDocument.hpp"
#include "NelvaCore/Meetings/Records/MeetingLibrary.hpp"
#include "NelvaCore/Meetings/Records/MeetingTime.hpp"

namespace nelva {

namespace {

// In the order of allValues<NotesLanguage>().
constexpr std::array<MeetingExport::Headings, 4> headingTable{{
    {"Summary", "Decisions", "Action items", "Open questions", "Transcript", "Your notes"},
    {"সারসংক্ষেপ", "সিদ্ধান্ত", "করণীয়", "খোলা প্রশ্ন", "ট্রান্সক্রিপ্ট", "আপনার নোট"},
    {"Summary", "Decisions", "Action items", "Open questions", "Transcript", "My notes"},
    {"Summary", "Decisions", "Action items", "Open questions", "Transcript", "My notes"},
}};
// Only the number of rows is checked here. headings() picks a row by the language's position in
// allValues, so a language added or moved there needs its row moved by hand as well.
static_assert(headingTable.size() == allValues<NotesLanguage>().size());

// Each row names its own language and followUp searches by it, so the order of mailTable is free
// except for the first row, which is the fallback.
struct MailTexts {
  NotesLanguage language;
  std::string_view greeting;
  std::string_view closing;
};

constexpr std::array<MailTexts, 4> mailTable{{
    {NotesLanguage::english, "Hi everyone,\n\nHere are the notes and next steps from our meeting.",
     "Please let me know if anything needs correcting.\n\nThanks"},
    {NotesLanguage::bangla, "সবাইকে শুভেচ্ছা,\n\nআমাদের আলোচনার সারাংশ ও পরবর্তী কাজগুলো নিচে দিলাম।",
     "কোথাও সংশোধন দরকার হলে জানাবেন।\n\nধন্যবাদ"},
    {NotesLanguage::banglish, "Hi everyone,\n\nআমাদের meeting-এর summary আর next steps নিচে দিলাম।",
     "কোনো correction থাকলে জানাবেন।\n\nThanks"},
    {NotesLanguage::romanBanglish,
     "Hi everyone,\n\nAmader meeting er summary ar next steps niche dilam.",
     "Kono correction thakle janaben.\n\nThanks"},
}};

// The "> " is part of the notice itself and not one of the Marks, so the plain text and the PDF
// show it too.
constexpr std::string_view onlyYourSide = "> Only your side was recorded.";
constexpr std::string_view inPersonNotice = "> In person: everyone was recorded on one mic.";
constexpr std::string_view datePattern = "EEE d MMM yyyy · HH:mm";
constexpr std::string_view separator = " · ";

// The marks one text form puts before titles, headings and list items and around the date line.
struct Marks {
  std::string_view title;
  std::string_view heading;
  std::string_view dateAround;
  // Before an item, by MeetingExportDocument::Mark: bullet, open action, done action.
  std::array<std::string_view, 3> items;

  // The enumerator's value is the index, so items must keep the order in which Mark declares
  // bullet, open and done.
  std::string_view of(MeetingExportDocument::Mark mark) const {
    return items[static_cast<std::size_t>(mark)];
  }
};

constexpr Marks markdownMarks{"# ", "## ", "_", {"- ", "- [ ] ", "- [x] "}};
constexpr Marks plainMarks{"", "", "", MeetingExportDocument::plainMarks};

// The separator goes only between parts: "a" and "b" with ", " give "a, b", one part stays bare
// and no parts give an empty string.
std::string joined(const std::vector<std::string>& parts, std::string_view between) {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) text += between;
    text += parts[i];
  }
  return text;
}

// duration ÷ 60 rounded half away from zero, in whole numbers however large; 0 for a duration
// that is not a number.
std::string wholeMinutes(double duration) {
  if (!std::isfinite(duration)) return "0";
  // 90 seconds are 1.5 and give 2, 89 seconds give 1, and -20 seconds round to -0, which would
  // print with its sign.
  const double minutes = std::round(duration / 60) + 0.0;  // + 0.0 makes -0 print as 0
  // The largest finite double has 309 digits before the point, so 400 characters hold any value
  // and to_chars cannot run out of room.
  char buffer[400];
  const auto end =
      std::to_chars(buffer, buffer + sizeof buffer, minutes, std::chars_format::fixed, 0);
  return std::string(buffer, end.ptr);
}

// Joins what is known with " · ": start, minutes, platform, speakers, invited names. The last
// three are left out with their separator when absent, so a bare meeting ends after "45 min".
std::string dateLine(const MeetingRecord& record, const ZonedCalendar& calendar) {
  std::string line = calendar.format(record.startedAt, datePattern, calendar.localeID());
  line += separator;
  line += wholeMinutes(record.duration);
  line += " min";
  if (record.platform) {
    line += separator;
    line += displayName(*record.platform);
  }
  std::vector<std::string> speakers;
  for (const auto& label : record.speakers()) speakers.push_back(record.displayName(label));
  if (!speakers.empty()) {
    line += separator;
    line += joined(speakers, ", ");
  }
  if (const auto invited = record.invitedNames(); !invited.empty()) {
    line += " · Invited: ";
    line += joined(invited, ", ");
  }
  return line;
}

// An item as text: its words with names for labels, for an action the owner's name and the due
// words, and with `withTime` its time stamp.
std::string itemText(const NoteItem& item, const MeetingRecord& record, bool withTime) {
  // Labels are replaced only in the item's own words; the due words are appended below as they
  // stand, and the owner's label goes through displayName. An action "Send plan" with an owner and
  // "Friday" becomes "Send plan · owner's name · Friday".
  std::string text = record.resolvingSpeakers(item.text);
  if (item.kind == NoteKind::action) {
    std::vector<std::string> parts;
    if (item.owner) parts.push_back(record.displayName(*item.owner));
    if (item.due) parts.push_back(*item.due);
    if (!parts.empty()) {
      text += separator;
      text += joined(parts, separator);
    }
  }
  if (withTime && item.time) {
    text += " [";
    text += formatMeetingTime(*item.time);
    text += "]";
  }
  return text;
}

// Lays out both text forms from the same parts; only the marks differ. Every block ends with an
// empty line, which Markdown needs to keep a heading, a list and a paragraph apart.
std::string render(const MeetingExportDocument& document, const Marks& marks) {
  std::string text;
  text += marks.title;
  text += document.title;
  text += "\n\n";
  text += marks.dateAround;
  text += document.date;
  text += marks.dateAround;
  text += "\n\n";
  for (const auto notice : document.notices) {
    text += notice;
    text += "\n\n";
  }
  for (const auto& section : document.sections) {
    text += marks.heading;
    text += section.heading;
    text += "\n\n";
    std::vector<std::string> lines;
    for (const auto& item : section.items)
      lines.push_back(std::string(marks.of(item.mark)) + item.text);
    // joined puts no newline after the last item, so the two that follow end its line and add the
    // empty one.
    text += joined(lines, "\n");
    text += "\n\n";
  }
  // The heading text is set even when no transcript was asked for, so the test is on the lines;
  // otherwise a bare heading would appear.
  if (!document.transcript.empty()) {
    text += marks.heading;
    text += document.transcriptHeading;
    text += "\n\n";
    std::vector<std::string> lines;
    for (const auto& line : document.transcript) {
      // The bold marks are written here directly and not taken from Marks, which works because
      // plainText never asks for a transcript. The two spaces at the end are Markdown's hard line
      // break; without them the lines would flow into one paragraph.
      lines.push_back("**[" + line.time + "] " + line.speaker + ":** " + line.text + "  ");
    }
    text += joined(lines, "\n");
    text += "\n";
  }
  // The leading newline leaves an empty line above the rule. Directly under a line of text, "---"
  // would turn that text into a Markdown heading.
  text += "\n---\n";
  text += MeetingExportDocument::footer;
  text += "\n";
  return text;
}

}  // namespace

// Gathers all that the layouts need. Titles, items and lines are copied as strings, while notices
// and headings are views of constants in this file, so the document stays valid after the record
// is gone.
MeetingExportDocument MeetingExportDocument::make(const MeetingRecord& record,
                                                  std::optional<NotesLanguage> language,
                                                  bool transcript, const ZonedCalendar& calendar) {
  const std::optional<MeetingNotes> notes = record.currentNotes(language);
  const MeetingExport::Headings& headings =
      MeetingExport::headings(notes ? notes->language : NotesLanguage::english);

  MeetingExportDocument document;
  // The record's own title wins, then the title of the notes; "Meeting" is used only when the
  // record has no title and there are no notes.
  document.title = !record.title.empty() ? record.title : notes ? notes->title : "Meeting";
  document.date = dateLine(record, calendar);
  if (record.onlyUsersSide()) document.notices.push_back(onlyYourSide);
  if (record.inPerson()) document.notices.push_back(inPersonNotice);
  if (notes) {
    // The order must match the first four headings, since one index serves both arrays.
    const std::array<const std::vector<NoteItem>*, 4> lists = {&notes->summary, &notes->decisions,
                                                               &notes->actions, &notes->questions};
    for (std::size_t i = 0; i < lists.size(); ++i) {
      if (lists[i]->empty()) continue;
      Section section{.heading = headings[i]};
      for (const auto& item : *lists[i]) {
        Mark mark = Mark::bullet;
        // The lists are told apart by address, not content, so only the action list gets check
        // boxes; a done flag on an item of another list has no effect.
        if (lists[i] == &notes->actions) mark = item.done ? Mark::done : Mark::open;
        section.items.push_back({.mark = mark, .text = itemText(item, record, true)});
      }
      document.sections.push_back(std::move(section));
    }
  }
  document.transcriptHeading = headings[4];
  if (transcript) {
    for (const auto& line : record.lines) {
      // json drops the dictated lines too; a change to what counts as part of the meeting belongs
      // in both places.
      if (line.dictated) continue;
      document.transcript.push_back({.time = formatMeetingTime(line.start),
                                     .speaker = record.displayName(line.speaker),
                                     .text = line.text});
    }
  }
  return document;
}

namespace MeetingExport {

const Headings& headings(NotesLanguage language) {
  for (std::size_t i = 0; i < allValues<NotesLanguage>().size(); ++i) {
    if (allValues<NotesLanguage>()[i] == language) return headingTable[i];
  }
  // Reached only by a value that allValues does not list; it then gets the first row.
  return headingTable[0];
}

std::string markdown(const MeetingRecord& record, std::optional<NotesLanguage> language,
                     bool transcript, const ZonedCalendar& calendar) {
  return render(MeetingExportDocument::make(record, language, transcript, calendar), markdownMarks);
}

std::string plainText(const MeetingRecord& record, std::optional<NotesLanguage> language,
                      const ZonedCalendar& calendar) {
  return render(MeetingExportDocument::make(record, language, false, calendar), plainMarks);
}

std::string json(const MeetingRecord& record) {
  // The record is const and belongs to the caller, so everything private is removed from a full
  // copy before encoding. A new private field in the record has to be removed here as well, or it
  // is written out.
  MeetingRecord copy = record;
  std::erase_if(copy.userNotes, [](const UserNote& note) { return note.isPrivate(); });
  std::erase_if(copy.lines, [](const TranscriptLine& line) { return line.dictated; });
  copy.speakerEmbeddings.reset();
  // Records in memory carry no extras; one that does must not let its Private notes through.
  if (copy.extras) copy.extras->privateNotes.clear();
  return MeetingLibrary::encoder.encode(Json(copy));
}

std::string followUp(const MeetingRecord& record) {
  const std::optional<MeetingNotes> notes = record.currentNotes();
  if (!notes) return {};
  // Stays on the first row, English, if no row has the language of the notes.
  const MailTexts* texts = &mailTable[0];
  for (const auto& each : mailTable) {
    if (each.language == notes->language) texts = &each;
  }
  const Headings& titles = headings(notes->language);

  std::vector<std::string> parts{std::string(texts->greeting)};
  // Adds one heading with its bullets as a single part. The heading is added only if a line is
  // left, so a meeting whose actions are all done gets no "Action items" at all.
  const auto group = [&](std::string_view heading, const std::vector<NoteItem>& items,
                         bool openOnly) {
    std::vector<std::string> lines;
    for (const auto& item : items) {
      if (openOnly && item.done) continue;
      lines.push_back("• " + itemText(item, record, false));
    }
    if (!lines.empty()) parts.push_back(std::string(heading) + "\n" + joined(lines, "\n"));
  };
  group(titles[0], notes->summary, false);
  group(titles[1], notes->decisions, false);
  // The only group that skips done items: of three actions with one done, the mail lists two.
  group(titles[2], notes->actions, true);
  group(titles[3], notes->questions, false);
  parts.push_back(std::string(texts->closing));
  // Parts are set apart by an empty line, while the lines inside a group follow each other
  // directly.
  return joined(parts, "\n\n");
}

}  // namespace MeetingExport

}  // namespace nelva
