#include "NelvaCore/Meetings/Records/MeetingListHelpers.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "NelvaCore/Text/Unicode.hpp"

namespace nelva {

namespace {

constexpr std::string_view britishEnglish = "en_GB";

bool beginsWith(std::string_view text, std::string_view start) {
  return Unicode::nfc(text).starts_with(Unicode::nfc(start));
}

}  // namespace

namespace {

// The language each fixed choice stands for; sameAsMeeting is decided by the transcript.
std::optional<NotesLanguage> fixedLanguage(NotesLanguageChoice choice) {
  static constexpr std::array<std::pair<NotesLanguageChoice, NotesLanguage>, 4> fixed{{
      {NotesLanguageChoice::english, NotesLanguage::english},
      {NotesLanguageChoice::bangla, NotesLanguage::bangla},
      {NotesLanguageChoice::banglish, NotesLanguage::banglish},
      {NotesLanguageChoice::romanBanglish, NotesLanguage::romanBanglish},
  }};
  for (const auto& [each, language] : fixed) {
    if (each == choice) return language;
  }
  return std::nullopt;
}

}  // namespace

std::string_view label(NotesLanguageChoice choice) {
  const auto language = fixedLanguage(choice);
  return language ? label(*language) : std::string_view("Same as meeting");
}

NotesLanguage resolve(NotesLanguageChoice choice, const std::vector<TranscriptLine>& lines) {
  if (const auto language = fixedLanguage(choice)) return *language;
  double english = 0;
  double bangla = 0;
  for (const auto& line : lines) {
    if (line.dictated) continue;
    const double length = std::max(line.end - line.start, 0.5);
    (line.language == SpokenLanguage::bangla ? bangla : english) += length;
  }
  return bangla > english ? NotesLanguage::bangla : NotesLanguage::english;
}

namespace UserNotesPad {

std::vector<UserNote> notes(std::string_view text, const std::vector<UserNote>& previous,
                            double now) {
  std::vector<bool> used(previous.size(), false);
  std::vector<UserNote> result;
  std::size_t position = 0;
  while (true) {
    const std::size_t feed = text.find('\n');
    const std::string_view piece = Unicode::trimSpacesAndTabs(text.substr(0, feed));
    if (!piece.empty()) {
      std::optional<double> time;
      for (std::size_t j = 0; j < previous.size() && !time; ++j) {
        if (!used[j] && Unicode::canonicallyEqual(previous[j].text, piece)) {
          time = previous[j].time;
          used[j] = true;
        }
      }
      if (!time && position < previous.size() && !used[position]) {
        const std::string_view earlier = previous[position].text;
        if (beginsWith(piece, earlier) || beginsWith(earlier, piece)) {
          time = previous[position].time;
          used[position] = true;
        }
      }
      result.push_back({.time = time.value_or(now), .text = std::string(piece)});
    }
    if (feed == std::string_view::npos) break;
    text.remove_prefix(feed + 1);
    ++position;
  }
  return result;
}

}  // namespace UserNotesPad

namespace MeetingDays {

std::string title(Date date, Date now, const ZonedCalendar& calendar) {
  if (calendar.isSameDay(date, now)) return "Today";
  if (const auto yesterday = calendar.addingDays(now, -1);
      yesterday && calendar.isSameDay(date, *yesterday)) {
    return "Yesterday";
  }
  const bool sameYear = calendar.format(date, "y", ZonedCalendar::posixLocale) ==
                        calendar.format(now, "y", ZonedCalendar::posixLocale);
  return calendar.format(date, sameYear ? "EEE d MMM" : "d MMM yyyy", britishEnglish);
}

std::vector<MeetingDayGroup> group(std::vector<MeetingRecord> records, Date now,
                                   const ZonedCalendar& calendar) {
  std::stable_sort(
      records.begin(), records.end(),
      [](const MeetingRecord& a, const MeetingRecord& b) { return a.startedAt > b.startedAt; });
  std::vector<MeetingDayGroup> groups;
  for (auto& record : records) {
    std::string dayTitle = title(record.startedAt, now, calendar);
    if (groups.empty() || groups.back().title != dayTitle) {
      groups.push_back({.title = std::move(dayTitle)});
    }
    groups.back().records.push_back(std::move(record));
  }
  return groups;
}

}  // namespace MeetingDays

}  // namespace nelva
