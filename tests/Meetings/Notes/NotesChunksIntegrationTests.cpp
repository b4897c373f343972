// Chunk notes and section notes through the notes model and a loopback language-model server:
// the exact requests, when no request is made, and what the replies become.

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
using testing::spokenLine;

using testing::NotesWriterServer;
using testing::promptFixture;

// Oldest first, with the number in both text and time, so the expected tail is easy to read off:
// the last four of six are notes 3 to 6.
std::vector<NoteItem> earlierNotes(int count) {
  std::vector<NoteItem> notes;
  for (int i = 1; i <= count; ++i)
    notes.push_back(noteItem(NoteKind::summary, "note " + std::to_string(i), i));
  return notes;
}

// The 16 is the length of "about 30 seconds" and must change together with that phrase. A fixture
// without the phrase makes replace throw.
std::string systemWithSpan(const std::string& span) {
  std::string system = promptFixture("chunk-system-short.txt");
  system.replace(system.find("about 30 seconds"), 16, span);
  return system;
}

using NotesChunkRequests = NotesWriterServer;

TEST_F(NotesChunkRequests, ShortChunkSendsDomainFourEarlierNotesAndTheTranscript) {
  writer.domain = "I am a sales lead at a Dhaka garment exporter.";
  // The dictated line at 750 must not show up in the request, so the expected transcript goes
  // straight from 12:22 (742 s) to 12:36 (756 s).
  const std::vector<TranscriptLine> lines{
      spokenLine(742, "Speaker 2", "I'll send the quote by Friday"),
      spokenLine(750, "Me", "an email I dictated", /*dictated=*/true),
      spokenLine(756, "Me", "ঠিক আছে, ধন্যবাদ"),
  };
  // The reply must be set before chunkNotes runs, because that call waits for the server and
  // returns the finished notes.
  answer(Json{{"notes",
               {{{"kind", "action"},
                 {"text", "Send the quote"},
                 {"time", "12:22"},
                 {"owner", "Acme"},
                 {"due", "Friday"}}}}});
  const ChunkNotes notes =
      writer.chunkNotes(25, 740, 770, lines, {{"Speaker 2", "Rahim"}}, earlierNotes(6));

  // Blank lines part the blocks, in the order domain, earlier notes, transcript. The name map
  // turns "Speaker 2" into "Rahim", while "Me" has no entry and stays. Of the six earlier notes
  // only the newest four are sent.
  expectRequest(0, promptFixture("chunk-system-short.txt"),
                "I am a sales lead at a Dhaka garment exporter.\n\n"
                "Notes from just before (context only, do not repeat):\n"
                "- note 3\n- note 4\n- note 5\n- note 6\n\n"
                "Transcript:\n"
                "[12:22] Rahim: I'll send the quote by Friday\n"
                "[12:36] Me: ঠিক আছে, ধন্যবাদ",
                promptFixture("chunk-schema.txt"), 550);
  EXPECT_EQ(notes.chunk, 25);
  EXPECT_EQ(notes.start, 740);
  EXPECT_EQ(notes.end, 770);
  EXPECT_GT(notes.ms, 0);
  ASSERT_EQ(notes.items.size(), 1u);
  EXPECT_EQ(notes.items[0].kind, NoteKind::action);
  // 12:22 is 742 s, exactly the start of the first line, so snapping leaves it unchanged.
  EXPECT_EQ(notes.items[0].time, 742);
  // The owner the model gave is not in the line; the speaker takes the task on himself.
  EXPECT_EQ(notes.items[0].owner, "Rahim");
  EXPECT_EQ(notes.items[0].due, "Friday");
}

