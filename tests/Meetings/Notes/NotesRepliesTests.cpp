// The texts every notes prompt shows the model (transcript and note lines) and how every reply is
// read: the JSON object, the repair of a reply cut off at its budget, member values, names,
// snapping times and digit runs.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "NelvaCore/Meetings/Notes/NotesWriter.hpp"
#include "tests/Meetings/Notes/NoteBuilders.hpp"

namespace nelva {
namespace {

using testing::spokenLine;

// Stamps drop the fraction and gain an hour field from 3600 s on: 3725.6 becomes 1:02:05. A time
// before zero is written as 00:00. Lines keep the order they are passed in, so the early one stays
// last, and a label missing from the name map is written as it is.
TEST(NotesTranscriptText, WritesOneStampedLinePerSpokenLineWithSpeakerNames) {
  const std::vector<TranscriptLine> lines{
      spokenLine(5.9, "Me", "hello"),
      spokenLine(42, "Me", "typed into the mail", /*dictated=*/true),
      spokenLine(3725.6, "Speaker 2", "ok"),
      spokenLine(-3, "Them", "early"),
  };
  EXPECT_EQ(NotesWriter::transcriptText(lines, {{"Speaker 2", "Acme Sales"}}),
            "[00:05] Me: hello\n[1:02:05] Acme Sales: ok\n[00:00] Them: early");
}

TEST(NotesTranscriptText, NamesLabelsThatAreSpelledInAnotherCanonicalForm) {
  // "স্পিকার য়" with U+09DF in the line, and with U+09AF U+09BC in the map.
  const std::vector<TranscriptLine> lines{spokenLine(0, "\u09DF", "হ্যাঁ")};
  // The two spellings are canonically equivalent but differ in their bytes, so a plain string
  // lookup would miss the name. Label and map key have to be brought to one form before they are
  // compared.
  EXPECT_EQ(NotesWriter::transcriptText(lines, {{"\u09AF\u09BC", "Rahim"}}), "[00:00] Rahim: হ্যাঁ");
}

TEST(NotesTranscriptText, GivesTheEmptyTextWithoutSpokenLines) {
  EXPECT_EQ(NotesWriter::transcriptText({}, {}), "");
  // Dictated lines are left out of the transcript, so a meeting that holds nothing else gives the
  // same result as one without lines.
  EXPECT_EQ(NotesWriter::transcriptText({spokenLine(1, "Me", "dictated", true)}, {}), "");
}

TEST(NotesNoteLine, WritesTimeKindTextAndTheAssignmentWhenPresent) {
  struct Case {
    NoteItem item;
    std::string expected;
  };
  // A summary item is labelled (point), not by its kind's name. An item without a time is stamped
  // 00:00 here, because a single line knows no chunk whose start it could borrow as the merge
  // input does. Owner and due date are written independently, so the question has a due part
  // without an owner.
  const Case cases[] = {
      {{.kind = NoteKind::action,
        .text = "Send the deck",
        .owner = "Me",
        .due = "Friday",
        .time = 187},
       "[03:07] (action) Send the deck | owner: Me | due: Friday"},
      {{.kind = NoteKind::summary, .text = "Budget is 2 lakh"}, "[00:00] (point) Budget is 2 lakh"},
      {{.kind = NoteKind::decision, .text = "Go", .owner = "", .due = "", .time = 3600},
       "[1:00:00] (decision) Go"},
      {{.kind = NoteKind::question, .text = "Who pays?", .due = "soon", .time = 59.99},
       "[00:59] (question) Who pays? | due: soon"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(NotesWriter::noteLine(c.item), c.expected);
  }
}

TEST(NotesJsonObject, FindsTheObjectOfAReplyOrNone) {
  struct Case {
    const char* name;
    std::string reply;
    std::optional<Json> expected;
  };
  // Valid JSON is not enough: an array or a number on its own gives no result, because callers
  // look up members by name. The search starts at the first opening brace, so a stray closer
  // before it does no harm. A cut reply goes through the same repair as below, which saves the
  // complete first note and drops the one that broke off.
  const Case cases[] = {
      {"plain object", R"({"keep":[1,2]})", Json{{"keep", {1, 2}}}},
      {"sentences around it", "Sure! Here it is:\n{\"keep\": [1, 2]}\nHope that helps.",
       Json{{"keep", {1, 2}}}},
      {"white space around it", " \n\t{\"a\":1}\n\n", Json{{"a", 1}}},
      {"no json", "no json here", std::nullopt},
      {"an array", "[1,2]", std::nullopt},
      {"a number", "42", std::nullopt},
      {"two objects: the first", R"({"keep":[1]} and {"keep":[2]})", Json{{"keep", {1}}}},
      {"cut inside the first string", R"({"not)", std::nullopt},
      {"cut after a complete note",
       R"({"notes":[{"kind":"point","text":"a","time":"00:01"},{"kind":"act)",
       Json{{"notes", Json::array({{{"kind", "point"}, {"text", "a"}, {"time", "00:01"}}})}}},
      {"closer before opener", R"(} then {"a":[1],"b)", Json{{"a", {1}}}},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NotesWriter::jsonObject(c.reply), c.expected);
  }
}

TEST(NotesRepairTruncated, ClosesACutReplyAfterItsLastCompleteValue) {
  struct Case {
    const char* name;
    std::string reply;
    std::optional<std::string> expected;
  };
  // The scan keeps a stack of open brackets, remembers the last closer outside a string, cuts
  // there and closes what is still open. For the cut inside the second note, that closer ends
  // {"t":"a"}; the list and the outer object are open, so "]}" is added. Text before the first
  // brace is dropped. In the mismatched case the two "]" pop the inner object and the list,
  // leaving one "}" to add. The result is therefore text that still has to be parsed.
  const Case cases[] = {
      {"no opening brace", R"("notes": [1, 2])", std::nullopt},
      {"cut before any closer", R"({"notes":[{"text":"a)", std::nullopt},
      {"cut inside the second note", R"(xx {"notes":[{"t":"a"},{"t":"b)",
       R"({"notes":[{"t":"a"}]})"},
      {"complete object, rest ignored", R"({"a":[1]} trailing {"b":2})", R"({"a":[1]})"},
      {"a brace inside a string closes nothing", R"({"t":"}{","l":[1],"x":"})",
       R"({"t":"}{","l":[1]})"},
      {"an escaped quote stays inside the string", R"({"t":"say \"}\"","l":[2],"u)",
       R"({"t":"say \"}\"","l":[2]})"},
      {"an escaped backslash ends before the quote", R"({"t":"a\\","l":[3],"v)",
       R"({"t":"a\\","l":[3]})"},
      {"mismatched closers pop whatever is on top", R"({"a":[{"b":1]],"c)", R"({"a":[{"b":1]]})"},
      {"nested lists", R"({"a":[[1,2],[3)", R"({"a":[[1,2]]})"},
      {"Bangla text before the cut", R"({"l":["আমি যাব"],"m":["কা)", R"({"l":["আমি যাব"]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NotesWriter::repairTruncated(c.reply), c.expected);
  }
}

