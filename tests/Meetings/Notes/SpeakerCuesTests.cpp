/*
 * Checks how speaker names get from on-screen labels into a transcript. A label such as "Anna Berg
 * is speaking" yields a name, names seen at given times form cues, cues join into turns, and turns
 * name the remote transcript lines they cover well enough. The calls are static and take all their
 * input as arguments, so each stage is tested alone with small tables. The last test goes from
 * cues to named lines in one call and leaves out the user's own name. Names are compared by
 * canonical equivalence, so two spellings of one Bangla name count as one person.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "NelvaCore/Meetings/Notes/SpeakerCues.hpp"

namespace nelva {
namespace {

// The id, chunk, language and text are the same for all lines, so cases differ only in track,
// times and speaker.
TranscriptLine line(MeetingTrack track, double start, double end, const std::string& speaker) {
  return TranscriptLine::make({.id = "0F8E3C2A-1B4D-4E6F-9A7B-2C5D8E1F3A6B",
                               .chunk = 3,
                               .track = track,
                               .start = start,
                               .end = end,
                               .speaker = speaker,
                               .language = SpokenLanguage::bangla,
                               .text = "ঠিক আছে"});
}

TranscriptLine them(double start, double end, const std::string& speaker = "Them") {
  return line(MeetingTrack::them, start, end, speaker);
}

struct LabelCase {
  const char* name;
  std::vector<TranscriptLine> lines;
  std::vector<SpeakerTurn> turns;
  // The share of a line that one speaker must cover. Lines shorter than 0.5 s are measured as 0.5
  // s: at 0.3 the need is 0.15 s, so a 0.3 s line inside a turn is named, while a 0.1 s line is
  // not even when fully covered. A 10 s line needs 3 s.
  double minCover;
  std::vector<std::string> speakers;  // of the returned lines, in order
  // Counts the lines that were given a name, including those that already bore it.
  std::size_t named;
};

TEST(SpeakerCuesLabel, NamesRemoteLinesCoveredEnough) {
  // Cover is added up per speaker before anything is compared: A's two pieces of 1.5 s make 3 s
  // and beat B's single 2.5 s. A turn that only touches a line gives no cover, and no cover names
  // nobody even when the required share is 0.
  const LabelCase cases[] = {
      {"a short line inside a turn (needs 0.15 s)",
       {them(10, 10.3)},
       {{9, 12, "A"}},
       0.3,
       {"A"},
       1},
      {"a very short line cannot reach the 0.5 s floor",
       {them(10, 10.1)},
       {{9, 12, "A"}},
       0.3,
       {"Them"},
       0},
      {"a long line covered 2.9 s of the 3 s needed",
       {them(0, 10)},
       {{7.1, 20, "A"}},
       0.3,
       {"Them"},
       0},
      {"a long line covered exactly 3 s", {them(0, 10)}, {{7, 20, "A"}}, 0.3, {"A"}, 1},
      {"covers add up per speaker",
       {them(0, 10)},
       {{0, 1.5, "A"}, {2, 4.5, "B"}, {8.5, 10, "A"}},
       0.3,
       {"A"},
       1},
      {"the speaker with the most cover wins",
       {them(0, 10)},
       {{0, 3, "A"}, {3, 7, "B"}},
       0.3,
       {"B"},
       1},
      {"touching turns do not count",
       {them(10, 12)},
       {{0, 10, "A"}, {12, 20, "A"}},
       0.0,
       {"Them"},
       0},
      {"a microphone line is never named",
       {line(MeetingTrack::me, 0, 5, "Me"), them(5, 6)},
       {{0, 10, "A"}},
       0.3,
       {"Me", "A"},
       1},
      {"a line already bearing the name counts again",
       {them(0, 5, "A"), them(5, 10, "Speaker 2")},
       {{0, 10, "A"}},
       0.3,
       {"A", "A"},
       2},
      {"no turns", {them(0, 5)}, {}, 0.3, {"Them"}, 0},
      {"equal cover: the first turn's speaker",
       {them(0, 4)},
       {{0, 2, "B"}, {2, 4, "A"}},
       0.3,
       {"B"},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = SpeakerCues::label(c.lines, c.turns, c.minCover);
    ASSERT_EQ(result.lines.size(), c.lines.size());
    std::vector<std::string> speakers;
    for (const auto& l : result.lines) speakers.push_back(l.speaker);
    EXPECT_EQ(speakers, c.speakers);
    EXPECT_EQ(result.named, c.named);
  }
}

TEST(SpeakerCuesLabel, ChangesOnlyTheSpeakerAndKeepsTheOrder) {
  // The lines are deliberately out of time order, and the Me line lies inside the turn, so both
  // sorting and naming the wrong track would show.
  const std::vector<TranscriptLine> lines = {them(20, 25, "Speaker 2"),
                                             line(MeetingTrack::me, 0, 5, "Me"), them(0, 4)};
  const auto result = SpeakerCues::label(lines, {{0, 30, "Ana Ruiz"}}, 0.3);
  auto expected = lines;
  expected[0].speaker = "Ana Ruiz";
  expected[2].speaker = "Ana Ruiz";
  // Compares whole lines, so a change to any other compared field fails as well.
  EXPECT_EQ(result.lines, expected);
  EXPECT_EQ(result.named, 2u);
}

TEST(SpeakerCuesLabel, CanonicallyEqualNamesShareTheirCover) {
  // "রিয়া" with the precomposed letter and with ya and nukta: one person. Apart, neither spelling
  // covers 3 s of the line; together they do, and the first turn's spelling is given.
  const std::string precomposed = "\u09B0\u09BF\u09DF\u09BE";
  const std::string decomposed = "\u09B0\u09BF\u09AF\u09BC\u09BE";
  // The two spellings add up to 2 + 2 = 4 s against the 3 s needed, while B has only 1.5 s.
  const auto result = SpeakerCues::label(
      {them(0, 10)}, {{0, 2, precomposed}, {2, 3.5, "B"}, {8, 10, decomposed}}, 0.3);
  EXPECT_EQ(result.named, 1u);
  EXPECT_EQ(result.lines[0].speaker, precomposed);
}

TEST(SpeakerCuesName, ReadsTheNameOfEachKindOfLabel) {
  struct Case {
    const char* label;
    std::optional<std::string> name;
  };
  // Letter case is ignored when matching but kept in the name, and spaces and punctuation around
  // the name are trimmed. Words that stand for no particular person, such as "You" or "everyone",
  // give no name, and neither does text after the verb, as in "speaking loudly".
  const Case cases[] = {
      {"Anna Berg is speaking", "Anna Berg"},
      {"ANNA BERG IS TALKING.", "ANNA BERG"},
      {"Anna, currently speaking", "Anna"},
      {"  Rahim are talking \n", "Rahim"},
      {"Active speaker: Anna Berg", "Anna Berg"},
      {"Now speaking - Anna Berg", "Anna Berg"},
      {"Talking, Anna Berg", "Anna Berg"},
      {"speaking:রহিম উদ্দিন", "রহিম উদ্দিন"},
      {"Anna Berg (speaking)", "Anna Berg"},
      {"Anna Berg (Talking)", "Anna Berg"},
      {"Mute Anna Berg's microphone", "Anna Berg"},
      {"Mute Anna Berg\u2019s microphone", "Anna Berg"},
      {"Speaking: .Anna-", "Anna"},
      {"You are speaking", std::nullopt},
      {"Someone is talking", std::nullopt},
      {"Speaking: everyone", std::nullopt},
      {"Speaking: No One", std::nullopt},
      {"Speaking: -", std::nullopt},
      {"Anna Berg", std::nullopt},
      {"Anna is speaking loudly", std::nullopt},
      {"Mute microphone", std::nullopt},
      {"", std::nullopt},
      {" \t ", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(SpeakerCues::name(c.label), c.name);
  }
}

TEST(SpeakerCuesName, TheFirstPatternThatGivesANameWins) {
  // "<name> is speaking" comes before "Speaking: <name>" and takes everything before its verb.
  EXPECT_EQ(SpeakerCues::name("Speaking: Nobody is speaking"), "Speaking: Nobody");
  // The form that starts with the verb is tried before the one that ends in "(speaking)", so the
  // ending stays in the name.
  EXPECT_EQ(SpeakerCues::name("Talking - Anna (speaking)"), "Anna (speaking)");
  EXPECT_EQ(SpeakerCues::name("You (speaking)"), std::nullopt);
}

TEST(SpeakerCuesName, LabelsLongerThan119CharactersAreNotRead) {
  const std::string tail = " is speaking";
  // The tail has 12 characters, so 107 letters make exactly 119; one more letter makes 120 and the
  // label is refused.
  const std::string name119(119 - tail.size(), 'a');
  EXPECT_EQ(SpeakerCues::name(name119 + tail), name119);
  EXPECT_EQ(SpeakerCues::name("a" + name119 + tail), std::nullopt);
  // Characters, not bytes: a Bangla conjunct is one.
  std::string bangla;
  // Each conjunct is three scalars and nine bytes, so this label runs to 975 bytes and is still
  // read.
  for (std::size_t i = 0; i < 119 - tail.size(); ++i) bangla += "\u0995\u09CD\u09B7";
  EXPECT_EQ(SpeakerCues::name(bangla + tail), bangla);
}

std::vector<SpeakerTurn> turnsOf(const std::vector<SpeakerCue>& cues) {
  // 2.5 is the longest gap in seconds that still joins two cues, and 0.5 is how long a turn lasts
  // beyond its last cue.
  return SpeakerCues::turns(cues, 2.5, 0.5);
}

TEST(SpeakerCuesTurns, JoinCuesOfOneNameAcrossSmallGaps) {
  struct Case {
    const char* name;
    std::vector<SpeakerCue> cues;
    std::vector<SpeakerTurn> turns;
  };
  // A cue at 10 gives a turn to 10.5. The next at 13 is 2.5 s later and extends it to 13.5; one at
  // 13.1 is 2.6 s later and starts a new turn. A time claimed by two names is dropped before
  // joining, so A at 10 and 12 still join across the unclear 11.
  const Case cases[] = {
      {"two names at one time are ambiguous", {{10, "A"}, {10, "B"}}, {}},
      {"a gap of 2.5 s after the turn's end joins", {{10, "A"}, {13, "A"}}, {{10, 13.5, "A"}}},
      {"a longer gap starts a new turn",
       {{10, "A"}, {13.1, "A"}},
       {{10, 10.5, "A"}, {13.1, 13.6, "A"}}},
      {"another name between splits",
       {{10, "A"}, {11, "B"}, {12, "A"}},
       {{10, 10.5, "A"}, {11, 11.5, "B"}, {12, 12.5, "A"}}},
      {"cues are sorted by time first", {{12, "A"}, {10, "A"}, {11, "A"}}, {{10, 12.5, "A"}}},
      {"one name twice at one time is not ambiguous", {{10, "A"}, {10, "A"}}, {{10, 10.5, "A"}}},
      {"an ambiguous time is skipped, not a break",
       {{10, "A"}, {11, "A"}, {11, "B"}, {12, "A"}},
       {{10, 12.5, "A"}}},
      {"a time that is not a number is left out",
       {{std::nan(""), "B"}, {10, "A"}},
       {{10, 10.5, "A"}}},
      {"no cues", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(turnsOf(c.cues), c.turns);
  }
}

TEST(SpeakerCuesTurns, CanonicallyEqualNamesAreOneSpeaker) {
  const std::string precomposed = "\u09B0\u09BF\u09DF\u09BE";
  const std::string decomposed = "\u09B0\u09BF\u09AF\u09BC\u09BE";
  // The two spellings at 10 are one name, so that time is not ambiguous; the turn keeps the
  // spelling seen first.
  EXPECT_EQ(turnsOf({{10, precomposed}, {10, decomposed}, {11, decomposed}}),
            (std::vector<SpeakerTurn>{{10, 11.5, precomposed}}));
}

TEST(SpeakerCuesLabelFromCues, NamesRemoteLinesAndNeverTheUser) {
  const std::vector<TranscriptLine> lines{them(10, 12), them(20, 21),
                                          line(MeetingTrack::me, 10, 12, "Me")};
  const std::vector<SpeakerCue> cues{
      {10, "Anna Berg"}, {11, "Anna Berg"}, {12, "Anna Berg"}, {20, "Rahim"}, {20.5, "Rahim"}};
  // No user name is given here. The Me line spans the same 10 to 12 s as Anna Berg's cues and
  // still keeps its speaker.
  const auto named = SpeakerCues::label(lines, cues, std::nullopt, 0.3);
  EXPECT_EQ(named.named, 2u);
  EXPECT_EQ(named.lines[0].speaker, "Anna Berg");
  EXPECT_EQ(named.lines[1].speaker, "Rahim");
  EXPECT_EQ(named.lines[2].speaker, "Me");

  // The user's name matches whatever its letter case, and cues bearing it name no line. The first
  // line therefore stays "Them", while Rahim's is named as before.
  const auto withoutUser = SpeakerCues::label(lines, cues, std::string("anna berg"), 0.3);
  EXPECT_EQ(withoutUser.named, 1u);
  EXPECT_EQ(withoutUser.lines[0].speaker, "Them");
  EXPECT_EQ(withoutUser.lines[1].speaker, "Rahim");
}

}  // namespace
}  // namespace nelva
