// Word fixes: making a fix, whole-word counts and replacements in English and Bangla text, the
// dictionary forms, and counting and applying a fix across a meeting record.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "NelvaCore/Meetings/Notes/WordFix.hpp"
#include "tests/Meetings/Notes/NoteBuilders.hpp"

namespace nelva {
namespace {

using testing::noteItem;
using testing::spokenLine;

WordFix fix(const char* heard, const char* written) {
  auto made = WordFix::make(heard, written);
  if (!made) throw std::logic_error(std::string("no fix for ") + heard);
  return *made;
}

TEST(WordFixMake, TrimsTheFormsAndRefusesEmptyOrEqualOnes) {
  struct Case {
    const char* heard;
    const char* written;
    std::optional<std::pair<std::string, std::string>> made;
  };
  const Case cases[] = {
      {" teh. ", "the", std::pair<std::string, std::string>{"teh", "the"}},
      {"\n«Gulshn»,\t", " Gulshan-এ. ",
       std::pair<std::string, std::string>{"Gulshn", "Gulshan-এ."}},
      {"ai", "AI", std::pair<std::string, std::string>{"ai", "AI"}},
      {"...", "the", std::nullopt},
      {"teh", " \n ", std::nullopt},
      {"abc", "abc", std::nullopt},
      {"abc.", " abc", std::nullopt},  // equal once trimmed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.heard);
    const auto made = WordFix::make(c.heard, c.written);
    ASSERT_EQ(made.has_value(), c.made.has_value());
    if (made) {
      EXPECT_EQ(made->heard(), c.made->first);
      EXPECT_EQ(made->written(), c.made->second);
    }
  }
}

TEST(WordFixCount, MatchesWholeWordsInAnyLetterCase) {
  struct Case {
    const char* heard;
    std::string text;
    std::size_t count;
  };
  const Case cases[] = {
      {"ai", "AI, ai-based; fair", 2},
      {"ai", "ai2 2ai", 0},
      {"ai", "ai\u200D ai\u200C \u200Dai", 0},  // joiners belong to the word
      {"cafe", "cafe\u0301", 0},                // a combining mark follows
      {"c++", "I like c++ and c, C++!", 2},     // signs are matched literally
      {"a.b", "axb a.b", 1},
      {"মিটিং", "মিটিং-এ আজ, মিটিংয়ে আবার মিটিং।", 2},
      {"মিটিং", "মিটিং\u200C এবং \u200Dমিটিং আর মিটিং", 1},         // Bangla joiners too
      {"\u09AF\u09BC\u09BE\u09A8", "\u09DF\u09BE\u09A8 এসেছে", 1},  // canonically equal spellings
      {"ai", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(fix(c.heard, "X").count(c.text), c.count);
  }
}

TEST(WordFixApply, ReplacesEveryMatchWithTheWrittenFormLiterally) {
  EXPECT_EQ(fix("teh", "the").apply("Teh cat, TEH dog, tehran"), "the cat, the dog, tehran");
  EXPECT_EQ(fix("teh", "$1\\0").apply("teh end"), "$1\\0 end");
  EXPECT_EQ(fix("গুলশান", "Gulshan").apply("গুলশানে না, গুলশান-এ"), "গুলশানে না, Gulshan-এ");
  // A text without a match comes back byte for byte, decomposed letters included.
  const std::string decomposed = "\u09AF\u09BC\u09BE\u09A4\u09CD\u09B0\u09BE";
  EXPECT_EQ(fix("teh", "the").apply(decomposed), decomposed);
}

TEST(WordFixDictionaryForms, LeavesASharedBanglaEndingOut) {
  struct Case {
    const char* heard;
    const char* written;
    WordFix::DictionaryForms forms;
  };
  const Case cases[] = {
      {"Gulshn-এর", "Gulshan-এর", {"Gulshan", "Gulshn"}},
      {"a-b-কে", "c-কে", {"c", "a-b"}},
      {"Gulshn-er", "Gulshan-er", {"Gulshan-er", "Gulshn-er"}},
      {"Gulshn-", "Gulshan-", {"Gulshan-", "Gulshn"}},  // the heard hyphen is trimmed
      {"Gulshn-এ", "Gulshan-তে", {"Gulshan-তে", "Gulshn-এ"}},
      {"-এর", "Gulshan-এর", {"Gulshan-এর", "এর"}},
      {"Gulshn", "Gulshan-এর", {"Gulshan-এর", "Gulshn"}},
      {"ab-এর", "Ab-এর", {"Ab", "ab"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.heard);
    EXPECT_EQ(fix(c.heard, c.written).dictionaryForms(), c.forms);
  }
}

class WordFixRecord : public ::testing::Test {
 protected:
  MeetingRecord record = [] {
    MeetingRecord r;
    r.title = "Teh weekly sync";
    r.lines = {spokenLine(0, "Me", "teh  budget\nis teh plan"),
               spokenLine(5, "Speaker 2", "no, TEH plan; tehran")};
    r.chunkNotes = {{.chunk = 0, .items = {noteItem(NoteKind::summary, "teh budget", 0)}}};
    r.sectionNotes = std::vector<ChunkNotes>{
        {.chunk = 0, .items = {noteItem(NoteKind::decision, "keep teh plan", 5)}}};
    MeetingNotes notes;
    notes.title = "Teh plan";
    notes.summary = {noteItem(NoteKind::summary, "teh budget", 0)};
    notes.decisions = {noteItem(NoteKind::decision, "teh plan", 5)};
    notes.actions = {noteItem(NoteKind::action, "send teh plan", 5, "teh")};
    notes.questions = {noteItem(NoteKind::question, "why teh?", 5)};
    r.notes = {notes, notes};
    r.userNotes = {{.time = 1, .text = "teh note"}};
    r.speakerNames = {{"Speaker 2", "teh"}};
    return r;
  }();
};

TEST_F(WordFixRecord, CountsTitlesLinesAndNotesButNotUserNotesOrNames) {
  // Title 1, lines 3, chunk notes 1, section notes 1, each of two versions 5.
  EXPECT_EQ(occurrences(record, fix("teh", "the")), 16u);
  EXPECT_EQ(occurrences(record, " \"Teh,\" "), 16u);
  EXPECT_EQ(occurrences(record, " , "), 0u);
  EXPECT_EQ(occurrences(record, "tehran"), 1u);
  record.sectionNotes.reset();
  EXPECT_EQ(occurrences(record, fix("teh", "the")), 15u);
}

TEST_F(WordFixRecord, EverywhereChangesEveryTextItCounts) {
  const auto before = record;
  ASSERT_TRUE(apply(record, fix("teh", "the"), record.lines[1].id, 1, /*everywhere=*/true));
  EXPECT_EQ(occurrences(record, "teh"), 0u);
  EXPECT_EQ(occurrences(record, "the"), 16u);
  EXPECT_EQ(record.title, "the weekly sync");
  EXPECT_EQ(record.lines[0].text, "the  budget\nis the plan");  // spacing kept
  EXPECT_EQ(record.notes[1].title, "the plan");
  EXPECT_EQ(record.notes[1].questions[0].text, "why the?");
  // Only texts: owners, user notes and names stay.
  EXPECT_EQ(record.notes[0].actions[0].owner, "teh");
  EXPECT_EQ(record.userNotes, before.userNotes);
  EXPECT_EQ(record.speakerNames, before.speakerNames);
  EXPECT_EQ(record.lines[0].id, before.lines[0].id);
}

TEST_F(WordFixRecord, EverywhereSucceedsWithoutNotes) {
  record.notes.clear();
  record.chunkNotes.clear();
  record.sectionNotes.reset();
  EXPECT_TRUE(apply(record, fix("teh", "the"), record.lines[0].id, 0, true));
  EXPECT_EQ(record.title, "the weekly sync");
}

TEST_F(WordFixRecord, OneTokenChangesOnlyItsLineAndJoinsItsTokens) {
  const auto before = record;
  // Tokens of line 0: "teh", "budget", "is", "teh", "plan".
  ASSERT_TRUE(apply(record, fix("teh", "the"), record.lines[0].id, 3, /*everywhere=*/false));
  EXPECT_EQ(record.lines[0].text, "teh budget is the plan");
  auto expected = before;
  expected.lines[0].text = record.lines[0].text;
  EXPECT_EQ(record, expected);

  // The id in any letter case names the line.
  std::string lower = record.lines[1].id;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  ASSERT_TRUE(apply(record, fix("teh", "the"), lower, 1, false));
  EXPECT_EQ(record.lines[1].text, "no, the plan; tehran");
}

TEST_F(WordFixRecord, RefusesWithoutTheLineTheTokenOrTheHeardForm) {
  const auto before = record;
  const std::string id = record.lines[0].id;
  struct Case {
    const char* name;
    std::string line;
    std::int64_t token;
  };
  const Case cases[] = {
      {"no such line", "0F8E3C2A-1B4D-4E6F-9A7B-2C5D8E1F3A6B", 0},
      {"not an id", "line 1", 0},
      {"below the first token", id, -1},
      {"past the last token", id, 5},
      {"a token without the heard form", id, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(apply(record, fix("teh", "the"), c.line, c.token, true));
    EXPECT_EQ(record, before);
  }
}

}  // namespace
}  // namespace nelva