TEST_F(NotesChunkRequests, WindowSizesTheSpanTheContextAndTheBudget) {
  struct Case {
    double start;
    double end;
    std::string span;
    int budget;
    std::string shown;
  };
  // The window is end minus start: 10 to 25 is 15 s. Up to 60 s the request shows four earlier
  // notes with a budget of 550; the 90 s and 180 s windows show eight with 1650.
  const Case cases[] = {
      {10, 25, "about 30 seconds", 550, "- note 7\n- note 8\n- note 9\n- note 10"},
      {0, 60, "about 30 seconds", 550, "- note 7\n- note 8\n- note 9\n- note 10"},
      {0, 90, "about 2 minutes", 1650,
       "- note 3\n- note 4\n- note 5\n- note 6\n- note 7\n- note 8\n- note 9\n- note 10"},
      {0, 180, "about 3 minutes", 1650,
       "- note 3\n- note 4\n- note 5\n- note 6\n- note 7\n- note 8\n- note 9\n- note 10"},
  };
  // Seven words are enough to get past the word limit, and 12 s lies inside every window of the
  // table.
  const std::vector<TranscriptLine> lines{spokenLine(12, "Me", "we ship the order next week then")};
  // Requests pile up on the one server during the loop, so each pass must check the next index.
  std::size_t index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.span + " " + std::to_string(c.end));
    answer(R"({"notes":[]})");
    const auto notes = writer.chunkNotes(1, c.start, c.end, lines, {}, earlierNotes(10));
    EXPECT_TRUE(notes.items.empty());
    expectRequest(index++, systemWithSpan(c.span),
                  "Notes from just before (context only, do not repeat):\n" + c.shown +
                      "\n\nTranscript:\n[00:12] Me: we ship the order next week then",
                  promptFixture("chunk-schema.txt"), c.budget);
  }
}