TEST(NotesClean, KeepsTrimmedStringsThatAreNotPlaceholders) {
  struct Case {
    Json value;
    std::optional<std::string> expected;
  };
  // The value is trimmed first and then compared as a whole, ignoring case, so "  N/A " is a
  // placeholder while "n/a please" and "--" are real text. Values that are not strings give
  // nothing and are not converted, so 42 does not become "42".
  const Case cases[] = {
      {" Me ", "Me"},
      {"  N/A ", std::nullopt},
      {"None", std::nullopt},
      {"unknown", std::nullopt},
      {"NULL", std::nullopt},
      {"-", std::nullopt},
      {"Not specified", std::nullopt},
      {"unspecified", std::nullopt},
      {"", std::nullopt},
      {"\n\t ", std::nullopt},
      {"n/a please", "n/a please"},
      {"--", "--"},
      {42, std::nullopt},
      {Json(), std::nullopt},
      {Json::array({"Me"}), std::nullopt},
      {"শুক্রবার\n", "শুক্রবার"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(NotesWriter::clean(c.value), c.expected);
  }
}

// Translation relies on this rule too: a due text that passes as a name, such as Friday, is not
// sent to the model.
TEST(NotesIsName, TakesOneToFourCapitalisedWordsThatAreNotAGroup) {
  struct Case {
    const char* text;
    bool expected;
  };
  // Group words fail even when capitalised, as in "The Team" and "Team Leads". One word without a
  // capital is enough to fail, which rules out "next Week" and the digit in "Speaker 2". Capitals
  // beyond ASCII count, as "Élodie" shows.
  const Case cases[] = {
      {"Acme Sales", true},
      {"Me", true},
      {"Friday", true},
      {"Rahim Uddin Ahmed Khan", true},
      {"Rahim Uddin Ahmed Khan Jr", false},  // five words
      {"Everyone", false},
      {"QA team", false},
      {"The Team", false},
      {"Team Leads", false},
      {"the client", false},
      {"Speaker 2", false},
      {"tomorrow morning", false},
      {"", false},
      {"Élodie", true},
      {"রহিম", false},  // Bengali letters have no case
      {"next Week", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(NotesWriter::isName(c.text), c.expected);
  }
}

TEST(NotesSnap, TakesTheNearestKnownTimeWithinNinetySeconds) {
  struct Case {
    double time;
    std::vector<double> times;
    double expected;
  };
  // The limit of 90 s is inclusive: 600 moves to 690 but not to 720. With no known time in reach,
  // or none at all, the time comes back unchanged. The list need not be sorted, and its order
  // decides a tie.
  const Case cases[] = {
      {100, {10, 95, 105}, 95},  // equal distance: the first in the list
      {100, {105, 10, 95}, 105}, {500, {10, 95}, 500}, {7, {}, 7}, {600, {720}, 600},  // 120 s away
      {600, {690}, 690},  // exactly 90 s away
      {600, {630, 700}, 630},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.time);
    EXPECT_EQ(NotesWriter::snap(c.time, c.times), c.expected);
  }
}

TEST(NotesDigits, GivesTheRunsOfNumberCharactersWithBengaliDigitsAsASCII) {
  struct Case {
    const char* text;
    std::vector<std::string> expected;
  };
  // Any other character ends a run, so 10:30 and 12.30 each give two numbers. The sign ½ is a
  // number character without being a decimal digit, so it forms a run but is kept as it is.
  const Case cases[] = {
      {"৫ জন, 10:30", {"5", "10", "30"}},
      {"Send 3 slides by 12.30", {"3", "12", "30"}},
      {"২ জন", {"2"}},
      {"no digits here", {}},
      {"৩০০০ taka", {"3000"}},
      {"½ hour", {"½"}},
      {"a1b22", {"1", "22"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(NotesWriter::digits(c.text), c.expected);
  }
}

}  // namespace
}  // namespace nelva
