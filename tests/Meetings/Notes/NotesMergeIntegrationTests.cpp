// The final merge through the notes model and a loopback language-model server: the exact
// request, the checks applied to the reply, and the merge that asks nothing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NelvaCore/Foundation/NelvaError.hpp"
#include "NelvaCore/Foundation/UUID.hpp"
#include "tests/Meetings/Notes/NoteBuilders.hpp"
#include "tests/Meetings/Notes/NotesWriterServer.hpp"

namespace nelva {
namespace {

using testing::noteItem;
using testing::textsOf;

using testing::NotesWriterServer;
using testing::promptFixture;

using NotesMergeRequests = NotesWriterServer;

TEST_F(NotesMergeRequests, SendsTheNotesWithContextAndDomainAndChecksTheReply) {
  writer.domain = "I run sales.";
  const std::vector<ChunkNotes> chunks{
      {.chunk = 0,
       .start = 0,
       .end = 30,
       .items = {noteItem(NoteKind::summary, "Budget is 2 lakh taka", 12),
                 noteItem(NoteKind::action, "Call the vendor", 25, "Asha")}},
      {.chunk = 10,
       .start = 300,
       .end = 330,
       .items = {noteItem(NoteKind::summary, "Vendor is late", {})}},
  };
  // Neither of these may appear in the request: the first is marked personal, the second has no
  // text.
  const std::vector<UserNote> userNotes{
      {.time = 20, .text = "my own reminder", .mark = UserNote::Mark::personal},
      {.time = 21, .text = ""},
  };
  // Each list puts one check to work: the second summary point repeats the action, the decision
  // matches no note, and the action names "Me" where the chunk note says Asha. The title has
  // spaces to trim.
  answer(R"({"title":" Vendor call ",
    "summary":[{"text":"Budget is 2 lakh taka","time":"00:12"},{"text":"Call the vendor","time":"00:25"}],
    "decisions":[{"text":"Pay a deposit","time":"03:00"}],
    "action_items":[{"task":"Call the vendor","owner":"Me","due":"","time":"00:25"}],
    "open_questions":[]})");
  const auto notes =
      writer.merge(chunks, userNotes, MeetingTemplate::auto_, NotesLanguage::english, false, false,
                   std::string("Slack: the vendor asked for a deposit"));

  // The context comes first, then the domain, then the notes in time order. "Vendor is late" has
  // no time of its own and prints its chunk's start, 300 s, as 05:00; section requests print such
  // a note as 00:00.
  expectRequest(0, promptFixture("merge-system-auto.txt"),
                "Slack: the vendor asked for a deposit\n\n"
                "I run sales.\n\n"
                "Notes:\n"
                "[00:12] (point) Budget is 2 lakh taka\n"
                "[00:25] (action) Call the vendor | owner: Asha\n"
                "[05:00] (point) Vendor is late",
                promptFixture("merge-schema-2.txt"), 2500);
  EXPECT_EQ(server.requestCount(), 1u);
  EXPECT_EQ(notes.title, "Vendor call");
  EXPECT_EQ(notes.language, NotesLanguage::english);
  EXPECT_EQ(notes.template_, MeetingTemplate::auto_);
  EXPECT_EQ(notes.model, "gemma4:e2b");
  EXPECT_GT(notes.mergeMs, 0);
  // The point that repeats the action goes; the decision nothing backs goes; the action takes
  // the owner of the chunk action it stands on.
  EXPECT_EQ(textsOf(notes.summary), std::vector<std::string>{"Budget is 2 lakh taka"});
  // The context does mention a deposit, but that is not enough to keep the decision.
  EXPECT_TRUE(notes.decisions.empty());
  ASSERT_EQ(notes.actions.size(), 1u);
  EXPECT_EQ(notes.actions[0].text, "Call the vendor");
  EXPECT_EQ(notes.actions[0].owner, "Asha");
  // The empty "due" in the reply reads as no due date.
  EXPECT_EQ(notes.actions[0].due, std::nullopt);
  EXPECT_EQ(notes.actions[0].time, 25);
}

TEST_F(NotesMergeRequests, TemplateAndRecordingKindShapeTheSystemText) {
  // The only input is a typed note, so the merge must go ahead without any chunks. Its 65 s print
  // as 01:05, and its mark follows "(my note)" in the request.
  const std::vector<UserNote> userNotes{
      {.time = 65, .text = "call the vendor", .mark = UserNote::Mark::decision}};
  answer(R"({"title":"none","summary":[],"decisions":[],"action_items":[],"open_questions":[]})");
  // The two true flags together select the system text for a microphone-only, in-person recording.
  const auto notes = writer.merge({}, userNotes, MeetingTemplate::clientCall,
                                  NotesLanguage::english, true, true, std::nullopt);
  std::string schema = promptFixture("merge-schema-2.txt");
  // The 12 is the length of "minItems":2 with its quotes, and only the first match changes. With a
  // single note the schema asks for one entry here, where the three notes of the first merge left
  // it at two.
  schema.replace(schema.find("\"minItems\":2"), 12, "\"minItems\":1");
  expectRequest(0, promptFixture("merge-system-client-call-mic-only-in-person.txt"),
                "Notes:\n[01:05] (my note) (decision) call the vendor", schema, 2500);
  // A title of "none" counts as no title and gives way to the default, the same one a merge
  // without a request uses.
  EXPECT_EQ(notes.title, "Meeting");
  EXPECT_TRUE(notes.isEmpty());
  EXPECT_EQ(notes.template_, MeetingTemplate::clientCall);
}

TEST_F(NotesMergeRequests, TypedDecisionSurvivesTheChecksWithItsOwnTime) {
  // This typed note is the only source, so every item in the reply has to be backed by it. "Pick
  // vendor B" is accepted although its wording differs from "Asha picks vendor B".
  const std::vector<UserNote> userNotes{
      {.time = 65, .text = "Asha picks vendor B", .mark = UserNote::Mark::decision}};
  answer(R"({"title":"Vendors","summary":[{"text":"Vendor B chosen","time":"01:05"}],
    "decisions":[{"text":"Pick vendor B","time":"01:05","owner":"Asha"}],
    "action_items":[{"task":"Tell vendor B","time":"01:06","owner":"Bilal"}],"open_questions":[]})");
  const auto notes = writer.merge({}, userNotes, MeetingTemplate::auto_, NotesLanguage::english,
                                  false, false, std::nullopt);
  ASSERT_EQ(notes.decisions.size(), 1u);
  EXPECT_EQ(notes.decisions[0].time, 65);
  EXPECT_EQ(notes.decisions[0].owner, "Asha");  // the typed note names her
  ASSERT_EQ(notes.actions.size(), 1u);
  // 01:06 is 66 s, one second from the note's 65.
  EXPECT_EQ(notes.actions[0].time, 65);             // 01:06 snapped to the typed note
  EXPECT_EQ(notes.actions[0].owner, std::nullopt);  // it does not name Bilal
  // "Vendor B chosen" stays beside a similar decision and action; it is not taken for a repeat of
  // them.
  EXPECT_EQ(notes.summary.size(), 1u);
}