TEST_F(NotesChunkRequests, FewSpokenWordsAskNothing) {
  // The words are summed over the lines, 2 + 3, and the extra spaces do not count as words. Five
  // are still too few, while the six words in ModelFailureEndsTheChunkWithItsError do reach the
  // server.
  const std::vector<TranscriptLine> fiveWords{spokenLine(1, "Me", "one two"),
                                              spokenLine(3, "Them", " three  four five ")};
  auto notes = writer.chunkNotes(3, 0, 30, fiveWords, {}, {});
  EXPECT_TRUE(notes.items.empty());
  // A time of 0 marks a chunk for which the model was not asked; the chunk number is filled in all
  // the same.
  EXPECT_EQ(notes.ms, 0);
  EXPECT_EQ(notes.chunk, 3);
  // Many words, all dictated.
  notes = writer.chunkNotes(4, 30, 60, {spokenLine(31, "Me", "a b c d e f g h", true)}, {}, {});
  EXPECT_TRUE(notes.items.empty());
  // Counted after both calls, so neither the short chunk nor the dictated one reached the server.
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(NotesChunkRequests, WithoutAWordLimitAnEmptyChunkIsAsked) {
  // With no minimum, even a chunk without lines goes to the model.
  writer.minWords = 0;
  writer.domain = "";
  answer("not json at all");
  const auto notes = writer.chunkNotes(0, 0, 30, {}, {}, {});
  // An empty domain and no earlier notes leave out their blocks, headings included; only the bare
  // transcript heading remains.
  expectRequest(0, promptFixture("chunk-system-short.txt"), "Transcript:\n",
                promptFixture("chunk-schema.txt"), 550);
  // An unreadable reply is no error: the chunk comes back empty, but with the time the request
  // took.
  EXPECT_TRUE(notes.items.empty());
  EXPECT_GT(notes.ms, 0);
}

TEST_F(NotesChunkRequests, ModelFailureEndsTheChunkWithItsError) {
  server.reply({.status = 404, .body = R"({"error":"model not found"})"});
  try {
    // Six words, so that the chunk passes the word limit and the request is really made.
    writer.chunkNotes(0, 0, 30, {spokenLine(1, "Me", "one two three four five six")}, {}, {});
    FAIL() << "no failure";
  } catch (const NelvaError& error) {
    // The error text is the model name followed by the response body as it came, JSON included.
    EXPECT_EQ(error, NelvaError::modelMissing(R"(ollama gemma4:e2b: {"error":"model not found"})"));
  }
}

using NotesSectionRequests = NotesWriterServer;

TEST_F(NotesSectionRequests, NumbersTheNotesByTimeAndKeepsPicksAndNonPoints) {
  // The notes are out of time order on purpose. Sorted, the one without a time comes first and
  // prints as 00:00, then 610 s (10:10), 625 s (10:25) and 640 s (10:40).
  std::vector<ChunkNotes> chunks{
      {.chunk = 20,
       .start = 600,
       .end = 630,
       .items = {noteItem(NoteKind::summary, "Budget is 2 lakh", 625),
                 noteItem(NoteKind::action, "Send the quote", 610)}},
      {.chunk = 21,
       .start = 630,
       .end = 660,
       .items = {noteItem(NoteKind::summary, "Vendor is late", std::nullopt),
                 noteItem(NoteKind::summary, "Lunch was good", 640)}},
  };
  chunks[0].items[1].owner.emplace("Rahim");
  // The selection is found although prose stands before it. "4" and 4 name the same note, and 9 is
  // past the four notes shown, so positions 3 and 4 are picked.
  answer(R"(Keeping these: {"keep":[3, "4", 4, 9]})");
  const auto section = writer.section(1, chunks);

  expectRequest(0, promptFixture("section-system.txt"),
                "Notes:\n"
                "1. [00:00] (point) Vendor is late\n"
                "2. [10:10] (action) Send the quote | owner: Rahim\n"
                "3. [10:25] (point) Budget is 2 lakh\n"
                "4. [10:40] (point) Lunch was good",
                promptFixture("selection-schema.txt"), 200);
  EXPECT_EQ(section.chunk, 1);
  // The section starts where its first chunk starts and ends where its last chunk ends.
  EXPECT_EQ(section.start, 600);
  EXPECT_EQ(section.end, 660);
  EXPECT_GT(section.ms, 0);
  // Position 1, the point without a time, was not picked and is the only note to go.
  ASSERT_EQ(section.items.size(), 3u);
  EXPECT_EQ(section.items[0], chunks[0].items[1]);  // the action, kept whatever was picked
  EXPECT_EQ(section.items[1], chunks[0].items[0]);
  EXPECT_EQ(section.items[2], chunks[1].items[1]);
}

TEST_F(NotesSectionRequests, ReplyWithoutASelectionKeepsOnlyTheNonPoints) {
  const std::vector<ChunkNotes> chunks{
      {.chunk = 0,
       .start = 0,
       .end = 30,
       .items = {noteItem(NoteKind::summary, "p1", 1), noteItem(NoteKind::question, "Who pays?", 2),
                 noteItem(NoteKind::summary, "p2", 3)}}};
  // A "keep" that is not a list gives no selection. Both points are dropped, and the question
  // stays because it needs no pick.
  answer(R"({"keep":2})");
  const auto section = writer.section(0, chunks);
  ASSERT_EQ(section.items.size(), 1u);
  EXPECT_EQ(section.items[0].text, "Who pays?");
}

TEST_F(NotesSectionRequests, SectionWithoutNotesAsksNothing) {
  // Chunks without items still give the section its start and end, though there is nothing to ask
  // about.
  const auto section = writer.section(2, {ChunkNotes{.chunk = 40, .start = 1200, .end = 1230},
                                          ChunkNotes{.chunk = 41, .start = 1230, .end = 1260}});
  EXPECT_EQ(section.chunk, 2);
  EXPECT_EQ(section.start, 1200);
  EXPECT_EQ(section.end, 1260);
  EXPECT_TRUE(section.items.empty());
  EXPECT_EQ(section.ms, 0);
  // With no chunks there are no times to take, so both ends are 0.
  const auto none = writer.section(3, {});
  EXPECT_EQ(none.start, 0);
  EXPECT_EQ(none.end, 0);
  EXPECT_EQ(server.requestCount(), 0u);
}

}  // namespace
}  // namespace nelva
