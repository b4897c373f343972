#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "NelvaCore/Meetings/Records/MeetingRecord.hpp"

namespace nelva {
namespace {

const std::string itemID = "6A1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D";

NoteItem item(const std::string& text, std::optional<std::string> owner = std::nullopt) {
  return NoteItem{.id = itemID,
                  .kind = NoteKind::action,
                  .text = text,
                  .owner = std::move(owner),
                  .due = "Friday",
                  .time = 42,
                  .done = true};
}

MeetingRecord recordWithText(const std::string& text) {
  MeetingRecord record{.id = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F", .title = "Weekly sync"};
  record.chunkNotes = {{.chunk = 0, .items = {item(text)}}};
  return record;
}

std::string renamed(const std::map<std::string, std::string>& names, const std::string& text) {
  MeetingRecord record = recordWithText(text);
  record.renameSpeakersInNotes(names);
  return record.chunkNotes[0].items[0].text;
}

struct RenameCase {
  const char* name;
  std::map<std::string, std::string> names;
  std::string text;
  std::string expected;
};

TEST(RenameSpeakersInNotes, ReplacesWholeWordsLongestLabelFirst) {
  const RenameCase cases[] = {
      {"a longer label containing a shorter one",
       {{"Guest", "Ana"}, {"Guest 2", "Bo"}},
       "Guest 2 agreed with Guest",
       "Bo agreed with Ana"},
      {"a label that is a prefix of a number",
       {{"Speaker 1", "Ana"}, {"Speaker 10", "Bo"}},
       "Speaker 10 agreed with Speaker 1",
       "Bo agreed with Ana"},
      {"the shorter label alone leaves the longer one",
       {{"Speaker 1", "Ana"}},
       "Speaker 10 and Speaker 1.",
       "Speaker 10 and Ana."},
      {"every occurrence", {{"Speaker 1", "Ana"}}, "Speaker 1, Speaker 1!", "Ana, Ana!"},
      {"case matters", {{"Speaker 1", "Ana"}}, "speaker 1 said", "speaker 1 said"},
      {"not inside a longer word",
       {{"Guest", "Ana"}},
       "Guesthouse, MyGuest, Guest_2, Guest2",
       "Guesthouse, MyGuest, Guest_2, Guest2"},
      {"at both ends of the text", {{"Guest", "Ana"}}, "Guest met Guest", "Ana met Ana"},
      {"a label with a dot matches only literally",
       {{"S.1", "Ana"}},
       "S.1 and SX1 and S.1",
       "Ana and SX1 and Ana"},
      {"a label in brackets, where it stands apart",
       {{"(Guest)", "Ana"}},
       "Ask (Guest) now, x(Guest)y",
       "Ask Ana now, x(Guest)y"},
      {"a label ending in a bracket at the end of the text",
       {{"Guest (2)", "Bo"}},
       "Owner: Guest (2)",
       "Owner: Bo"},
      {"regex signs in a label", {{"a+b*[c]", "Ana"}}, "aab [c] a+b*[c]", "aab [c] Ana"},
      {"a label holding \\E", {{"x\\Ey", "Ana"}}, "x\\Ey said; xy said", "Ana said; xy said"},
      {"a label holding \\Q and a backslash",
       {{"\\Q(", "Ana"}},
       "see \\Q( and Q(",
       "see Ana and Q("},
      {"a name with replacement signs is inserted as written",
       {{"Speaker 1", "$1 \\0 $0 \\E \\ ("}},
       "Speaker 1 paid",
       "$1 \\0 $0 \\E \\ ( paid"},
      {"a new text that is a later rule's old text is renamed again",
       {{"Guest 2", "Host"}, {"Host", "Ana"}},
       "Guest 2 spoke",
       "Ana spoke"},
      {"Bangla label and digits",
       {{"বক্তা ১", "আনা"}},
       "বক্তা ১ বলেছেন, বক্তা ১০ শুনেছেন",
       "আনা বলেছেন, বক্তা ১০ শুনেছেন"},
      {"an empty old text is no rule",
       {{"", "X"}, {"Speaker 1", "Ana"}},
       "Speaker 1 - ok",
       "Ana - ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(renamed(c.names, c.text), c.expected);
  }
}

TEST(RenameSpeakersInNotes, CanonicallyEqualSpellingsMatch) {
  // The label spelled with the precomposed letter, the text with ya and nukta.
  const std::string precomposed = "\u09B0\u09BF\u09DF\u09BE";
  const std::string decomposed = "\u09B0\u09BF\u09AF\u09BC\u09BE";
  EXPECT_EQ(renamed({{precomposed, "Ana"}}, decomposed + " agreed"), "Ana agreed");
  EXPECT_EQ(renamed({{decomposed, "Ana"}}, precomposed + " agreed"), "Ana agreed");
  // A text without a match keeps its own spelling, byte for byte.
  const std::string untouched = "\u09AF\u09BC\u09BE\u09DF";
  EXPECT_EQ(renamed({{"Speaker 1", "Ana"}}, untouched), untouched);
}

TEST(RenameSpeakersInNotes, RewritesEveryNotesTextAndNothingElse) {
  const std::map<std::string, std::string> names = {{"Speaker 1", "Ana"}};
  MeetingRecord record{.id = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F", .title = "Speaker 1 call"};
  record.lines = {TranscriptLine::make({.track = MeetingTrack::them,
                                        .start = 1,
                                        .end = 2,
                                        .speaker = "Speaker 1",
                                        .text = "Speaker 1 here"})};
  record.userNotes = {{.time = 3, .text = "Speaker 1 was late"}};
  record.speakerNames = {{"Speaker 1", "Speaker 1"}};
  record.chunkNotes = {{.chunk = 2,
                        .start = 50,
                        .end = 80,
                        .items = {item("Speaker 1 asks", "Speaker 1"), item("None", std::nullopt)},
                        .ms = 900.5}};
  record.sectionNotes = std::vector<ChunkNotes>{{.chunk = 0, .items = {item("Speaker 1 too")}}};
  const MeetingNotes version{.title = "Speaker 1 pricing",
                             .language = NotesLanguage::bangla,
                             .summary = {item("Speaker 1 summary", "Speaker 1")},
                             .decisions = {item("Speaker 1 decides")},
                             .actions = {item("Send", "Speaker 1")},
                             .questions = {item("Speaker 1 asks?")},
                             .model = "Speaker 1 model",
                             .mergeMs = 4100};
  record.notes = {version, version};

  MeetingRecord expected = record;
  expected.chunkNotes[0].items[0] = item("Ana asks", "Ana");
  (*expected.sectionNotes)[0].items[0] = item("Ana too");
  for (auto& v : expected.notes) {
    v.title = "Ana pricing";
    v.summary[0] = item("Ana summary", "Ana");
    v.decisions[0] = item("Ana decides");
    v.actions[0] = item("Send", "Ana");
    v.questions[0] = item("Ana asks?");
  }

  record.renameSpeakersInNotes(names);
  EXPECT_EQ(record, expected);
}

TEST(RenameSpeakersInNotes, EmptyMapOrAbsentNotesChangeNothing) {
  MeetingRecord record = recordWithText("Speaker 1 asks");
  const MeetingRecord before = record;
  record.renameSpeakersInNotes({});
  EXPECT_EQ(record, before);

  MeetingRecord bare{.id = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"};
  bare.renameSpeakersInNotes({{"Speaker 1", "Ana"}});
  EXPECT_FALSE(bare.sectionNotes.has_value());
  EXPECT_TRUE(bare.notes.empty());
  EXPECT_TRUE(bare.chunkNotes.empty());
}

}  // namespace
}  // namespace nelva
