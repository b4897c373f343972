// New notes for a stored meeting through a loopback language-model server that answers each
// kind of prompt (chunk, section, merge, translation) by the schema it carries: which stored
// notes are reused, how a transcript is re-taken in windows, and what the record looks like
// afterwards.

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "NelvaCore/Foundation/Diagnostics.hpp"
#include "NelvaCore/Foundation/NelvaError.hpp"
#include "NelvaCore/Foundation/UUID.hpp"
#include "tests/Meetings/Notes/NoteBuilders.hpp"
#include "tests/Meetings/Notes/NotesWriterServer.hpp"

namespace nelva {
namespace {

using testing::LoopbackHttpServer;
using testing::noteItem;
using testing::spokenLine;

// The kinds of request a rewrite can send. They serve as keys for the recorded user texts, so a
// test can count one kind without regard to the others.
enum class Prompt { chunk, section, merge, translation };

// Tells the prompts apart by a property that is found in just one of the schemas, with merge as
// what remains. The body must carry a format with properties, since both are read without a check.
Prompt kindOf(const Json& body) {
  const Json& properties = body["format"]["properties"];
  if (properties.contains("notes")) return Prompt::chunk;
  if (properties.contains("keep")) return Prompt::section;
  if (properties.contains("lines")) return Prompt::translation;
  return Prompt::merge;
}

// The server's side: a chunk reply with `perChunk` summary notes at the window's first line, a
// section reply keeping everything, a merge reply with `mergeTitle` and one summary per note of
// its input, a translation that prefixes every line (or fails with status 500).
class RewriteServer : public testing::NotesWriterServer {
 protected:
  // These three shape the replies. The handler reads them when a request arrives, so a test can
  // change them at any point before the rewrite it wants to affect.
  std::size_t perChunk = 1;
  std::string mergeTitle = "Budget review";
  bool mergeEmpty = false;

  void SetUp() override {
    // The fallback answers once no scripted reply is waiting. A test that queues replies of its
    // own is therefore served those first, and one that sets another fallback replaces this
    // handler and its recording.
    server.setFallback({.bodyFor = [this](const LoopbackHttpServer::Received& received) {
      const Json body = Json::parse(received.body);
      // The second message is the user text; the first holds the system text.
      const std::string user = body["messages"][1]["content"].get<std::string>();
      std::lock_guard lock(mutex_);
      const Prompt kind = kindOf(body);
      asked_[kind].push_back(user);
      switch (kind) {
        // The marker "Transcript:\n[" is 13 characters long, so the stamp starts right behind its
        // bracket. Five characters fit mm:ss, which holds for windows that start within the first
        // hour.
        case Prompt::chunk: {
          // The first transcript line's time stamp, "[mm:ss]".
          const std::string stamp = user.substr(user.find("Transcript:\n[") + 13, 5);
          Json notes = Json::array();
          for (std::size_t i = 0; i < perChunk; ++i) {
            // Index and stamp together make each text unique, so a test can tell which window and
            // which note reached a later prompt.
            notes.push_back({{"kind", "summary"},
                             {"text", "Point " + std::to_string(i) + " at " + stamp},
                             {"time", stamp}});
          }
          return LoopbackHttpServer::chatAnswer(Json{{"notes", notes}}.dump());
        }
        // An empty list picks no note, so a section made of plain summaries ends up without items.
        case Prompt::section: return LoopbackHttpServer::chatAnswer(R"({"keep":[]})");
        case Prompt::merge: {
          // Starting from an explicit array keeps the member a list even when nothing is added; a
          // default value would be written as null.
          Json summary = Json::array();
          if (!mergeEmpty) summary.push_back({{"text", "Budget agreed"}, {"time", "00:10"}});
          return LoopbackHttpServer::chatAnswer(Json{
              {"title", mergeTitle},
              {"summary", summary},
              {"decisions", Json::array()},
              {"action_items", Json::array()},
              {"open_questions", Json::array()}}.dump());
        }
        case Prompt::translation: {
          Json lines = Json::array();
          std::size_t from = 0;
          // The bound includes the size so that the last line, which has no newline, is still
          // read. Its end is the text's size, the next start lies one past it and the loop stops.
          // Cutting behind the first ". " removes the line number.
          while (from <= user.size()) {
            const std::size_t end = std::min(user.find('\n', from), user.size());
            const std::string line = user.substr(from, end - from);
            lines.push_back("অনুবাদ " + line.substr(line.find(". ") + 2));
            from = end + 1;
          }
          return LoopbackHttpServer::chatAnswer(Json{{"lines", lines}}.dump());
        }
      }
      return std::string();
    }});
  }

