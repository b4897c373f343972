// The checks of final notes: the same-fact test, dates in a comparable form, whole words, the
// support rule, the check against the chunk notes of each moment, and the removal of repeats.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "NelvaCore/Foundation/UUID.hpp"
#include "NelvaCore/Meetings/Notes/NotesWriter.hpp"
#include "tests/Meetings/Notes/NoteBuilders.hpp"

namespace nelva {
namespace {

using testing::noteItem;
using testing::textsOf;

TEST(NotesSameFact, ComparesNamesNumbersNegationsAndWords) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // Two texts state the same fact when their numbers agree in order, their capitalised words
  // agree, a negation is on both sides or on neither, and enough of their other words are shared.
  // Stop words do not count, and the share is taken from the shorter text: "Send the deck to
  // partner" shares two of its three words with the longer line, which is too few. A capital at
  // the start of a sentence is not a mark, so "Ship the release" equals "ship release", but "Tell"
  // in the middle of one is.
  const Case cases[] = {
      {"Send 3 slides", "Send 4 slides", false},
      {"Launch on Friday", "Launch not on Friday", false},
      {"Ship the release", "ship release", true},
      {"Call Rahim", "call rahim", false},  // only the first has the mark "rahim"
      {"Call Rahim", "Call Rahim", true},
      {"the a an", "the a an", false},  // stop words only
      {"...", "...", false},
      {"", "", false},
      {"Review the budget with the bank today", "Review budget with bank today please", true},
      {"Review the budget with the bank today", "Review budget with bank", true},  // 3 of 3
      {"Review the budget plan with the bank", "Review the budget", false},        // 2 words < 3
      {"Send the final deck to the client", "Send the deck to the client", true},  // 3 of 3
      {"Send the final deck to client today", "Send the deck to partner", false},  // 2 of 3
      {"Budget is 2 lakh", "Budget is ২ lakh", false},  // the marks keep digits as written
      {"বাজেট ঠিক হয়নি", "বাজেট ঠিক হয়নি", true},
      {"বাজেট ঠিক না", "বাজেট ঠিক", false},                                 // negation on one side
      {"Meet in 2 weeks and 3 days", "Meet in 3 weeks and 2 days", false},  // order of numbers
      {"Ship it. Then Tell Asha", "Ship it. Then tell asha", false},        // capitalised words
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " | " + c.b);
    EXPECT_EQ(NotesWriter::sameFact(c.a, c.b), c.same);
    // The swapped order must agree, because the rule compares a longer with a shorter text and
    // callers meet repeats in either order.
    EXPECT_EQ(NotesWriter::sameFact(c.b, c.a), c.same);
  }
}

TEST(NotesNormalizedDate, LowerCasesAndWritesBanglaDatesInEnglish) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // Day names and words such as "today" and "next week" become English and Bangla digits become 0
  // to 9, while the rest stays as written: "শুক্রবার ৫টা" gives "friday 5টা". "আজকে" has to be
  // taken whole, since replacing just "আজ" would leave its ending attached to "today".
  const Case cases[] = {
      {"শুক্রবার ৫টা", "friday 5টা"},
      {"আজকে", "today"},
      {"আজ রাতে", "today রাতে"},
      {"আগামীকাল সকাল", "tomorrow সকাল"},
      {"পরের সপ্তাহ", "next week"},
      {"By FRIDAY 10 AM", "by friday 10 am"},
      {"মঙ্গলবার বা বুধবার", "tuesday বা wednesday"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(NotesWriter::normalizedDate(c.text), c.expected);
  }
}

TEST(NotesContainsWord, MatchesWholeWordsLiterallyIgnoringCase) {
  struct Case {
    const char* text;
    const char* word;
    bool found;
  };
  // A letter, a digit or a vowel sign that touches the word prevents a match: "5" is not found in
  // "15", nor "Asha" in "Ashanti". The word may itself begin or end with a symbol, as "$5" and
  // "C++" do, so a plain regex word boundary would not work at its edges. Characters with a
  // meaning in a regex stand for themselves, and an empty word is not found.
  const Case cases[] = {
      {"Asha will send it", "asha", true},
      {"Ashanti will send it", "Asha", false},
      {"send it to Asha.", "Asha", true},
      {"ask Dr. Rahim", "Dr.", true},
      {"C++ and C", "C++", true},
      {"a.b", "a.b", true},
      {"axb", "a.b", false},  // the dot is literal
      {"cost (approx)", "(approx", true},
      {"1+1", "1+1", true},
      {"রহিমকে বলো", "রহিম", false},  // a letter touches it
      {"রহিম, বলো", "রহিম", true},
      {"কাল", "ক", false},  // the vowel sign, a mark, touches it
      {"pay $5 now", "$5", true},
      {"pay 15 now", "5", false},
      {"\\d matters", "\\d", true},
      {"nothing", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " | " + c.word);
    EXPECT_EQ(NotesWriter::containsWord(c.text, c.word), c.found);
  }
}

