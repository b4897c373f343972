/*
 * Checks the rules that rewrite speaker labels in a meeting record: who owns the microphone, which
 * speaker a note belongs to, what remains when labels are forgotten, and how names move to new
 * labels. Small builders make lines, items and a sample record, and several tests compare the
 * complete result with a hand-built one, so a change to an unrelated field fails as well. setOwner
 * and forget edit the record in place, while relabel, labels and carryNames return new values. A
 * line has two labels that must stay in step: the speaker shown and, where that is "Me", the
 * diarized label behind it.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "NelvaCore/Meetings/Capture/DiarizationRules.hpp"

namespace nelva {
namespace {

constexpr MeetingTrack me = MeetingTrack::me;
constexpr MeetingTrack them = MeetingTrack::them;

TranscriptLine line(MeetingTrack track, double start, const std::string& speaker,
                    std::optional<std::string> diarized = std::nullopt) {
  auto made = TranscriptLine::make(
      {.track = track, .start = start, .end = start + 2, .speaker = speaker, .text = "words"});
  // Set after make(), which isn't given this field. A line shown as "Me" with "Speaker 2" here
  // keeps the label it had, and that is what lets a change of owner be undone.
  made.diarizedSpeaker = std::move(diarized);
  return made;
}

NoteItem item(std::optional<std::string> owner, std::optional<double> time,
              NoteKind kind = NoteKind::action) {
  // The id is the same for each item, so items built separately compare equal when their other
  // fields do.
  return NoteItem{.id = "6A1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D",
                  .kind = kind,
                  .text = "Send the quote",
                  .owner = std::move(owner),
                  .time = time};
}

SpeakerSuggestion suggestion(const std::string& speaker, const std::string& name) {
  return {.speaker = speaker, .name = name, .source = SpeakerNameSource::voice, .confidence = 0.7};
}

// A finished meeting whose microphone owner is "Speaker 2".
MeetingRecord ownedRecord() {
  MeetingRecord record;
  // The lines cover the cases a change of owner must tell apart: the owner's lines at 0 and 9,
  // another voice on the microphone at 3, a call line at 6 with the owner's label, and at 12 a
  // "Me" line whose diarized label is not the owner's.
  record.lines = {line(me, 0, "Me", "Speaker 2"), line(me, 3, "Speaker 3"),
                  line(them, 6, "Speaker 2"), line(me, 9, "Me", "Speaker 2"),
                  line(me, 12, "Me", "Speaker 4")};
  record.ownerSpeaker = "Speaker 2";
  record.speakerNames = {{"Speaker 2", "Asha"}, {"Speaker 3", "Rahim"}};
  // Speaker 3 has two suggestions, so removing only the first match would show.
  record.speakerSuggestions = {{suggestion("Speaker 3", "Rahim"), suggestion("Speaker 1", "Nila"),
                                suggestion("Speaker 3", "Karim")}};
  return record;
}

TEST(DiarizationSetOwner, TheOwnerTheRecordHasChangesNothing) {
  MeetingRecord record = ownedRecord();
  // Speaker 2 has the name Asha in this record, and a newly set owner loses its name. That the
  // name survives shows that setting the same owner again does nothing at all.
  Diarization::setOwner("Speaker 2", record);
  EXPECT_EQ(record, ownedRecord());

  MeetingRecord unowned = ownedRecord();
  unowned.ownerSpeaker.reset();
  const MeetingRecord before = unowned;
  // No owner on a record without one is also a no-op: the "Me" lines keep their diarized labels
  // and aren't turned back.
  Diarization::setOwner(std::nullopt, unowned);
  EXPECT_EQ(unowned, before);
}

TEST(DiarizationSetOwner, NoOwnerGivesTheOldOwnersLinesTheirLabelBack) {
  MeetingRecord record = ownedRecord();
  Diarization::setOwner(std::nullopt, record);
  MeetingRecord expected = ownedRecord();
  // Giving the label back also empties the diarized field, since the shown speaker holds the label
  // again. The line at 12 stays "Me", because its label is Speaker 4 and not the old owner's.
  expected.lines[0] = line(me, 0, "Speaker 2");
  expected.lines[3] = line(me, 9, "Speaker 2");
  expected.ownerSpeaker.reset();
  EXPECT_EQ(record, expected);  // names and suggestions stay
}

TEST(DiarizationSetOwner, ANewOwnerTakesMeAndLosesItsNameAndSuggestions) {
  MeetingRecord record = ownedRecord();
  // Two changes in one call: the lines of Speaker 2 get their label back, and the microphone line
  // of Speaker 3 becomes "Me" with its label kept behind it. Both suggestions for Speaker 3 go,
  // while the name of the former owner, Asha, stays because that label is visible again.
  Diarization::setOwner("Speaker 3", record);
  MeetingRecord expected = ownedRecord();
  expected.lines[0] = line(me, 0, "Speaker 2");
  expected.lines[1] = line(me, 3, "Me", "Speaker 3");
  expected.lines[3] = line(me, 9, "Speaker 2");
  expected.ownerSpeaker = "Speaker 3";
  expected.speakerNames = {{"Speaker 2", "Asha"}};
  expected.speakerSuggestions = {{suggestion("Speaker 1", "Nila")}};
  EXPECT_EQ(record, expected);

  // The same owner again changes nothing more.
  Diarization::setOwner("Speaker 3", record);
  EXPECT_EQ(record, expected);
}

TEST(DiarizationSetOwner, CallLinesKeepTheOwnersLabel) {
  MeetingRecord record = ownedRecord();
  record.ownerSpeaker.reset();
  // The same label on both tracks: only the microphone line may become "Me", as the owner is the
  // person at the microphone. The name is removed for the label as a whole, and an absent
  // suggestion list stays absent instead of becoming an empty one.
  record.lines = {line(them, 0, "Speaker 2"), line(me, 3, "Speaker 2")};
  record.speakerSuggestions.reset();
  Diarization::setOwner("Speaker 2", record);
  EXPECT_EQ(record.lines, (std::vector<TranscriptLine>{line(them, 0, "Speaker 2"),
                                                       line(me, 3, "Me", "Speaker 2")}));
  EXPECT_EQ(record.speakerNames, (std::map<std::string, std::string>{{"Speaker 3", "Rahim"}}));
  EXPECT_EQ(record.speakerSuggestions, std::nullopt);
}

TEST(DiarizationRelabel, ItemListsAndAllFourListsOfANotesVersionAreRelabelled) {
  const std::vector<TranscriptLine> lines = {line(me, 0, "Speaker 1"), line(them, 10, "Speaker 2"),
                                             line(me, 20, "Me")};
  // "Me" and "Them" match in any case and take the speaker of the nearest line on their own track.
  // "ME" at 1 finds Speaker 1 and "me" at 19 the line at 20. "Them" at 0 finds the call line at
  // 10, although a microphone line starts at 0. A real name, or an item without a time, keeps its
  // owner.
  const std::vector<NoteItem> items = {item("ME", 1), item("me", 19), item("Them", 0),
                                       item("Rahim", 10), item("Me", std::nullopt)};
  const std::vector<std::optional<std::string>> owners = {"Speaker 1", "Me", "Speaker 2", "Rahim",
                                                          "Me"};
  auto expected = items;
  for (std::size_t i = 0; i < items.size(); ++i) expected[i].owner = owners[i];
  EXPECT_EQ(Diarization::relabel(items, lines), expected);

  MeetingNotes notes{.title = "Sync", .model = "qwen", .mergeMs = 12};
  notes.summary = {item("Me", 1, NoteKind::summary)};
  notes.decisions = {item("Them", 11, NoteKind::decision)};
  notes.actions = items;
  // At 9 the call line at 10 is the match, so an item that comes shortly before its line is
  // resolved as well.
  notes.questions = {item("them", 9, NoteKind::question)};
  MeetingNotes relabelled = notes;
  relabelled.summary[0].owner = "Speaker 1";
  relabelled.decisions[0].owner = "Speaker 2";
  relabelled.actions = expected;
  relabelled.questions[0].owner = "Speaker 2";
  EXPECT_EQ(Diarization::relabel(notes, lines), relabelled);
}

TEST(DiarizationLabels, EachDiarizedLabelGoesToTheTrackWhereItLabelsMostLines) {
  // Both the shown speaker and the diarized label are counted, while "Me" and "Them" aren't labels
  // and don't appear in the result. Speaker 2 goes to the call by two lines to one.
  MeetingRecord record;
  record.lines = {line(me, 0, "Me", "Speaker 1"), line(them, 1, "Speaker 1"),
                  line(them, 2, "Speaker 2"),     line(them, 3, "Speaker 2"),
                  line(me, 4, "Speaker 2"),       line(me, 5, "Speaker 3", "Speaker 3"),
                  line(them, 6, "Them"),          line(them, 7, "Speaker 3")};
  // Speaker 1: one line each, the microphone wins the tie. Speaker 3 counts once for its line
  // whose two labels agree, so it ties too.
  EXPECT_EQ(Diarization::labels(record),
            (std::map<std::string, MeetingTrack>{
                {"Speaker 1", me}, {"Speaker 2", them}, {"Speaker 3", me}}));
}

TEST(DiarizationForget, TakesEveryDiarizedLabelOutOfTheRecord) {
  MeetingRecord record = ownedRecord();
  record.speakerEmbeddings = {{{"Speaker 2", {1, 0}}}};
  record.chunkNotes = {{.chunk = 0, .items = {item("Speaker 2", 1), item("Asha", 2)}}};
  record.sectionNotes = {{{.chunk = 1, .items = {item("Speaker 3", 3)}}}};
  MeetingNotes version{.title = "Sync"};
  version.summary = {item("Speaker 2", 1, NoteKind::summary)};
  version.decisions = {item("Speaker 3", 3, NoteKind::decision)};
  version.actions = {item("Me", 4)};
  version.questions = {item("Speaker 4", 5, NoteKind::question)};
  record.notes = {version};
  record.userNotes = {UserNote{.text = "call Speaker 2"}};

  // The returned map describes the record as it was before the call: Speaker 2 has two microphone
  // lines against one call line, and Speaker 4 is found only as a diarized label. Afterwards the
  // lines hold no labels from which it could be rebuilt.
  const auto found = Diarization::forget(record);
  EXPECT_EQ(found, (std::map<std::string, MeetingTrack>{
                       {"Speaker 2", me}, {"Speaker 3", me}, {"Speaker 4", me}}));
  for (const auto& l : record.lines) {
    EXPECT_EQ(l.speaker, defaultSpeaker(l.track));
    EXPECT_EQ(l.diarizedSpeaker, std::nullopt);
  }
  EXPECT_EQ(record.chunkNotes[0].items[0].owner, "Me");
  // Only labels are replaced. Asha is a person's name and stays as owner, even though the table
  // that tied it to Speaker 2 is emptied.
  EXPECT_EQ(record.chunkNotes[0].items[1].owner, "Asha");
  EXPECT_EQ((*record.sectionNotes)[0].items[0].owner, "Me");
  EXPECT_EQ(record.notes[0].summary[0].owner, "Me");
  EXPECT_EQ(record.notes[0].decisions[0].owner, "Me");
  EXPECT_EQ(record.notes[0].actions[0].owner, "Me");
  EXPECT_EQ(record.notes[0].questions[0].owner, "Me");
  EXPECT_EQ(record.ownerSpeaker, std::nullopt);
  EXPECT_EQ(record.speakerEmbeddings, std::nullopt);
  EXPECT_EQ(record.speakerSuggestions, std::nullopt);
  EXPECT_TRUE(record.speakerNames.empty());
  // Text the user wrote is left alone, even where it mentions a label.
  EXPECT_EQ(record.userNotes, (std::vector<UserNote>{UserNote{.text = "call Speaker 2"}}));
}

TEST(DiarizationForget, OwnersOfCallLabelsBecomeThem) {
  MeetingRecord record;
  record.lines = {line(them, 0, "Speaker 5"), line(them, 2, "Speaker 5")};
  // Speaker 6 is on no line, so there is no track to derive "Me" or "Them" from, and the owner
  // stays as it was.
  record.chunkNotes = {{.items = {item("Speaker 5", 1), item("Speaker 6", 1)}}};
  EXPECT_EQ(Diarization::forget(record),
            (std::map<std::string, MeetingTrack>{{"Speaker 5", them}}));
  EXPECT_EQ(record.chunkNotes[0].items[0].owner, "Them");
  EXPECT_EQ(record.chunkNotes[0].items[1].owner, "Speaker 6");
  EXPECT_EQ(record.lines[0].speaker, "Them");
}

TEST(DiarizationCarryNames, NamesFollowTheMostSimilarNewVoicesOneToOne) {
  using Voices = std::map<std::string, std::vector<float>>;
  using Names = std::map<std::string, std::string>;
  // `used` holds the new labels that may receive a name; a voice whose label isn't in it is passed
  // over. The similarity ignores the length of the vectors: (1, 0) against (4, 3) is 4 / 5 = 0.8.
  struct Case {
    const char* name;
    Names names;
    Voices oldVoices;
    Voices newVoices;
    std::set<std::string> used;
    Names expected;
  };
  // Against (1, 0): (4, 3) is 0.8, (3, 4) 0.6, (0, 1) 0. Threshold 0.6.
  const Case cases[] = {
      {"the higher similarity wins a contested new label",
       {{"Speaker 1", "Asha"}, {"Speaker 2", "Rahim"}},
       {{"Speaker 1", {1, 0}}, {"Speaker 2", {4, 3}}},
       {{"Speaker 7", {1, 0}}},
       {"Speaker 7"},
       {{"Speaker 7", "Asha"}}},
      {"one old name never goes to two new labels",
       {{"Speaker 1", "Asha"}},
       {{"Speaker 1", {1, 0}}},
       {{"Speaker 3", {4, 3}}, {"Speaker 4", {1, 0}}},
       {"Speaker 3", "Speaker 4"},
       {{"Speaker 4", "Asha"}}},
      {"exactly the threshold counts",
       {{"Speaker 1", "Asha"}},
       {{"Speaker 1", {1, 0}}},
       {{"Speaker 2", {3, 4}}},
       {"Speaker 2"},
       {{"Speaker 2", "Asha"}}},
      {"below the threshold the name is dropped",
       {{"Speaker 1", "Asha"}},
       {{"Speaker 1", {1, 0}}},
       {{"Speaker 1", {0, 1}}},
       {"Speaker 1"},
       {}},
      {"a new label not in use takes no name",
       {{"Speaker 1", "Asha"}},
       {{"Speaker 1", {1, 0}}},
       {{"Speaker 2", {1, 0}}},
       {"Speaker 3"},
       {}},
      {"voices of other lengths are never compared",
       {{"Speaker 1", "Asha"}},
       {{"Speaker 1", {1, 0}}},
       {{"Speaker 2", {1, 0, 0}}},
       {"Speaker 2"},
       {}},
      {"a name without an old voice stays while its label is in use",
       {{"Speaker 1", "Asha"}, {"Speaker 2", "Rahim"}, {"Speaker 5", "Nila"}},
       {{"Speaker 1", {1, 0}}},
       {{"Speaker 2", {1, 0}}},
       {"Speaker 2", "Speaker 5"},
       {{"Speaker 2", "Asha"}, {"Speaker 5", "Nila"}}},
      {"nothing in use gives nothing",
       {{"Speaker 1", "Asha"}},
       {{"Speaker 1", {1, 0}}},
       {{"Speaker 1", {1, 0}}},
       {},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // In the case with Nila, Asha's voice takes Speaker 2 and replaces Rahim, who has no old voice
    // to follow. Nila has none either, but nobody claims Speaker 5, so that name stays.
    EXPECT_EQ(Diarization::carryNames(c.names, c.oldVoices, c.newVoices, c.used, 0.6f), c.expected);
  }
}

TEST(DiarizationCarryNames, AContestedNewLabelGoesToTheCloserVoiceAndTheOtherTakesItsNext) {
  // Both old voices are closest to Speaker 8: Rahim's at 1.0, Asha's at 0.96. Rahim takes it,
  // and Asha goes to Speaker 9 (0.936) rather than being dropped.
  const std::map<std::string, std::vector<float>> oldVoices = {{"Speaker 1", {24, 7}},
                                                               {"Speaker 2", {1, 0}}};
  const std::map<std::string, std::vector<float>> newVoices = {{"Speaker 8", {1, 0}},
                                                               {"Speaker 9", {4, 3}}};
  // (24, 7) has length 25, so Asha gets 24 / 25 = 0.96 for Speaker 8 and (96 + 21) / 125 = 0.936
  // for Speaker 9. Pairs have to be settled by similarity and not by the order of the old labels,
  // which would give Speaker 8 to Asha and leave Rahim with 0.8.
  EXPECT_EQ(Diarization::carryNames({{"Speaker 1", "Asha"}, {"Speaker 2", "Rahim"}}, oldVoices,
                                    newVoices, {"Speaker 8", "Speaker 9"}, 0.6f),
            (std::map<std::string, std::string>{{"Speaker 8", "Rahim"}, {"Speaker 9", "Asha"}}));
}

}  // namespace
}  // namespace nelva
