/*
 * Checks how the notes language is picked, how the text of a notes pad becomes timed notes, and
 * how meetings are titled and grouped by calendar day. The language tests feed hand-made
 * transcript lines to `resolve`, where length and dictation decide the result. The pad tests pass
 * the notes of one call into the next as `previous`, since that is how an edited line keeps its
 * first time. The day tests fix both the time zone and the current moment, so the expected titles
 * do not depend on the machine or the date of the run.
 */
#include <gtest/gtest.h>

#include "NelvaCore/Foundation/UUID.hpp"
#include "NelvaCore/Meetings/Records/MeetingListHelpers.hpp"

namespace nelva {
namespace {

// All lines carry the same text, so only language, times and the dictated flag can sway `resolve`.
TranscriptLine line(SpokenLanguage language, double start, double end, bool dictated = false) {
  return TranscriptLine::make({.id = makeUUID(),
                               .start = start,
                               .end = end,
                               .language = language,
                               .text = "words",
                               .dictated = dictated});
}

TEST(NotesLanguageChoice, LabelsAndTextForms) {
  EXPECT_EQ(label(NotesLanguageChoice::sameAsMeeting), "Same as meeting");
  EXPECT_EQ(label(NotesLanguageChoice::english), "English");
  EXPECT_EQ(label(NotesLanguageChoice::bangla), "বাংলা");
  EXPECT_EQ(label(NotesLanguageChoice::banglish), "Banglish · বাংলা + English");
  EXPECT_EQ(label(NotesLanguageChoice::romanBanglish), "Roman Banglish");
  EXPECT_EQ(Json(NotesLanguageChoice::romanBanglish), "romanBanglish");
  EXPECT_EQ(Json("sameAsMeeting").get<NotesLanguageChoice>(), NotesLanguageChoice::sameAsMeeting);
  // A string that is not one of the choice names makes decoding throw; it does not fall back to a
  // default choice.
  EXPECT_THROW(Json("bn").get<NotesLanguageChoice>(), JsonDecodingError);
}

TEST(NotesLanguageChoice, FixedChoicesIgnoreTheLines) {
  const std::vector<TranscriptLine> bangla{line(SpokenLanguage::bangla, 0, 100)};
  EXPECT_EQ(resolve(NotesLanguageChoice::banglish, bangla), NotesLanguage::banglish);
  EXPECT_EQ(resolve(NotesLanguageChoice::romanBanglish, {}), NotesLanguage::romanBanglish);
  EXPECT_EQ(resolve(NotesLanguageChoice::english, bangla), NotesLanguage::english);
  EXPECT_EQ(resolve(NotesLanguageChoice::bangla, {}), NotesLanguage::bangla);
}

TEST(NotesLanguageChoice, SameAsMeetingWeighsTheSpeechNotDictated) {
  struct Case {
    const char* name;
    std::vector<TranscriptLine> lines;
    NotesLanguage language;
  };
  // The weight is time spoken, with a floor of half a second per line. Two Bangla lines of 0.1 s
  // count 0.5 + 0.5 = 1.0 and beat 0.9 s of English, though their real length is only 0.2 s. The
  // line from 5 to 1 would be -4 s and also gets the floor. English wins ties, which covers having
  // nothing to weigh: 0 against 0.
  const Case cases[] = {
      {"a tie",
       {line(SpokenLanguage::english, 0, 10), line(SpokenLanguage::bangla, 10, 20)},
       NotesLanguage::english},
      {"a short Bangla line counts half a second",
       {line(SpokenLanguage::bangla, 0, 0.1)},
       NotesLanguage::bangla},
      {"short lines against a longer one",
       {line(SpokenLanguage::bangla, 0, 0.1), line(SpokenLanguage::bangla, 1, 1.1),
        line(SpokenLanguage::english, 2, 2.9)},
       NotesLanguage::bangla},
      {"dictated lines do not count",
       {line(SpokenLanguage::bangla, 0, 50, true), line(SpokenLanguage::english, 50, 51)},
       NotesLanguage::english},
      {"only dictated lines", {line(SpokenLanguage::bangla, 0, 50, true)}, NotesLanguage::english},
      {"no lines", {}, NotesLanguage::english},
      {"a line ending before its start",
       {line(SpokenLanguage::bangla, 5, 1)},
       NotesLanguage::bangla},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(resolve(NotesLanguageChoice::sameAsMeeting, c.lines), c.language);
  }
}

std::vector<std::pair<std::string, double>> pairs(const std::vector<UserNote>& notes) {
  std::vector<std::pair<std::string, double>> out;
  for (const auto& note : notes) {
    // The check does not stop the helper, so a note with an unexpected mark fails the test and the
    // texts and times are still compared.
    EXPECT_FALSE(note.mark.has_value());
    out.emplace_back(note.text, note.time);
  }
  return out;
}

using Pairs = std::vector<std::pair<std::string, double>>;

TEST(UserNotesPad, LinesKeepTheTimesOfTheNotesTheyWere) {
  const auto first = UserNotesPad::notes("Call the bank\n\nSend deck", {}, 30);
  EXPECT_EQ(pairs(first), (Pairs{{"Call the bank", 30}, {"Send deck", 30}}));

  // "Call the bank today" matches no note exactly but extends the one at its position, so it keeps
  // 30. "Send deck" matches exactly and keeps 30 as well; only "Book room" is new and takes 50.
  const auto second = UserNotesPad::notes("Call the bank today\n\nSend deck\nBook room", first, 50);
  EXPECT_EQ(pairs(second),
            (Pairs{{"Call the bank today", 30}, {"Send deck", 30}, {"Book room", 50}}));
}

TEST(UserNotesPad, AnExtendedLineNeedsANoteAtItsPosition) {
  const std::vector<UserNote> previous{{.time = 30, .text = "Call the bank"},
                                       {.time = 30, .text = "Send deck"}};
  // Blank lines count towards a line's position. "Send deck now" stands at position 2, while the
  // previous notes only fill 0 and 1, so there is nothing for it to extend and it gets the new
  // time 60.
  const auto notes = UserNotesPad::notes("Call the bank\n\nSend deck now", previous, 60);
  EXPECT_EQ(pairs(notes), (Pairs{{"Call the bank", 30}, {"Send deck now", 60}}));
}

TEST(UserNotesPad, EachPreviousNoteServesOneLine) {
  const std::vector<UserNote> previous{{.time = 10, .text = "ok"}};
  EXPECT_EQ(pairs(UserNotesPad::notes("ok\nok", previous, 99)), (Pairs{{"ok", 10}, {"ok", 99}}));
  // The note at a line's position was already taken by an exact match above it.
  const std::vector<UserNote> two{{.time = 10, .text = "b"}, {.time = 20, .text = "a"}};
  EXPECT_EQ(pairs(UserNotesPad::notes("a\nb", two, 99)), (Pairs{{"a", 20}, {"b", 10}}));
  // "x" stands where "b" was, but neither text begins with the other, so position alone does not
  // hand over the time 10.
  EXPECT_EQ(pairs(UserNotesPad::notes("x\na", two, 99)), (Pairs{{"x", 99}, {"a", 20}}));
  const std::vector<UserNote> shortened{{.time = 5, .text = "Send the deck"}};
  // The match by position also works for a line that was cut short, not only for one that grew.
  EXPECT_EQ(pairs(UserNotesPad::notes("Send", shortened, 99)), (Pairs{{"Send", 5}}));
}

TEST(UserNotesPad, BlankTextGivesNoNotesAndLinesAreTrimmed) {
  // The no-break space and the em space are trimmed too, so trimming is not limited to ASCII
  // whitespace.
  EXPECT_TRUE(UserNotesPad::notes("\n  \n\t\n\u00A0\u2003", {}, 1).empty());
  EXPECT_EQ(pairs(UserNotesPad::notes("  spaced out\t\n", {}, 3)), (Pairs{{"spaced out", 3}}));
}

class MeetingDaysTest : public ::testing::Test {
 protected:
  ZonedCalendar calendar = *ZonedCalendar::make("Asia/Dhaka", "en_US");
  // Takes a wall-clock time in Dhaka; the fixed offset must stay in step with the zone of
  // `calendar`.
  Date at(const char* local) { return *Date::fromISO8601(std::string(local) + "+06:00"); }
  Date now = at("2025-03-05T10:00:00");