TEST(NotesContainsWord, ComparesCanonicallyEquivalentSpellings) {
  // U+09DF can also be written as U+09AF followed by the nukta U+09BC. The letters look the same
  // on screen, so the search has to find the word whichever side carries the single code point.
  EXPECT_TRUE(NotesWriter::containsWord("কাজ নয়", "ন\u09DF"));
  EXPECT_TRUE(NotesWriter::containsWord("কাজ ন\u09DF", "নয়"));
}

// Decisions come first and the summary last, so `notesWith({}, {...})` fills the actions alone.
MeetingNotes notesWith(std::vector<NoteItem> decisions, std::vector<NoteItem> actions = {},
                       std::vector<NoteItem> questions = {}, std::vector<NoteItem> summary = {}) {
  MeetingNotes notes;
  notes.title = "T";
  notes.summary = std::move(summary);
  notes.decisions = std::move(decisions);
  notes.actions = std::move(actions);
  notes.questions = std::move(questions);
  return notes;
}

// The span is fixed at 0 to 30, yet the tests use items at 50, 100 or 200 seconds. What links a
// chunk note to a final item is the item's own time.
ChunkNotes chunkOf(std::vector<NoteItem> items) {
  return ChunkNotes{.chunk = 0, .start = 0, .end = 30, .items = std::move(items)};
}

TEST(NotesSupported, DropsKindsTheChunkNotesOfTheirMomentDoNotHold) {
  // Second 50 is the moment the notes below are placed around; a note counts as near when it lies
  // within one second.
  const auto decision = noteItem(NoteKind::decision, "Go with B", 50);
  // Nothing at all in the chunk notes: kept (the check decides later).
  EXPECT_EQ(NotesWriter::supported(notesWith({decision}), {}, {}).decisions.size(), 1u);
  // Only a point at that moment: dropped.
  const std::vector<ChunkNotes> points{
      chunkOf({noteItem(NoteKind::summary, "B is cheaper", 50.5)})};
  // The point at 50.5 shows that the chunk notes cover this moment, and they hold no decision
  // there, so the final one has no support.
  EXPECT_TRUE(NotesWriter::supported(notesWith({decision}), points, {}).decisions.empty());
  // A typed note within a second keeps it.
  EXPECT_EQ(NotesWriter::supported(notesWith({decision}), points, {{.time = 49.2, .text = "B"}})
                .decisions.size(),
            1u);
  // A decision of the chunk notes at that moment keeps it.
  const std::vector<ChunkNotes> decided{chunkOf({noteItem(NoteKind::summary, "B is cheaper", 50),
                                                 noteItem(NoteKind::decision, "Take B", 50.9)})};
  // The chunk decision at 50.9 reads "Take B" and not "Go with B"; this step compares kind and
  // time and leaves the wording alone.
  EXPECT_EQ(NotesWriter::supported(notesWith({decision}), decided, {}).decisions.size(), 1u);
  // Nothing of the chunk notes near it, or no time: kept.
  EXPECT_EQ(NotesWriter::supported(notesWith({noteItem(NoteKind::decision, "Go", 200)}), points, {})
                .decisions.size(),
            1u);
  // Without a time there is nothing to compare with, so the item passes here; `checkedMinutes` is
  // stricter and drops such a decision.
  EXPECT_EQ(NotesWriter::supported(notesWith({noteItem(NoteKind::decision, "Go", {})}), points, {})
                .decisions.size(),
            1u);
  // The summary is never touched.
  const auto withSummary = notesWith({}, {}, {}, {noteItem(NoteKind::summary, "s", 50)});
  EXPECT_EQ(NotesWriter::supported(withSummary, points, {}).summary.size(), 1u);
}

TEST(NotesCheckedMinutes, DropsUnbackedItemsAndKeepsTimelessPoints) {
  const auto notes = notesWith(
      {noteItem(NoteKind::decision, "Go with B", {})}, {noteItem(NoteKind::action, "Call", 10)},
      {noteItem(NoteKind::question, "Why?", 99)}, {noteItem(NoteKind::summary, "point", {})});
  // The chunk holds no items at all. `supported` would let the notes pass in that case, but this
  // check wants backing for each decision, action and question. A summary point may stay without
  // it.
  const auto checked = NotesWriter::checkedMinutes(notes, {chunkOf({})}, {});
  EXPECT_TRUE(checked.decisions.empty());
  EXPECT_TRUE(checked.actions.empty());
  EXPECT_TRUE(checked.questions.empty());
  EXPECT_EQ(checked.summary.size(), 1u);
}