TEST_F(NotesMergeRequests, NoNotesAndOnlyPrivateTypedNotesAskNothing) {
  const std::vector<UserNote> userNotes{
      {.time = 5, .text = "my diary", .mark = UserNote::Mark::personal}};
  // The chunk has no items and the typed note is personal, so no note is left to send. The context
  // alone does not cause a request.
  const auto notes = writer.merge({ChunkNotes{.chunk = 0, .start = 0, .end = 30}}, userNotes,
                                  MeetingTemplate::standup, NotesLanguage::bangla, false, false,
                                  std::string("context"));
  EXPECT_EQ(server.requestCount(), 0u);
  EXPECT_EQ(notes.title, "Meeting");
  EXPECT_TRUE(notes.isEmpty());
  // Language and template are carried over from the arguments, and the model is named although it
  // was never asked. The merge time of 0 tells that no request was made.
  EXPECT_EQ(notes.language, NotesLanguage::bangla);
  EXPECT_EQ(notes.template_, MeetingTemplate::standup);
  EXPECT_EQ(notes.model, "gemma4:e2b");
  EXPECT_EQ(notes.mergeMs, 0);
}

TEST_F(NotesMergeRequests, ModelFailureEndsTheMergeWithItsError) {
  server.reply({.status = 500, .body = "out of memory"});
  // One typed note without a mark is enough to make the merge call the server; with no notes it
  // would return early and never meet the failure.
  const std::vector<UserNote> userNotes{{.time = 5, .text = "call"}};
  try {
    writer.merge({}, userNotes, MeetingTemplate::auto_, NotesLanguage::english, false, false,
                 std::nullopt);
    FAIL() << "no failure";
  } catch (const NelvaError& error) {
    // A 500 with a plain text body ends in the same kind of error as a 404 with JSON does for a
    // chunk, again with the body unchanged.
    EXPECT_EQ(error, NelvaError::modelMissing("ollama gemma4:e2b: out of memory"));
  }
}

TEST_F(NotesMergeRequests, ReplyCutAtTheBudgetKeepsTheItemsBeforeTheCut) {
  const std::vector<ChunkNotes> chunks{
      {.chunk = 0,
       .start = 0,
       .end = 30,
       .items = {noteItem(NoteKind::summary, "Launch in May", 5)}}};
  // The reply ends inside the second summary text, and the lists for decisions, actions and
  // questions never arrive. The title and the finished first item are still used; the half
  // sentence about hiring is not.
  answer(
      R"({"title":"Launch","summary":[{"text":"Launch in May","time":"00:05"},{"text":"Hiring is sl)");
  const auto notes = writer.merge(chunks, {}, MeetingTemplate::auto_, NotesLanguage::english, false,
                                  false, std::nullopt);
  EXPECT_EQ(notes.title, "Launch");
  EXPECT_EQ(textsOf(notes.summary), std::vector<std::string>{"Launch in May"});
}

}  // namespace
}  // namespace nelva
