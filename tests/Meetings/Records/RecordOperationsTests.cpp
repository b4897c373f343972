/*
 * Exercises the operations of MeetingRecord on records built in memory: speaker labels and names,
 * the search for a line by time, and the versions of notes. Small builders make a record, a line,
 * a version and an action, and each test then sets the fields it needs directly. The notes tests
 * depend on one rule throughout: the record's notesLanguage and template_ choose the current
 * version, apply moves both to the version it adds, and toggleAction starts from the current
 * version.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NelvaCore/Foundation/UUID.hpp"
#include "NelvaCore/Meetings/Records/MeetingRecord.hpp"

namespace nelva {
namespace {

// Has no lines, tracks, names or notes. Its English and standup settings decide what
// currentNotes() picks until a test changes them.
MeetingRecord record() {
  return MeetingRecord{.id = makeUUID(),
                       .title = "Weekly sync",
                       .startedAt = *Date::fromISO8601("2026-03-05T10:00:00Z"),
                       .template_ = MeetingTemplate::standup,
                       .notesLanguage = NotesLanguage::english};
}

// Speaker and track are set independently, because the room speaker tests need the same label on
// either track.
TranscriptLine line(const std::string& speaker, MeetingTrack track, double start = 0) {
  return TranscriptLine::make({.id = makeUUID(),
                               .track = track,
                               .start = start,
                               .end = start + 2,
                               .speaker = speaker,
                               .text = "words"});
}

// All versions share one createdAt, so which of them counts as newest can follow only from their
// place in the list.
MeetingNotes version(NotesLanguage language, MeetingTemplate kind, std::string title = "notes") {
  return MeetingNotes{.title = std::move(title),
                      .language = language,
                      .template_ = kind,
                      .model = "qwen3:8b",
                      .createdAt = *Date::fromISO8601("2026-03-05T11:00:00Z")};
}

// Each call makes a new id, so two actions with equal words match by content and not by id. Copy
// an item to keep its id.
NoteItem action(std::string text, std::optional<std::string> owner = std::nullopt,
                bool done = false) {
  return NoteItem{.id = makeUUID(),
                  .kind = NoteKind::action,
                  .text = std::move(text),
                  .owner = std::move(owner),
                  .done = done};
}

TEST(RecordSpeakers, DistinctLabelsInTheOrderOfTheirFirstLine) {
  MeetingRecord r = record();
  r.lines = {line("Them", MeetingTrack::them), line("Me", MeetingTrack::me),
             line("Them", MeetingTrack::them), line("Speaker 2", MeetingTrack::them)};
  EXPECT_EQ(r.speakers(), (std::vector<std::string>{"Them", "Me", "Speaker 2"}));
  EXPECT_TRUE(record().speakers().empty());
}

TEST(RecordSpeakers, RoomSpeakersAreOtherPeopleHeardOnTheMicrophone) {
  MeetingRecord r = record();
  r.tracks = {MeetingTrack::me};
  // Speaker 2 is heard only on the other track here, so that line makes nobody a room speaker.
  r.lines = {line("Me", MeetingTrack::me), line("Speaker 2", MeetingTrack::them)};
  EXPECT_TRUE(r.roomSpeakers().empty());
  EXPECT_TRUE(r.micOnly());
  EXPECT_TRUE(r.onlyUsersSide());
  EXPECT_FALSE(r.inPerson());

  // The same label on the microphone track now counts as another person in the room. "Me" on that
  // track does not.
  r.lines.push_back(line("Speaker 2", MeetingTrack::me));
  r.lines.push_back(line("Me", MeetingTrack::me));
  EXPECT_EQ(r.roomSpeakers(), (std::vector<std::string>{"Speaker 2"}));
  EXPECT_FALSE(r.onlyUsersSide());
  EXPECT_TRUE(r.inPerson());
}

TEST(RecordSpeakers, MicOnlyMeansExactlyTheMicrophoneTrack) {
  MeetingRecord r = record();
  // A record without tracks is not microphone-only either.
  EXPECT_FALSE(r.micOnly());
  r.tracks = {MeetingTrack::me, MeetingTrack::them};  // even without a line on them
  EXPECT_FALSE(r.micOnly());
  r.tracks = {MeetingTrack::them};
  EXPECT_FALSE(r.micOnly());
  r.tracks = {MeetingTrack::me};
  EXPECT_TRUE(r.micOnly());
}

TEST(RecordSpeakers, DisplayNameFallsBackToTheLabel) {
  MeetingRecord r = record();
  r.speakerNames = {{"Speaker 2", "Anna"}};
  EXPECT_EQ(r.displayName("Speaker 2"), "Anna");
  EXPECT_EQ(r.displayName("Speaker 3"), "Speaker 3");
}

TEST(RecordSpeakers, RenameTrimsAndClears) {
  MeetingRecord r = record();
  // Trimming takes the newline as well as the spaces.
  r.rename("Speaker 2", "  Anna Karim \n");
  EXPECT_EQ(r.speakerNames.at("Speaker 2"), "Anna Karim");
  r.rename("Speaker 2", "Rahim");
  EXPECT_EQ(r.speakerNames.at("Speaker 2"), "Rahim");
  // A name that is blank after trimming removes the entry, so displayName falls back to the label
  // instead of showing nothing.
  r.rename("Speaker 2", "   ");
  EXPECT_FALSE(r.speakerNames.contains("Speaker 2"));
  r.rename("Speaker 3", "Rina");
  // A name equal to its own label, once trimmed, is dropped too: it would say nothing new.
  r.rename("Speaker 3", " Speaker 3 ");
  EXPECT_TRUE(r.speakerNames.empty());
}

TEST(RecordSpeakers, ResolvingReplacesWholeLabelsLongestFirst) {
  MeetingRecord r = record();
  // If the shorter label went first, "Speaker 2" would turn into "Anna 2". The name for "Me" holds
  // $1 and \0, which a regex replacement could take for group references.
  r.speakerNames = {{"Speaker", "Anna"}, {"Speaker 2", "Rahim"}, {"Me", "Nila $1 \\0"}};
  EXPECT_EQ(r.resolvingSpeakers("Speaker 2 asked Speaker, then Speaker 2."),
            "Rahim asked Anna, then Rahim.");
  // A label run into a letter or digit is not that label; Me is not inside Meeting.
  EXPECT_EQ(r.resolvingSpeakers("Speaker2 and Speakers at the Meeting"),
            "Speaker2 and Speakers at the Meeting");
  // The name goes in literally.
  EXPECT_EQ(r.resolvingSpeakers("Me: yes"), "Nila $1 \\0: yes");
  EXPECT_EQ(record().resolvingSpeakers("Speaker 2 said"), "Speaker 2 said");
}

TEST(RecordSpeakers, ResolvingTakesLabelsLiterally) {
  MeetingRecord r = record();
  // Taken as a pattern, the dot in "A.B" would match "AxB" too, and the brackets in "Guest (1)"
  // would form a group.
  r.speakerNames = {{"Guest (1)", "Ola"}, {"A.B", "Bo"}};
  EXPECT_EQ(r.resolvingSpeakers("A.B and AxB"), "Bo and AxB");
}

TEST(RecordLines, LineNearATimeIsTheNearestStartFirstOnTies) {
  MeetingRecord r = record();
  // No lines, no nearest one: the result is empty.
  EXPECT_FALSE(r.line(5).has_value());
  r.lines = {line("Me", MeetingTrack::me, 10), line("Them", MeetingTrack::them, 20),
             line("Me", MeetingTrack::me, 30)};
  // 15 is 5 away from both 10 and 20, so the earlier line wins; 16 is only 4 away from 20. Times
  // before the first or after the last start give the line at that end.
  EXPECT_EQ(r.line(15)->start, 10);
  EXPECT_EQ(r.line(16)->start, 20);
  EXPECT_EQ(r.line(100)->start, 30);
  EXPECT_EQ(r.line(-3)->start, 10);
}

// Gives each test a new record without notes, since the tests change it in place.
class RecordNotes : public ::testing::Test {
 protected:
  MeetingRecord r = record();
};

TEST_F(RecordNotes, CurrentNotesPrefersTheTemplateThenTheNewestOfTheLanguage) {
  r.notes = {version(NotesLanguage::english, MeetingTemplate::auto_, "english auto"),
             version(NotesLanguage::english, MeetingTemplate::standup, "english standup"),
             version(NotesLanguage::bangla, MeetingTemplate::standup, "bangla standup")};
  EXPECT_EQ(r.currentNotes(NotesLanguage::english)->title, "english standup");
  // Without an argument the record's own notesLanguage is used.
  EXPECT_EQ(r.currentNotes()->title, "english standup");
  EXPECT_EQ(r.currentNotes(NotesLanguage::bangla)->title, "bangla standup");
  // No English version has this template, so the last English one in the list is taken: "english
  // standup", not "english auto" before it.
  r.template_ = MeetingTemplate::clientCall;
  EXPECT_EQ(r.currentNotes(NotesLanguage::english)->title, "english standup");
  // The fallback stays within the language asked for, even though other versions exist.
  EXPECT_FALSE(r.currentNotes(NotesLanguage::banglish).has_value());
  // An exact template match beats a later version of the same language.
  r.template_ = MeetingTemplate::auto_;
  EXPECT_EQ(r.currentNotes()->title, "english auto");
}

TEST_F(RecordNotes, ApplyReplacesTheSameLanguageAndTemplateAndAppends) {
  // Two entries share English and standup. Both must go when a third is applied, which leaves the
  // Bangla one first and the new one at the end.
  r.notes = {version(NotesLanguage::english, MeetingTemplate::standup, "first"),
             version(NotesLanguage::bangla, MeetingTemplate::standup, "bangla"),
             version(NotesLanguage::english, MeetingTemplate::standup, "second")};
  r.apply(version(NotesLanguage::english, MeetingTemplate::standup, "new"));
  ASSERT_EQ(r.notes.size(), 2u);
  EXPECT_EQ(r.notes[0].title, "bangla");
  EXPECT_EQ(r.notes[1].title, "new");

  // Applying also moves the record's language and template to those of the new version. Otherwise
  // currentNotes() would go on looking for an English stand-up.
  r.apply(version(NotesLanguage::banglish, MeetingTemplate::clientCall, "banglish"));
  EXPECT_EQ(r.notes.back().title, "banglish");
  EXPECT_EQ(r.notesLanguage, NotesLanguage::banglish);
  EXPECT_EQ(r.template_, MeetingTemplate::clientCall);
  EXPECT_EQ(r.currentNotes()->title, "banglish");
}

TEST_F(RecordNotes, ApplyKeepsDoneMarksOfMatchingActionsInAnyVersion) {
  // The earlier version differs in both language and template, so it is not replaced and its marks
  // have to be found across versions.
  MeetingNotes bangla = version(NotesLanguage::bangla, MeetingTemplate::auto_);
  NoteItem sent = action("Send the quote", "Rahim", true);
  NoteItem call = action("Call the bank", std::nullopt, true);
  NoteItem open = action("Book the room", "Nila", false);
  bangla.actions = {sent, call, open};
  r.notes = {bangla};

  MeetingNotes fresh = version(NotesLanguage::english, MeetingTemplate::standup);
  NoteItem sameWords = action("Send the quote", "Rahim");  // another id, same text and owner
  NoteItem otherOwner = action("Send the quote", "Anna");
  // Keeps the id while the words change, so only a match by id can carry the mark over.
  NoteItem sameID = call;
  sameID.text = "Phone the bank";
  sameID.done = false;
  NoteItem stillOpen = action("Book the room", "Nila");
  // Matches nothing earlier, and the mark it brings along must not be cleared.
  NoteItem arrivesDone = action("Brand new", std::nullopt, true);
  NoteItem timed = action("Call the bank");
  timed.time = 12;  // a time where the done one has none
  fresh.actions = {sameWords, otherOwner, sameID, stillOpen, arrivesDone, timed};
  // Same text and owner as a done action, but a summary point takes no mark from it.
  fresh.summary = {
      {.id = makeUUID(), .kind = NoteKind::summary, .text = "Send the quote", .owner = "Rahim"}};
  r.apply(fresh);

  const auto& actions = r.notes.back().actions;
  // In the order of fresh.actions: marked by equal text and owner, unmarked for another owner,
  // marked by id, unmarked because the old one was open, marked on arrival, and unmarked because
  // time 12 differs from no time.
  EXPECT_TRUE(actions[0].done);
  EXPECT_FALSE(actions[1].done);
  EXPECT_TRUE(actions[2].done);
  EXPECT_FALSE(actions[3].done);
  EXPECT_TRUE(actions[4].done);
  EXPECT_FALSE(actions[5].done);
  EXPECT_FALSE(r.notes.back().summary[0].done);
}

TEST_F(RecordNotes, ToggleFlipsTheActionInEveryVersionThatHoldsIt) {
  // The versions below hold copies of this item, and the common id is what links them.
  const NoteItem shared = action("Send the quote", "Rahim");
  MeetingNotes english = version(NotesLanguage::english, MeetingTemplate::standup);
  english.actions = {action("Other"), shared};
  MeetingNotes bangla = version(NotesLanguage::bangla, MeetingTemplate::standup);
  NoteItem doneThere = shared;
  doneThere.done = true;  // the other version disagrees; toggling sets both to one mark
  bangla.actions = {doneThere};
  MeetingNotes without = version(NotesLanguage::english, MeetingTemplate::auto_);
  without.actions = {action("Unrelated")};
  r.notes = {english, bangla, without};

  // The current version is English, where the action is open, so the new mark is done. The Bangla
  // copy is already done and stays so; flipping each copy by itself would have opened it.
  r.toggleAction(shared.id);
  EXPECT_TRUE(r.notes[0].actions[1].done);
  EXPECT_TRUE(r.notes[1].actions[0].done);
  EXPECT_FALSE(r.notes[2].actions[0].done);

  // An id in lower case must reach the same action. The cast to unsigned char is needed because
  // tolower is undefined for negative char values.
  std::string lower = shared.id;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  r.toggleAction(lower);
  EXPECT_FALSE(r.notes[0].actions[1].done);
  EXPECT_FALSE(r.notes[1].actions[0].done);
}

TEST_F(RecordNotes, ToggleOfAnIDOutsideTheCurrentVersionChangesNothing) {
  MeetingNotes english = version(NotesLanguage::english, MeetingTemplate::standup);
  english.actions = {action("Mine")};
  MeetingNotes bangla = version(NotesLanguage::bangla, MeetingTemplate::standup);
  // This action exists in the record, but only in the Bangla version, while the English stand-up
  // is current. Comparing whole records shows that no mark was set anywhere.
  const NoteItem elsewhere = action("Theirs");
  bangla.actions = {elsewhere};
  r.notes = {english, bangla};
  const auto before = r;
  r.toggleAction(elsewhere.id);
  EXPECT_EQ(r, before);

  // Without notes there is no current version to search, and the call must cope with that and add
  // none.
  MeetingRecord empty = record();
  empty.toggleAction(elsewhere.id);
  EXPECT_EQ(empty.notes.size(), 0u);
}

}  // namespace
}  // namespace nelva