TEST(NotesCheckedMinutes, TypedNoteBacksAnItemAndKeepsOnlyTheOwnerItNames) {
  const auto notes = notesWith({noteItem(NoteKind::decision, "Pick vendor B", 30, "Asha", "Friday"),
                                noteItem(NoteKind::decision, "Hire two", 60, "Bilal", "শুক্রবার")});
  // No chunk notes are given, so these two lines are the sole backing, each within a second of its
  // decision. Owner and due are judged one by one: the first line names Asha but no day, the
  // second a day but not Bilal, so each decision keeps a different half.
  const std::vector<UserNote> typed{{.time = 30.5, .text = "asha picks B"},
                                    {.time = 60.2, .text = "hire by friday"}};
  const auto checked = NotesWriter::checkedMinutes(notes, {}, typed);
  ASSERT_EQ(checked.decisions.size(), 2u);
  EXPECT_EQ(checked.decisions[0].owner, "Asha");
  EXPECT_EQ(checked.decisions[0].due, std::nullopt);
  EXPECT_EQ(checked.decisions[1].owner, std::nullopt);
  EXPECT_EQ(checked.decisions[1].due, "শুক্রবার");  // "friday" in both normalised forms
}

TEST(NotesCheckedMinutes, TakesTheChunkWordingWhenTheFinalOneStrays) {
  const auto monday = noteItem(NoteKind::action, "Ship on Monday", 100, "Me", "Monday");
  const auto designs = noteItem(NoteKind::action, "Review the designs", 200);
  const std::vector<ChunkNotes> chunks{chunkOf({monday, designs})};
  // Both times lie within a second of a chunk action, but the wording strays from it: "Friday"
  // stands where the chunk says "Monday", and the "2" appears in no chunk note.
  const auto notes =
      notesWith({}, {noteItem(NoteKind::action, "Ship on Friday", 100.4, "Me", "Monday"),
                     noteItem(NoteKind::action, "Review 2 designs", 200.9)});
  const auto checked = NotesWriter::checkedMinutes(notes, chunks, {});
  ASSERT_EQ(checked.actions.size(), 2u);
  EXPECT_EQ(checked.actions[0].text, "Ship on Monday");
  // Just the wording is replaced; id and time remain those of the final item, so references to it
  // still hold.
  EXPECT_EQ(checked.actions[0].id, notes.actions[0].id);
  EXPECT_EQ(checked.actions[0].time, 100.4);
  EXPECT_EQ(checked.actions[1].text, "Review the designs");
}

TEST(NotesCheckedMinutes, TakesOwnerAndDueOfTheMatchingChunkNote) {
  const auto chunkAction =
      noteItem(NoteKind::action, "Send the deck to Acme", 40, "Asha", "tomorrow");
  // The text equals the chunk action, so the two are the same task. The chunk's owner then
  // replaces "Me", and its due fills the gap.
  const auto notes = notesWith({}, {noteItem(NoteKind::action, "Send the deck to Acme", 40, "Me")});
  const auto checked = NotesWriter::checkedMinutes(notes, {chunkOf({chunkAction})}, {});
  ASSERT_EQ(checked.actions.size(), 1u);
  EXPECT_EQ(checked.actions[0].owner, "Asha");
  EXPECT_EQ(checked.actions[0].due, "tomorrow");
  EXPECT_EQ(checked.actions[0].text, "Send the deck to Acme");
}

TEST(NotesCheckedMinutes, RestoresAChunkActionThatTheMergeGaveOneOwner) {
  const auto asha = noteItem(NoteKind::action, "Send the deck", 40, "Asha");
  const auto bilal = noteItem(NoteKind::action, "Send the deck", 40, "Bilal");
  // One final action stands for two chunk actions that differ in nothing but their owner, so
  // Bilal's task would be lost.
  const auto notes = notesWith({}, {noteItem(NoteKind::action, "Send the deck", 40, "Asha")});
  const auto checked = NotesWriter::checkedMinutes(notes, {chunkOf({asha, bilal})}, {});
  ASSERT_EQ(checked.actions.size(), 2u);
  EXPECT_EQ(checked.actions[0].id, notes.actions[0].id);
  EXPECT_EQ(checked.actions[0].owner, "Asha");
  // The restored action is the chunk's own item, id included, and comes after the one that was
  // kept.
  EXPECT_EQ(checked.actions[1], bilal);
}

TEST(NotesCheckedMinutes, BringsBackAllChunkActionsOfAMomentWhoseFinalActionWasDropped) {
  const std::vector<NoteItem> three{noteItem(NoteKind::action, "Book the hall", 75, "Rahim"),
                                    noteItem(NoteKind::action, "Order food", 75, "Asha"),
                                    noteItem(NoteKind::action, "Print badges", 75, "Bilal")};
  // This wording matches none of the three chunk actions, and with three at second 75 there is no
  // single one to take its wording from. It is dropped, and the three come back whole and in their
  // order.
  const auto notes = notesWith({}, {noteItem(NoteKind::action, "Organise the event", 75, "Me")});
  const auto checked = NotesWriter::checkedMinutes(notes, {chunkOf(three)}, {});
  EXPECT_EQ(checked.actions, three);
}

