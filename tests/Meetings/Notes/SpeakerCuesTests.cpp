#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NelvaCore/Meetings/Notes/SpeakerCues.hpp"

namespace nelva {
namespace {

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
  double minCover;
  std::vector<std::string> speakers;  // of the returned lines, in order
  std::size_t named;
};

TEST(SpeakerCuesLabel, NamesRemoteLinesCoveredEnough) {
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
  const std::vector<TranscriptLine> lines = {them(20, 25, "Speaker 2"),
                                             line(MeetingTrack::me, 0, 5, "Me"), them(0, 4)};
  const auto result = SpeakerCues::label(lines, {{0, 30, "Ana Ruiz"}}, 0.3);
  auto expected = lines;
  expected[0].speaker = "Ana Ruiz";
  expected[2].speaker = "Ana Ruiz";
  EXPECT_EQ(result.lines, expected);
  EXPECT_EQ(result.named, 2u);
}

TEST(SpeakerCuesLabel, CanonicallyEqualNamesShareTheirCover) {
  // "রিয়া" with the precomposed letter and with ya and nukta: one person. Apart, neither spelling
  // covers 3 s of the line; together they do, and the first turn's spelling is given.
  const std::string precomposed = "\u09B0\u09BF\u09DF\u09BE";
  const std::string decomposed = "\u09B0\u09BF\u09AF\u09BC\u09BE";
  const auto result = SpeakerCues::label(
      {them(0, 10)}, {{0, 2, precomposed}, {2, 3.5, "B"}, {8, 10, decomposed}}, 0.3);
  EXPECT_EQ(result.named, 1u);
  EXPECT_EQ(result.lines[0].speaker, precomposed);
}

}  // namespace
}  // namespace nelva