  MeetingRecord meeting(Date startedAt) {
    return MeetingRecord{.id = makeUUID(), .title = "m", .startedAt = startedAt};
  }
};

TEST_F(MeetingDaysTest, TitlesForTodayYesterdayAndOtherDays) {
  // The calendar day decides, not the hours between. With now at 10:00 on 5 March, 23:59 that
  // evening lies ahead and is still "Today", while 00:00 on 4 March is 34 hours back and still
  // "Yesterday".
  EXPECT_EQ(MeetingDays::title(at("2025-03-05T00:30:00"), now, calendar), "Today");
  EXPECT_EQ(MeetingDays::title(at("2025-03-05T23:59:00"), now, calendar), "Today");
  EXPECT_EQ(MeetingDays::title(at("2025-03-04T23:59:00"), now, calendar), "Yesterday");
  EXPECT_EQ(MeetingDays::title(at("2025-03-04T00:00:00"), now, calendar), "Yesterday");
  EXPECT_EQ(MeetingDays::title(at("2025-03-03T12:00:00"), now, calendar), "Mon 3 Mar");
  // The year is shown once the calendar year differs, even for a day only about two months back;
  // the weekday is then left out.
  EXPECT_EQ(MeetingDays::title(at("2024-12-28T12:00:00"), now, calendar), "28 Dec 2024");
  EXPECT_EQ(MeetingDays::title(at("2026-01-02T12:00:00"), now, calendar), "2 Jan 2026");
}

TEST_F(MeetingDaysTest, TheDayIsTheCalendarsOwn) {
  // 23:30 UTC on 4 March is already 5 March in Dhaka.
  EXPECT_EQ(MeetingDays::title(*Date::fromISO8601("2025-03-04T23:30:00Z"), now, calendar), "Today");
  const auto london = *ZonedCalendar::make("Europe/London", "en_US");
  // Now is 04:00 UTC on 5 March, which is 5 March in London too, so the same instant falls on the
  // day before.
  EXPECT_EQ(MeetingDays::title(*Date::fromISO8601("2025-03-04T23:30:00Z"), now, london),
            "Yesterday");
}

TEST_F(MeetingDaysTest, GroupsRunsOfOneDayNewestFirst) {
  const MeetingRecord a = meeting(at("2025-03-05T08:00:00"));
  const MeetingRecord b = meeting(at("2025-03-05T09:30:00"));
  const MeetingRecord c = meeting(at("2025-03-05T09:30:00"));
  const MeetingRecord d = meeting(at("2025-03-04T16:00:00"));
  // `b` and `c` start at the same moment and must keep their input order, so the sort has to be
  // stable.
  const auto groups = MeetingDays::group({d, a, b, c}, now, calendar);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0], (MeetingDayGroup{.title = "Today", .records = {b, c, a}}));
  EXPECT_EQ(groups[1], (MeetingDayGroup{.title = "Yesterday", .records = {d}}));
  EXPECT_TRUE(MeetingDays::group({}, now, calendar).empty());
}

}  // namespace
}  // namespace nelva
