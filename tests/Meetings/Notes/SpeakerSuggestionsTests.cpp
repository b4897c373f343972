// The open speaker suggestions of a record and confirming one.

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "NelvaCore/Meetings/Notes/SpeakerSuggestions.hpp"
#include "tests/Meetings/Notes/NoteBuilders.hpp"

namespace nelva {
namespace {

using testing::spokenLine;

// The source defaults to `voice`, as most cases here turn on label, name and confidence. Where a
// tie or a removal must be told apart, it is given.
SpeakerSuggestion proposal(std::string speaker, std::string name, double confidence,
                           SpeakerNameSource source = SpeakerNameSource::voice) {
  return {std::move(speaker), std::move(name), source, confidence};
}

// `std::nullopt` leaves the record without a suggestion list, which is not the same as an empty
// one; confirming keeps that difference. The lines matter too, since a label is open only if a
// line carries it.
MeetingRecord recordWith(std::optional<std::vector<SpeakerSuggestion>> suggestions) {
  MeetingRecord record;
  record.lines = {spokenLine(0, "Me", "hello"), spokenLine(5, "Speaker 2", "hi"),
                  spokenLine(9, "Speaker 3", "hey")};
  record.speakerSuggestions = std::move(suggestions);
  return record;
}

TEST(OpenSuggestions, OnePerSpeakerMostConfidentFirst) {
  struct Case {
    const char* name;
    std::vector<SpeakerSuggestion> stored;
    std::map<std::string, std::string> names;
    std::vector<SpeakerSuggestion> open;
  };
  // One suggestion per speaker is picked first and the picks are then sorted, so Speaker 2's 0.9
  // hides its 0.7 whatever their stored order. Names are not made unique: "Anna" may be open for
  // two speakers at once.
  const Case cases[] = {
      {"the surer of two for one speaker",
       {proposal("Speaker 2", "Anna", 0.7), proposal("Speaker 2", "Ben", 0.9)},
       {},
       {proposal("Speaker 2", "Ben", 0.9)}},
      {"equal confidence: the one stored first",
       {proposal("Speaker 2", "Anna", 0.8, SpeakerNameSource::model),
        proposal("Speaker 2", "Ben", 0.8)},
       {},
       {proposal("Speaker 2", "Anna", 0.8, SpeakerNameSource::model)}},
      {"a named speaker has none open",
       {proposal("Speaker 2", "Anna", 0.9), proposal("Speaker 3", "Ben", 0.6)},
       {{"Speaker 2", "Rahim"}},
       {proposal("Speaker 3", "Ben", 0.6)}},
      {"a label that no line carries is not open", {proposal("Speaker 9", "Anna", 0.9)}, {}, {}},
      {"one name for two speakers: both open, ordered by confidence",
       {proposal("Speaker 2", "Anna", 0.6), proposal("Speaker 3", "Anna", 0.7)},
       {},
       {proposal("Speaker 3", "Anna", 0.7), proposal("Speaker 2", "Anna", 0.6)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto record = recordWith(c.stored);
    record.speakerNames = c.names;
    // Kept to show that asking for the open suggestions leaves the record, its stored list
    // included, as it was.
    const auto before = record;
    EXPECT_EQ(openSuggestions(record), c.open);
    EXPECT_EQ(record, before);
  }
}

TEST(OpenSuggestions, AConfidenceThatIsNotANumberRanksLast) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Comparisons with NaN are false, so a plain "greater than" would keep whichever came first and
  // give a sort no valid order. Speaker 2 has its NaN stored before the number and Speaker 3 after
  // it; the number must win both times, even at 0.1.
  const auto record = recordWith(std::vector<SpeakerSuggestion>{
      proposal("Speaker 2", "Anna", nan), proposal("Speaker 3", "Cleo", 0.2),
      proposal("Speaker 2", "Ben", 0.1), proposal("Speaker 3", "Dana", nan)});
  EXPECT_EQ(openSuggestions(record),
            (std::vector<SpeakerSuggestion>{proposal("Speaker 3", "Cleo", 0.2),
                                            proposal("Speaker 2", "Ben", 0.1)}));
}

TEST(OpenSuggestions, LabelsCompareCanonically) {
  MeetingRecord record;
  // The line has the letter as the single code point U+09DF, the suggestion as U+09AF with U+09BC.
  // Unicode treats the two as equal although their bytes differ.
  record.lines = {spokenLine(0, "\u09B0\u09BF\u09DF\u09BE", "hi")};
  record.speakerSuggestions = {{proposal("\u09B0\u09BF\u09AF\u09BC\u09BE", "Ria", 0.9)}};
  EXPECT_EQ(openSuggestions(record).size(), 1u);
  // The name is stored under the line's spelling and must still close the suggestion that uses the
  // other one.
  record.speakerNames = {{"\u09B0\u09BF\u09DF\u09BE", "Ria"}};
  EXPECT_TRUE(openSuggestions(record).empty());
}

TEST(ConfirmSuggestion, NamesTheSpeakerAndDropsItsSuggestions) {
  // Speaker 2 has two suggestions, and the less sure one is confirmed below. Both must go, since
  // the speaker is settled, while Speaker 3's stays.
  auto record = recordWith(std::vector<SpeakerSuggestion>{
      proposal("Speaker 2", "Anna", 0.7), proposal("Speaker 3", "Ben", 0.5),
      proposal("Speaker 2", "Ben", 0.9, SpeakerNameSource::captions)});
  // Confirming writes the name to `speakerNames`; the lines keep their "Speaker 2" label.
  const auto lines = record.lines;
  confirm(record, proposal("Speaker 2", "Anna", 0.7));
  EXPECT_EQ(record.speakerNames, (std::map<std::string, std::string>{{"Speaker 2", "Anna"}}));
  EXPECT_EQ(record.speakerSuggestions,
            (std::vector<SpeakerSuggestion>{proposal("Speaker 3", "Ben", 0.5)}));
  EXPECT_EQ(record.lines, lines);

  // One that was never stored replaces the name; the emptied list stays present.
  confirm(record, proposal("Speaker 3", "Cleo", 0.1));
  // Speaker 2 is already "Anna" here, so a second confirmation overwrites the first.
  confirm(record, proposal("Speaker 2", "Dana", 0.2));
  EXPECT_EQ(record.speakerNames,
            (std::map<std::string, std::string>{{"Speaker 2", "Dana"}, {"Speaker 3", "Cleo"}}));
  // Asserted before the dereference below, which needs a list to be present.
  ASSERT_TRUE(record.speakerSuggestions.has_value());
  EXPECT_TRUE(record.speakerSuggestions->empty());
}

TEST(ConfirmSuggestion, WithoutStoredSuggestionsOnlySetsTheName) {
  auto record = recordWith(std::nullopt);
  EXPECT_TRUE(openSuggestions(record).empty());
  confirm(record, proposal("Speaker 2", "Anna", 0.7));
  EXPECT_EQ(record.speakerNames.at("Speaker 2"), "Anna");
  // Confirming must not create an empty list where the record had none.
  EXPECT_FALSE(record.speakerSuggestions.has_value());
}

TEST(ConfirmSuggestion, ACanonicallyEqualLabelKeepsItsStoredSpelling) {
  MeetingRecord record;
  // A `std::map` compares strings by their bytes, so writing under the confirmed label directly
  // would add a second key for the same speaker. The existing key must be found by canonical
  // equality and its value replaced. The record has no lines, so confirming does not depend on one
  // carrying the label.
  record.speakerNames = {{"\u09B0\u09BF\u09DF\u09BE", "Old"}};
  record.speakerSuggestions = {{proposal("\u09B0\u09BF\u09DF\u09BE", "Ria", 0.4)}};
  confirm(record, proposal("\u09B0\u09BF\u09AF\u09BC\u09BE", "Ria", 0.9));
  EXPECT_EQ(record.speakerNames,
            (std::map<std::string, std::string>{{"\u09B0\u09BF\u09DF\u09BE", "Ria"}}));
  EXPECT_TRUE(record.speakerSuggestions->empty());
}

TEST(ConfirmSuggestion, ARecordWithASourceSpelledOtherwiseDoesNotRead) {
  auto record = recordWith(std::vector<SpeakerSuggestion>{proposal("Speaker 2", "Anna", 0.7)});
  record.id = "0F8E3C2A-1B4D-4E6F-9A7B-2C5D8E1F3A6B";
  Json json = record;
  // The unchanged JSON has to read first, so the exception below can come from the altered source
  // alone.
  ASSERT_NO_THROW(json.get<MeetingRecord>());
  // Source names are matched exactly, capitals included, and one unknown source makes the whole
  // record unreadable rather than dropping that suggestion.
  json["speakerSuggestions"][0]["source"] = "Voice";
  EXPECT_THROW(json.get<MeetingRecord>(), JsonDecodingError);
}

}  // namespace
}  // namespace nelva