  // Returns a copy made under the lock, so the caller can inspect it while the server goes on
  // recording. A kind that was never asked gives an empty list.
  std::vector<std::string> asked(Prompt kind) const {
    std::lock_guard lock(mutex_);
    auto found = asked_.find(kind);
    return found == asked_.end() ? std::vector<std::string>{} : found->second;
  }

  // The language is left at its default, which the tests count on being English. The mergeMs of 40
  // differs from the 7 in record(), so the two cannot be mistaken for each other.
  static MeetingNotes englishNotes(std::string title, MeetingTemplate meetingTemplate,
                                   std::vector<NoteItem> summary) {
    MeetingNotes notes;
    notes.title = std::move(title);
    notes.template_ = meetingTemplate;
    notes.summary = std::move(summary);
    notes.model = "gemma4:e2b";
    notes.mergeMs = 40;
    return notes;
  }

  // "Meeting" is the default title, which a rewrite may replace with the new notes' title. A test
  // that needs a title to survive sets another one.
  static MeetingRecord record() {
    MeetingRecord r;
    r.id = makeUUID();
    r.title = "Meeting";
    r.tracks = {MeetingTrack::me, MeetingTrack::them};
    r.stats.mergeMs = 7;
    return r;
  }

  // Mutable so that the const asked() can take the lock.
  mutable std::mutex mutex_;
  std::map<Prompt, std::vector<std::string>> asked_;
};

using NotesRewrite = RewriteServer;

TEST_F(NotesRewrite, AStoredEnglishVersionIsOnlyTranslated) {
  auto r = record();
  r.title = "Typed title";
  r.chunkNotes = {ChunkNotes{.chunk = 0, .items = {noteItem(NoteKind::summary, "chunk", 5)}}};
  // Just the first version can be translated: the second has another template and the third,
  // though newer, has no items. The search has to look past the empty one instead of stopping at
  // the newest match.
  r.notes = {englishNotes("Stand-up", MeetingTemplate::standup,
                          {noteItem(NoteKind::summary, "Budget is fixed", 10)}),
             englishNotes("Other", MeetingTemplate::auto_,
                          {noteItem(NoteKind::summary, "Other template", 10)}),
             englishNotes("Newer but empty", MeetingTemplate::standup, {})};
  const auto rewritten =
      writer.rewrite(r, NotesLanguage::bangla, MeetingTemplate::standup, false, std::nullopt);

  EXPECT_TRUE(asked(Prompt::merge).empty());
  EXPECT_TRUE(asked(Prompt::chunk).empty());
  ASSERT_EQ(asked(Prompt::translation).size(), 1u);
  EXPECT_NE(asked(Prompt::translation)[0].find("Budget is fixed"), std::string::npos);
  const auto bangla = rewritten.currentNotes();
  ASSERT_TRUE(bangla);
  EXPECT_EQ(bangla->language, NotesLanguage::bangla);
  EXPECT_EQ(bangla->template_, MeetingTemplate::standup);
  EXPECT_EQ(bangla->summary.at(0).text, "অনুবাদ Budget is fixed");
  // The translation is added to the three stored versions and replaces none of them. No merge ran,
  // so the merge time in the stats stays at 7.
  EXPECT_EQ(rewritten.notes.size(), 4u);
  EXPECT_EQ(rewritten.title, "Typed title");
  EXPECT_EQ(rewritten.stats.mergeMs, 7);
  EXPECT_EQ(rewritten.chunkNotes, r.chunkNotes);
}

// An empty version is no basis for a translation, so the stored chunk notes are merged into a new
// English version first and that one is translated. The transcript is not needed for this.
TEST_F(NotesRewrite, AnEmptyEnglishVersionIsMergedAgainNotTranslated) {
  auto r = record();
  r.chunkNotes = {ChunkNotes{.chunk = 0, .items = {noteItem(NoteKind::summary, "a point", 5)}}};
  r.notes = {englishNotes("Empty", MeetingTemplate::auto_, {})};
  const auto rewritten =
      writer.rewrite(r, NotesLanguage::bangla, MeetingTemplate::auto_, false, std::nullopt);
  ASSERT_EQ(asked(Prompt::merge).size(), 1u);
  EXPECT_NE(asked(Prompt::merge)[0].find("a point"), std::string::npos);
  EXPECT_NE(asked(Prompt::translation).at(0).find("Budget agreed"), std::string::npos);
  EXPECT_EQ(rewritten.currentNotes()->summary.at(0).text, "অনুবাদ Budget agreed");
  EXPECT_EQ(rewritten.title, "অনুবাদ Budget review");  // "Meeting" takes the new title
}

TEST_F(NotesRewrite, StoredSectionsWinOverChunkNotesAndEmptyOnesAreIgnored) {
  const ChunkNotes chunk{.chunk = 0, .items = {noteItem(NoteKind::summary, "from a chunk", 5)}};
  const ChunkNotes section{.chunk = 0, .items = {noteItem(NoteKind::summary, "from a section", 8)}};
  const ChunkNotes emptySection{.chunk = 1};
  struct Case {
    const char* name;
    std::optional<std::vector<ChunkNotes>> sections;
    std::string merged;
    std::string notMerged;
  };
  // Sections count only if at least one has items. In the second case the list exists but is empty
  // of notes, and the merge goes back to the chunk notes.
  const Case cases[] = {
      {"sections with items", std::vector{emptySection, section}, "from a section", "from a chunk"},
      {"sections without items", std::vector{emptySection}, "from a chunk", "from a section"},
      {"no sections", std::nullopt, "from a chunk", "from a section"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = record();
    r.chunkNotes = {chunk};
    r.sectionNotes = c.sections;
    // The server records across all cases, so the count before the call shows that this case added
    // exactly one merge, and back() is that merge.
    const std::size_t before = asked(Prompt::merge).size();
    const auto rewritten =
        writer.rewrite(r, NotesLanguage::english, MeetingTemplate::auto_, false, "Background");
    const auto merges = asked(Prompt::merge);
    ASSERT_EQ(merges.size(), before + 1);
    EXPECT_NE(merges.back().find(c.merged), std::string::npos);
    EXPECT_EQ(merges.back().find(c.notMerged), std::string::npos);
    EXPECT_NE(merges.back().find("Background"), std::string::npos);
    EXPECT_TRUE(asked(Prompt::chunk).empty());
    EXPECT_EQ(rewritten.title, "Budget review");
    EXPECT_EQ(rewritten.chunkNotes, r.chunkNotes);
    EXPECT_EQ(rewritten.sectionNotes, r.sectionNotes);
  }
}

// Windows lie on a grid of 180 s, and windows without spoken lines are skipped. The lines at 10
// and 170 s fall into the first; the one at 300 s is dictated and leaves its window empty; 545 and
// 700 s fall into the window from 540 to 720. Two requests remain.
TEST_F(NotesRewrite, AForcedRetakeReadsWindowsWithoutGapsAndLeavesTwoVersions) {
  auto r = record();
  r.lines = {spokenLine(10, "Me", "we fix the budget today"),
             spokenLine(170, "Speaker 2", "and hire two people", false),
             spokenLine(300, "Me", "dictated words", true),
             spokenLine(545, "Speaker 2", "the plan is ready"), spokenLine(700, "Me", "good then")};
  // A line belongs to the window it starts in. This one runs to 190 s, so the first window's end
  // moves from 180 to 190.
  r.lines[1].end = 190;  // the first window ends with its last line
  r.chunkNotes = {ChunkNotes{.chunk = 0, .items = {noteItem(NoteKind::summary, "old", 5)}}};
  // Present but empty, so the later check can tell that the re-take resets the member and does not
  // just leave it alone.
  r.sectionNotes = std::vector<ChunkNotes>{};
  r.apply(englishNotes("Budget", MeetingTemplate::auto_, {noteItem(NoteKind::summary, "x", 5)}));
  r.apply(englishNotes("Budget", MeetingTemplate::standup, {noteItem(NoteKind::summary, "y", 5)}));
  // Set after both apply calls, so the record's title is certain to equal the stored notes' title
  // when the rewrite compares them.
  r.title = "Budget";
  mergeTitle = "Budget and hiring";

  const auto rewritten =
      writer.rewrite(r, NotesLanguage::bangla, MeetingTemplate::auto_, true, std::nullopt);

  const auto chunks = asked(Prompt::chunk);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_NE(chunks[0].find("we fix the budget today"), std::string::npos);
  EXPECT_EQ(chunks[0].find("dictated words"), std::string::npos);
  // The second window is told the first one's notes.
  EXPECT_NE(chunks[1].find("- Point 0 at 00:10"), std::string::npos);
  ASSERT_EQ(rewritten.chunkNotes.size(), 2u);
  EXPECT_EQ(rewritten.chunkNotes[0].chunk, 0);
  EXPECT_EQ(rewritten.chunkNotes[0].start, 0);
  EXPECT_EQ(rewritten.chunkNotes[0].end, 190);
  // Chunks are numbered by what was read, not by grid position: the second one has number 1
  // although it starts at 3 * 180 s.
  EXPECT_EQ(rewritten.chunkNotes[1].chunk, 1);
  EXPECT_EQ(rewritten.chunkNotes[1].start, 540);
  EXPECT_EQ(rewritten.chunkNotes[1].end, 720);
  EXPECT_FALSE(rewritten.sectionNotes);
  EXPECT_TRUE(asked(Prompt::section).empty());

  // Both earlier versions are gone, including the one for the other template, because they rest on
  // notes that the re-take replaced. What remains is the new English version and its translation,
  // which comes last and is the current one.
  ASSERT_EQ(rewritten.notes.size(), 2u);
  EXPECT_EQ(rewritten.notes[0].language, NotesLanguage::english);
  EXPECT_EQ(rewritten.notes[0].template_, MeetingTemplate::auto_);
  EXPECT_EQ(rewritten.notes[0].title, "Budget and hiring");
  EXPECT_EQ(rewritten.notes[1].language, NotesLanguage::bangla);
  EXPECT_EQ(rewritten.notesLanguage, NotesLanguage::bangla);
  // The title was the old notes' title, so it follows the new notes (translated).
  EXPECT_EQ(rewritten.title, "অনুবাদ Budget and hiring");
  EXPECT_EQ(rewritten.stats.mergeMs, rewritten.notes[1].mergeMs);
}

TEST_F(NotesRewrite, ManyRetakenNotesAreReadInSectionsOfThreeWindows) {
  // Two items in the test above led to no sections, while 63 do.
  perChunk = 9;  // seven windows of nine notes: 63 items
  auto r = record();
  for (int window = 0; window < 7; ++window) {
    r.lines.push_back(
        spokenLine(window * 180 + 20, "Me", "words of window " + std::to_string(window)));
  }
  // Not forced, yet the transcript is read, because the record has no stored notes to reuse.
  const auto rewritten =
      writer.rewrite(r, NotesLanguage::english, MeetingTemplate::auto_, false, std::nullopt);
  EXPECT_EQ(asked(Prompt::chunk).size(), 7u);
  const auto sections = asked(Prompt::section);
  ASSERT_EQ(sections.size(), 3u);
  ASSERT_TRUE(rewritten.sectionNotes);
  ASSERT_EQ(rewritten.sectionNotes->size(), 3u);
  // Three windows of 180 s make 540 s, so the sections start at 0, 540 and 1080. The seventh
  // window is alone in the last one, which ends at 7 * 180 = 1260.
  EXPECT_EQ((*rewritten.sectionNotes)[0].start, 0);
  EXPECT_EQ((*rewritten.sectionNotes)[1].start, 540);
  EXPECT_EQ((*rewritten.sectionNotes)[2].start, 1080);
  EXPECT_EQ((*rewritten.sectionNotes)[2].end, 1260);
  // Sections keep no summary the model did not pick, so the merge gets the windows instead.
  EXPECT_NE(asked(Prompt::merge).at(0).find("Point 8 at 18:20"), std::string::npos);
  EXPECT_EQ(rewritten.title, "Budget review");
}

TEST_F(NotesRewrite, NothingToSayLeavesTheRecordAsItWas) {
  // A forced re-take of dictated lines only, on a record with notes and no typed notes.
  auto dictatedOnly = record();
  dictatedOnly.lines = {spokenLine(10, "Me", "typed into mail", true)};
  dictatedOnly.apply(
      englishNotes("Kept", MeetingTemplate::auto_, {noteItem(NoteKind::summary, "kept", 5)}));
  EXPECT_EQ(writer.rewrite(dictatedOnly, NotesLanguage::english, MeetingTemplate::auto_, true,
                           std::nullopt),
            dictatedOnly);
  // With no spoken line there is no window to ask about, so the rewrite ends before the first
  // request.
  EXPECT_EQ(server.requestCount(), 0u);

  // A merge without items while the current notes have some.
  mergeEmpty = true;
  auto withChunks = dictatedOnly;
  withChunks.chunkNotes = {ChunkNotes{.items = {noteItem(NoteKind::summary, "a point", 5)}}};
  EXPECT_EQ(writer.rewrite(withChunks, NotesLanguage::english, MeetingTemplate::auto_, false,
                           std::nullopt),
            withChunks);
  // The merge did run; it is its empty result that must not replace notes that have items.
  EXPECT_EQ(asked(Prompt::merge).size(), 1u);
}

TEST_F(NotesRewrite, AFailedTranslationAfterARetakeOfANewMeetingKeepsEnglishAndReportsIt) {
  // Each rewrite below asks for one window's notes and the merge, then a translation that the
  // server refuses.
  auto script = [this] {
    answer(R"({"notes":[{"kind":"summary","text":"Budget fixed","time":"00:10"}]})");
    answer(R"({"title":"Budget review","summary":[{"text":"Budget agreed","time":"00:10"}]})");
  };
  server.setFallback({.status = 500, .body = "out of memory"});
  // The counts outlive a single test, so they are cleared before an exact number is expected.
  Diagnostics::resetCounts();
  auto fresh = record();
  fresh.lines = {spokenLine(10, "Me", "we fix the budget today")};
  script();
  const auto rewritten =
      writer.rewrite(fresh, NotesLanguage::bangla, MeetingTemplate::auto_, true, std::nullopt);
  // A new meeting would otherwise end up with no notes at all, so the English version is kept, the
  // record's language follows it and the failure is only counted.
  ASSERT_EQ(rewritten.notes.size(), 1u);
  EXPECT_EQ(rewritten.notes[0].language, NotesLanguage::english);
  EXPECT_EQ(rewritten.notes[0].summary.at(0).text, "Budget agreed");
  EXPECT_EQ(rewritten.notesLanguage, NotesLanguage::english);
  EXPECT_EQ(rewritten.title, "Budget review");
  EXPECT_EQ(Diagnostics::count("NotesWriter", "notes translation failed after a re-take"), 1u);

  // With notes already there, or without a re-take, the failure reaches the caller.
  auto withNotes = fresh;
  withNotes.apply(
      englishNotes("Kept", MeetingTemplate::standup, {noteItem(NoteKind::summary, "kept", 5)}));
  script();
  EXPECT_THROW(
      writer.rewrite(withNotes, NotesLanguage::bangla, MeetingTemplate::auto_, true, std::nullopt),
      NelvaError);
  script();
  EXPECT_THROW(
      writer.rewrite(fresh, NotesLanguage::bangla, MeetingTemplate::auto_, false, std::nullopt),
      NelvaError);
  // Still 1: an error that is thrown to the caller is not counted as well.
  EXPECT_EQ(Diagnostics::count("NotesWriter", "notes translation failed after a re-take"), 1u);
}

TEST_F(NotesRewrite, ARetakeErrorEndsTheRewrite) {
  // Even the first window's request fails here, so there are no English notes to fall back to and
  // the error is passed on.
  server.setFallback({.status = 404, .body = "no model"});
  auto r = record();
  r.lines = {spokenLine(10, "Me", "we fix the budget today")};
  EXPECT_THROW(
      writer.rewrite(r, NotesLanguage::english, MeetingTemplate::auto_, true, std::nullopt),
      NelvaError);
}

}  // namespace
}  // namespace nelva
