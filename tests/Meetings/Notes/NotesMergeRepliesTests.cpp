// The final-notes prompt without a model: the notes block, the user text, the schema and how a
// reply becomes final notes.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "NelvaCore/Foundation/UUID.hpp"
#include "NelvaCore/Meetings/Notes/NotesWriter.hpp"
#include "tests/Meetings/Notes/NoteBuilders.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva {
namespace {

using testing::noteItem;

// Both sources end up in one list sorted by seconds, whatever order they arrive in. The decision
// has no time of its own, so it takes its chunk's start, 300 s, written as [05:00]. At 65 s a
// chunk note and a typed note tie, and the chunk note goes first.
TEST(NotesMergeInput, InterleavesNotesAndTypedNotesByTime) {
  const std::vector<ChunkNotes> chunks{
      {.chunk = 0,
       .start = 0,
       .end = 30,
       .items = {noteItem(NoteKind::summary, "Budget is 2 lakh taka", 42),
                 noteItem(NoteKind::action, "Call the bank", 65, "Asha", "Monday")}},
      {.chunk = 10, .start = 300, .end = 330, .items = {noteItem(NoteKind::decision, "Hire", {})}},
  };
  // Personal notes must not reach the model, so the diary line at 10 s is absent from the result.
  // The text of three spaces is not trimmed and keeps its line at 30 s. The action and important
  // marks become a second label after (my note).
  const std::vector<UserNote> typed{
      {.time = 65, .text = "call the vendor", .mark = UserNote::Mark::action},
      {.time = 10, .text = "my diary", .mark = UserNote::Mark::personal},
      {.time = 20, .text = ""},
      {.time = 30, .text = "   "},
      {.time = 301, .text = "important bit", .mark = UserNote::Mark::important},
      {.time = 12, .text = "plain"},
  };
  EXPECT_EQ(NotesWriter::mergeInput(chunks, typed),
            "[00:12] (my note) plain\n"
            "[00:30] (my note)    \n"
            "[00:42] (point) Budget is 2 lakh taka\n"
            "[01:05] (action) Call the bank | owner: Asha | due: Monday\n"
            "[01:05] (my note) (action) call the vendor\n"
            "[05:00] (decision) Hire\n"
            "[05:01] (my note) (important) important bit");
}

TEST(NotesMergeInput, IsEmptyWithoutNotesAndTypedNotes) {
  const std::vector<UserNote> onlyPrivate{
      {.time = 3, .text = "secret", .mark = UserNote::Mark::personal}};
  // A chunk without items adds no line and the one typed note is personal, so nothing is left to
  // merge.
  EXPECT_EQ(NotesWriter::mergeInput({ChunkNotes{.chunk = 1}}, onlyPrivate), "");
}

TEST(NotesMergeUser, PutsContextAndDomainBeforeTheNotes) {
  struct Case {
    std::optional<std::string> context;
    std::optional<std::string> domain;
    std::string expected;
  };
  // A part that is present is followed by a blank line, context ahead of domain. An absent part
  // leaves no blank line behind.
  const Case cases[] = {
      {std::nullopt, std::nullopt, "Notes:\n[00:01] (point) a"},
      {"Slack: launch moved", std::nullopt, "Slack: launch moved\n\nNotes:\n[00:01] (point) a"},
      {std::nullopt, "I run a bakery.", "I run a bakery.\n\nNotes:\n[00:01] (point) a"},
      {"ctx", "dom", "ctx\n\ndom\n\nNotes:\n[00:01] (point) a"},
      {"", "", "Notes:\n[00:01] (point) a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(NotesWriter::mergeUser("[00:01] (point) a", c.context, c.domain), c.expected);
  }
}

TEST(NotesMergeSchema, AsksForOneToThreeSummaryItemsByTheNumberOfTimedNotes) {
  const std::string two =
      testing::readFile(testing::fixturePath("NotesPrompts/merge-schema-2.txt"));
  EXPECT_EQ(NotesWriter::mergeSchema(2), two);
  // The minimum follows the number of timed notes but is held between 1 and 3, so 5 notes still
  // ask for 3 items.
  const auto minItems = [](std::size_t notes) {
    return Json::parse(NotesWriter::mergeSchema(notes))["properties"]["summary"]["minItems"];
  };
  EXPECT_EQ(minItems(0), Json(1));
  EXPECT_EQ(minItems(1), Json(1));
  EXPECT_EQ(minItems(2), Json(2));
  EXPECT_EQ(minItems(5), Json(3));
}

TEST(NotesParseMerge, ReadsTitleAndTheFourListsWithSnappedTimes) {
  // Bad entries are dropped one by one: the decision that is just a placeholder, and the action
  // whose text is the number 7 although its task is a string. An unreadable time such as "bad"
  // costs the decision its time, not its place.
  const std::string reply = R"(Here are the notes:
{"title":" Pricing call ","summary":[{"text":"Budget is 2 lakh","time":"10:00"},{"text":"Vendor is late","time":"00:42"}],
"decisions":[{"text":"n/a","time":"01:00"},{"text":"Go with plan B","time":"bad"}],
"action_items":[{"task":"Send the quote","owner":"Rahim","due":"Friday","time":"01:05"},
                {"text":7,"task":"ignored"},{"task":"Call","owner":"none","due":" ","time":"02:00"}],
"open_questions":[{"text":"Who pays?"}]})";
  // The list holds the known times that reply times snap to. 00:42 is 2 s from 40 and 23 s from
  // 65, so it becomes 40.
  const auto notes = NotesWriter::parseMerge(reply, {40, 65, 720}, MeetingTemplate::clientCall,
                                             NotesLanguage::english);
  EXPECT_EQ(notes.title, "Pricing call");
  EXPECT_EQ(notes.template_, MeetingTemplate::clientCall);
  EXPECT_EQ(notes.language, NotesLanguage::english);
  EXPECT_EQ(notes.model, "");
  EXPECT_EQ(notes.mergeMs, 0);
  ASSERT_EQ(notes.summary.size(), 2u);
  EXPECT_EQ(notes.summary[0].time, 600);  // 120 s from 720: not snapped
  EXPECT_EQ(notes.summary[1].time, 40);
  EXPECT_EQ(notes.summary[0].kind, NoteKind::summary);
  ASSERT_EQ(notes.decisions.size(), 1u);
  EXPECT_EQ(notes.decisions[0].text, "Go with plan B");
  EXPECT_EQ(notes.decisions[0].time, std::nullopt);
  EXPECT_EQ(notes.decisions[0].kind, NoteKind::decision);
  ASSERT_EQ(notes.actions.size(), 2u);
  EXPECT_EQ(notes.actions[0].text, "Send the quote");
  EXPECT_EQ(notes.actions[0].owner, "Rahim");
  EXPECT_EQ(notes.actions[0].due, "Friday");
  EXPECT_EQ(notes.actions[0].time, 65);
  EXPECT_EQ(notes.actions[0].kind, NoteKind::action);
  // A placeholder owner and a blank due text count as absent, while the action itself stays.
  EXPECT_EQ(notes.actions[1].owner, std::nullopt);
  EXPECT_EQ(notes.actions[1].due, std::nullopt);
  EXPECT_EQ(notes.actions[1].time, 65);  // 120 s is 55 s from 65: snapped
  EXPECT_FALSE(notes.actions[1].done);
  ASSERT_EQ(notes.questions.size(), 1u);
  EXPECT_EQ(notes.questions[0].time, std::nullopt);
  EXPECT_NE(notes.summary[0].id, notes.summary[1].id);
}

TEST(NotesParseMerge, FallsBackToTheDefaultTitleAndEmptyLists) {
  // The last reply loses its whole summary: the bare string "b" makes the list unusable and takes
  // the valid entry "a" with it. A title that is a placeholder or not a string is treated as
  // missing.
  for (const char* reply : {"no object", R"({"title":"none"})", R"({"title":42,"summary":"x"})",
                            R"({"summary":[{"text":"a"},"b"]})"}) {
    SCOPED_TRACE(reply);
    const auto notes =
        NotesWriter::parseMerge(reply, {}, MeetingTemplate::auto_, NotesLanguage::english);
    EXPECT_EQ(notes.title, "Meeting");
    EXPECT_TRUE(notes.isEmpty());
  }
}

}  // namespace
}  // namespace nelva
