// The merge's rules of refusal, of the platform, the calendar event and the notes language, and
// whether two recordings are of one call.

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "tests/Meetings/Records/MeetingMergeFixture.hpp"

namespace nelva {
namespace {

using namespace mergefixture;

TEST_F(MeetingMergeTest, RecordingsThatCannotBeMergedAreRefused) {
  MeetingRecord a = ready("A", ten, 60);
  MeetingRecord b = ready("B", ten + 100, 60);
  MeetingRecord busy = ready("Busy", ten + 200, 60);
  busy.status = MeetingStatus::writingNotes;
  library.save(a);
  library.save(b);
  library.save(busy);
  const MeetingRecord ab = merge({a.id, b.id}, a.id);
  // Taken after the first merge, since that merge adds a folder of its own. Its sources stay in
  // the library, which is why `b` can be selected again below.
  const auto before = meetingFolders();

  struct Case {
    std::string name;
    std::vector<std::string> ids;
    std::string preferred;
    MeetingLibrary::MergeError error;
  };
  const auto unavailable = MeetingLibrary::MergeError::unavailable();
  const auto duplicate = MeetingLibrary::MergeError::duplicate();
  // Two kinds of refusal are told apart. `unavailable` covers too few ids, ids that cannot be
  // found, a preferred id outside the selection and a recording that is not ready. `duplicate`
  // covers the same recording chosen twice, whether directly, in another letter case, or through a
  // merged meeting that already contains it.
  const std::vector<Case> cases = {
      {"one id", {a.id}, a.id, unavailable},
      {"no ids", {}, a.id, unavailable},
      {"an id that is not in the library", {a.id, makeUUID()}, a.id, unavailable},
      {"an id that is no UUID", {a.id, "../x"}, a.id, unavailable},
      {"the preferred id not among them", {a.id, b.id}, busy.id, unavailable},
      {"a recording still writing notes", {a.id, busy.id}, a.id, unavailable},
      {"the same id twice", {a.id, a.id}, a.id, duplicate},
      {"the same id in another letter case",
       {a.id, b.id,
        [&] {
          std::string lower = a.id;
          for (auto& c : lower) c = std::tolower(c);
          return lower;
        }()},
       a.id,
       duplicate},
      {"a merged meeting with one of its recordings", {ab.id, b.id}, ab.id, duplicate},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      merge(c.ids, c.preferred);
      // Reached only if the merge returned. Without it a selection that is wrongly accepted would
      // go unnoticed in the catch below.
      ADD_FAILURE() << "merged";
    } catch (const MeetingLibrary::MergeError& error) {
      EXPECT_EQ(error, c.error);
      EXPECT_EQ(std::string(error.what()), error.description());
    }
    // A refused merge must leave no folder behind, not even an empty one.
    EXPECT_EQ(meetingFolders(), before);
  }
  EXPECT_EQ(unavailable.description(),
            "Choose at least two finished recordings that are still available.");
  EXPECT_EQ(duplicate.description(),
            "One of these recordings is already included in the selection.");
  EXPECT_NE(std::hash<MeetingLibrary::MergeError>()(unavailable),
            std::hash<MeetingLibrary::MergeError>()(duplicate));
}

TEST_F(MeetingMergeTest, AMergedMeetingCanBeMergedAgainWithANewRecording) {
  MeetingRecord a = ready("A", ten, 60);
  MeetingRecord b = ready("B", ten + 100, 60);
  MeetingRecord c = ready("C", ten + 200, 30);
  library.save(a);
  library.save(b);
  library.save(c);
  const MeetingRecord ab = merge({a.id, b.id}, a.id);
  const MeetingRecord abc = merge({c.id, ab.id}, c.id);
  // The earlier merge is replaced by its own sources, so the list names `a` and `b` rather than
  // `ab`. The order follows the start times, not the selection, which had `c` first.
  EXPECT_EQ(abc.mergedFrom, (std::vector<std::string>{a.id, b.id, c.id}));
  // 60 + 60 + 30: the recordings are joined end to end. The pauses between them do not count; from
  // the first start to the last end it would be 230.
  EXPECT_EQ(abc.duration, 150);
  EXPECT_EQ(abc.title, "C");
}

TEST_F(MeetingMergeTest, ThePlatformIsKeptOnlyWhenEveryRecordingHasIt) {
  struct Case {
    std::optional<MeetingPlatform> first, second, merged;
  };
  // The second recording is the preferred one, and its Zoom is still dropped when the first has
  // another platform or none. The preferred recording therefore does not decide this field.
  const std::vector<Case> cases = {
      {MeetingPlatform::googleMeet, MeetingPlatform::zoom, std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
      {MeetingPlatform::zoom, MeetingPlatform::zoom, MeetingPlatform::zoom},
      {std::nullopt, MeetingPlatform::zoom, std::nullopt},
  };
  for (const auto& c : cases) {
    // New records on each round give new ids, so the merges of earlier rounds cannot turn these
    // into duplicates.
    MeetingRecord a = ready("A", ten, 60);
    MeetingRecord b = ready("B", ten + 100, 60);
    a.platform = c.first;
    b.platform = c.second;
    library.save(a);
    library.save(b);
    EXPECT_EQ(merge({a.id, b.id}, b.id).platform, c.merged);
  }
}

// Title and attendees are the same for all events, leaving id, start and source as what can differ
// between two of them.
CalendarEventInfo event(std::string id, Date start, std::optional<ConnectorID> source) {
  return CalendarEventInfo{.id = std::move(id),
                           .title = "Pricing",
                           .start = start,
                           .end = start + 3600,
                           .attendees = {{.name = "Rahim"}},
                           .source = source};
}

TEST(SameCallTest, ConferenceNamesFirstThenTheCalendarEvent) {
  struct Case {
    std::string name;
    std::optional<std::string> conference, otherConference;
    std::optional<CalendarEventInfo> calendar, otherCalendar;
    bool same;
  };
  const auto google = ConnectorID::googleCalendar;
  const auto evt = event("evt-1", ten, google);
  // Two non-empty conference names settle the answer, even against an identical event: "conf/1"
  // and "conf/2" are different calls. If either is empty or missing, the events are compared by
  // id, start and source. An empty id never matches, not even another empty one. A missing source
  // equals only a missing source. The title is ignored, so a renamed event still counts as the
  // same call.
  const std::vector<Case> cases = {
      {"equal conference names", "conf/1", "conf/1", std::nullopt, std::nullopt, true},
      {"different conference names decide alone", "conf/1", "conf/2", evt, evt, false},
      {"an empty conference name falls back to the event", "", "conf/2", evt, evt, true},
      {"one conference name falls back to the event", "conf/1", std::nullopt, evt, evt, true},
      {"no event on one side", std::nullopt, std::nullopt, evt, std::nullopt, false},
      {"no event on either side", std::nullopt, std::nullopt, std::nullopt, std::nullopt, false},
      {"an event without id", std::nullopt, std::nullopt, event("", ten, google),
       event("", ten, google), false},
      {"another event id", std::nullopt, std::nullopt, evt, event("evt-2", ten, google), false},
      {"another start", std::nullopt, std::nullopt, evt, event("evt-1", ten + 60, google), false},
      {"another source", std::nullopt, std::nullopt, evt,
       event("evt-1", ten, ConnectorID::outlookCalendar), false},
      {"a source on one side only", std::nullopt, std::nullopt, evt,
       event("evt-1", ten, std::nullopt), false},
      {"no source on either side", std::nullopt, std::nullopt, event("evt-1", ten, std::nullopt),
       event("evt-1", ten, std::nullopt), true},
      {"the same event with another title", std::nullopt, std::nullopt, evt,
       [&] {
         auto other = evt;
         other.title = "Renamed";
         return other;
       }(),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The other fields keep their defaults, so nothing but the conference name and the event can
    // lead to a match.
    MeetingRecord self{.calendar = c.calendar, .meetConference = c.conference};
    MeetingRecord other{.calendar = c.otherCalendar, .meetConference = c.otherConference};
    EXPECT_EQ(self.sameCall(other), c.same);
  }
}

TEST_F(MeetingMergeTest, TheCalendarEventStaysOnlyForOneCall) {
  struct Case {
    std::string name;
    std::optional<std::string> conference, otherConference;
    std::optional<CalendarEventInfo> calendar, otherCalendar;
    bool kept;
  };
  const auto evt = event("evt-1", ten, ConnectorID::googleCalendar);
  // In the first case only the preferred recording has an event, and the shared conference name is
  // enough to keep it. In the third both have the same event, yet the different conference names
  // rule out one call and both fields are cleared.
  const std::vector<Case> cases = {
      {"the same conference", "conf/1", "conf/1", evt, std::nullopt, true},
      {"the same event", std::nullopt, std::nullopt, evt, evt, true},
      {"other conferences", "conf/1", "conf/2", evt, evt, false},
      {"nothing to tell", std::nullopt, std::nullopt, std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MeetingRecord a = ready("A", ten, 60);
    MeetingRecord b = ready("B", ten + 100, 60);
    b.meetConference = c.conference;  // b is preferred
    a.meetConference = c.otherConference;
    b.calendar = c.calendar;
    a.calendar = c.otherCalendar;
    library.save(a);
    library.save(b);
    const MeetingRecord merged = merge({a.id, b.id}, b.id);
    // What is kept comes from the preferred recording; the other one only helps decide whether it
    // stays.
    EXPECT_EQ(merged.calendar, c.kept ? c.calendar : std::nullopt);
    EXPECT_EQ(merged.meetConference, c.kept ? c.conference : std::nullopt);
  }
}

TEST_F(MeetingMergeTest, NotesInTheLanguageEveryRecordingHasOrElseEnglish) {
  MeetingRecord a = ready("A", ten, 60);
  a.notes = {notesIn(NotesLanguage::english, {item(NoteKind::summary, "English point", 10)})};
  MeetingRecord b = ready("B", ten + 100, 60);
  b.notesLanguage = NotesLanguage::bangla;
  b.template_ = MeetingTemplate::clientCall;
  b.notes = {notesIn(NotesLanguage::bangla, {item(NoteKind::summary, "বাংলা কথা", 20)})};
  library.save(a);
  library.save(b);

  // One has only English notes and the other only Bangla, so no language is common to both and
  // English is used, though the preferred recording is set to Bangla. The template still follows
  // the preferred one. Item texts are carried over as they are, not translated.
  const MeetingRecord merged = merge({a.id, b.id}, b.id);
  EXPECT_EQ(merged.notesLanguage, NotesLanguage::english);
  EXPECT_EQ(merged.template_, MeetingTemplate::clientCall);
  ASSERT_EQ(merged.notes.size(), 1u);
  EXPECT_EQ(merged.notes[0].language, NotesLanguage::english);
  EXPECT_EQ(merged.notes[0].template_, MeetingTemplate::clientCall);
  ASSERT_EQ(merged.notes[0].summary.size(), 2u);
  EXPECT_EQ(merged.notes[0].summary[0].text, "English point");
  EXPECT_EQ(merged.notes[0].summary[1].text, "বাংলা কথা");
  // `b` follows the 60 s of `a`, so its item at 20 moves to 60 + 20 = 80. The real gap of 100 s
  // between the two starts plays no part.
  EXPECT_EQ(merged.notes[0].summary[1].time, 80);

  // When both have Bangla notes, the preferred Bangla stays.
  a.notes.push_back(notesIn(NotesLanguage::bangla, {item(NoteKind::summary, "আরেকটি")}));
  library.save(a);
  const MeetingRecord bangla = merge({a.id, b.id}, b.id);
  EXPECT_EQ(bangla.notesLanguage, NotesLanguage::bangla);
  EXPECT_EQ(bangla.notes.at(0).summary.at(0).text, "আরেকটি");
  // An item without a time stays without one; it is not given the offset of its recording.
  EXPECT_EQ(bangla.notes.at(0).summary.at(0).time, std::nullopt);
}

TEST_F(MeetingMergeTest, WithoutAnyNotesTheMergedMeetingHasNone) {
  MeetingRecord a = ready("", ten, 60);
  MeetingRecord b = ready("B", ten + 100, 60);
  // A notes version without items counts as no notes, so it must not leave an empty version in the
  // merged meeting.
  b.notes = {notesIn(NotesLanguage::english)};  // a version with no items
  library.save(a);
  library.save(b);
  const MeetingRecord merged = merge({a.id, b.id}, a.id);
  EXPECT_TRUE(merged.notes.empty());
  EXPECT_EQ(merged.title, "");  // the preferred title, even empty
  // The merged record is already stored when `merge` returns; the caller does not have to save it.
  EXPECT_TRUE(library.load(merged.id).has_value());
}

TEST_F(MeetingMergeTest, AnEmptyAssignmentRuleIsRefused) {
  MeetingRecord a = ready("A", ten, 60);
  MeetingRecord b = ready("B", ten + 100, 60);
  library.save(a);
  library.save(b);
  // Both recordings could be merged, so only the missing rule can cause this. It is reported as a
  // wrong argument and not as a `MergeError`, which is kept for problems with the selection.
  EXPECT_THROW(library.merge({a.id, b.id}, a.id, {}), std::invalid_argument);
}

}  // namespace
}  // namespace nelva