TEST(NotesCheckedMinutes, ListsAreCheckedInTheirOwnOrderAndOthersLeftAlone) {
  // The chunk mixes the kinds, question first, while the final notes keep one list for each. Every
  // final item has to find its match among the notes of its own kind.
  const auto chunks = std::vector<ChunkNotes>{chunkOf(
      {noteItem(NoteKind::question, "Who pays?", 5), noteItem(NoteKind::decision, "Go", 9)})};
  auto notes = notesWith({noteItem(NoteKind::decision, "Go", 9)}, {},
                         {noteItem(NoteKind::question, "Who pays?", 5)},
                         {noteItem(NoteKind::summary, "x", 3)});
  // The title and the model lie outside the checked lists and have to come through unchanged.
  notes.model = "m";
  const auto checked = NotesWriter::checkedMinutes(notes, chunks, {});
  EXPECT_EQ(textsOf(checked.decisions), std::vector<std::string>{"Go"});
  EXPECT_EQ(textsOf(checked.questions), std::vector<std::string>{"Who pays?"});
  EXPECT_EQ(checked.summary, notes.summary);
  EXPECT_EQ(checked.title, "T");
  EXPECT_EQ(checked.model, "m");
}

TEST(NotesDeduplicated, KeepsTheEarliestOfRepeatsAndTheMoreSpecificAction) {
  // The one without owner is earlier: both stay.
  {
    // Neither can go without a loss: the first is the earliest, and the second alone says who does
    // it.
    const auto notes = notesWith({}, {noteItem(NoteKind::action, "Send the deck", 10),
                                      noteItem(NoteKind::action, "send the deck", 20, "Asha")});
    EXPECT_EQ(NotesWriter::deduplicated(notes).actions.size(), 2u);
  }
  // The owned one is earlier: the later one without owner goes.
  {
    // The later action stands first in the list, so it is the time and not the position that
    // decides which one is earliest.
    const auto notes = notesWith({}, {noteItem(NoteKind::action, "send the deck", 20),
                                      noteItem(NoteKind::action, "Send the deck", 10, "Asha")});
    const auto kept = NotesWriter::deduplicated(notes).actions;
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].owner, "Asha");
  }
  // Owners that differ only in case are one owner.
  {
    const auto notes =
        notesWith({}, {noteItem(NoteKind::action, "Send the deck", 10, "asha", "Friday"),
                       noteItem(NoteKind::action, "Send the deck", 11, "Asha", "friday")});
    EXPECT_EQ(NotesWriter::deduplicated(notes).actions.size(), 1u);
  }
}

TEST(NotesDeduplicated, RemovesFactsRepeatedAcrossListsInInputOrder) {
  // The list ranks before the time. "Hire two testers" stays as an action at second 40 although
  // the decision came at 30, and "Go" stays as a decision at 5 although the summary had it at 1.
  // Within one list the earlier one wins, so "who pays" at 20 outlasts "Who pays?" at 50. The
  // summary loses whatever another list already says.
  const auto notes = notesWith(
      {noteItem(NoteKind::decision, "Hire two testers", 30), noteItem(NoteKind::decision, "Go", 5)},
      {noteItem(NoteKind::action, "Hire two testers", 40)},
      {noteItem(NoteKind::question, "Who pays?", 50), noteItem(NoteKind::question, "who pays", 20)},
      {noteItem(NoteKind::summary, "Budget is 2 lakh", 90), noteItem(NoteKind::summary, "Go", 1),
       noteItem(NoteKind::summary, "Who pays", 70)});
  const auto result = NotesWriter::deduplicated(notes);
  EXPECT_EQ(textsOf(result.actions), std::vector<std::string>{"Hire two testers"});
  EXPECT_EQ(textsOf(result.decisions), std::vector<std::string>{"Go"});
  EXPECT_EQ(textsOf(result.questions), std::vector<std::string>{"who pays"});
  EXPECT_EQ(textsOf(result.summary), std::vector<std::string>{"Budget is 2 lakh"});
}

TEST(NotesDeduplicated, LeavesTheSummaryWhenEveryPointRepeatsAnotherList) {
  // The single point repeats the decision, so removing it would leave no summary at all. In that
  // case the summary is kept whole; in the test before, one point was left and the repeats could
  // go.
  const auto notes = notesWith({noteItem(NoteKind::decision, "Go with B", 5)}, {}, {},
                               {noteItem(NoteKind::summary, "go with B", 1)});
  EXPECT_EQ(NotesWriter::deduplicated(notes).summary, notes.summary);
}

}  // namespace
}  // namespace nelva
