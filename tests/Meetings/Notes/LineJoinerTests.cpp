/*
 * Checks how neighbouring transcript lines are joined into longer ones. `fits` judges one pair by
 * the pause between them, their word counts and the fields that must be equal; `join` sorts the
 * lines and lets a run grow while the next line fits and the run stays within thirty seconds. The
 * tests take the pair rule first, then the sorting and the span limit, and last how the text a run
 * has gathered changes the rule for the line after it.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "NelvaCore/Foundation/UUID.hpp"
#include "NelvaCore/Meetings/Notes/LineJoiner.hpp"

namespace nelva {
namespace {

TranscriptLine line(double start, double end, std::string text,
                    MeetingTrack track = MeetingTrack::them) {
  return TranscriptLine::make({.id = makeUUID(),
                               .chunk = 1,
                               .track = track,
                               .start = start,
                               .end = end,
                               .speaker = "Speaker 1",
                               .language = SpokenLanguage::english,
                               .text = std::move(text)});
}

TEST(LineJoinerFits, PauseAndLengthRules) {
  const std::string longText = "three words here";
  struct Case {
    const char* name;
    double pause;
    std::string firstText;
    std::string secondText;
    bool fits;
  };
  // Long lines join after 0.5 s but no longer at exactly 1 s. One short line on either side is
  // enough to let 1.5 s pass, though exactly 3 s is too long even for two short ones. Two words
  // are short and three are not. An overlap is a negative pause and so lies under both limits.
  const Case cases[] = {
      {"half a second, long lines", 0.5, longText, longText, true},
      {"an overlap", -0.5, longText, longText, true},
      {"1.5 s, long lines", 1.5, longText, longText, false},
      {"1.5 s, the first line short", 1.5, "two words", longText, true},
      {"1.5 s, the second line short", 1.5, longText, "okay", true},
      {"exactly 3 s, short lines", 3.0, "ok", "ok", false},
      {"exactly 1 s, long lines", 1.0, longText, longText, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LineJoiner::fits(line(0, 4, c.firstText), line(4 + c.pause, 8, c.secondText)),
              c.fits);
  }
}

TEST(LineJoinerFits, LinesThatDifferInAnyKeyFieldNeverJoin) {
  const auto first = line(0, 4, "one two three");
  struct Case {
    const char* name;
    void (*change)(TranscriptLine&);
  };
  const Case cases[] = {
      {"track", [](TranscriptLine& l) { l.track = MeetingTrack::me; }},
      {"speaker", [](TranscriptLine& l) { l.speaker = "Speaker 2"; }},
      {"diarized speaker", [](TranscriptLine& l) { l.diarizedSpeaker = "Speaker 1"; }},
      {"chunk", [](TranscriptLine& l) { l.chunk = 2; }},
      {"language", [](TranscriptLine& l) { l.language = SpokenLanguage::bangla; }},
      {"dictated", [](TranscriptLine& l) { l.dictated = true; }},
  };
  // This line starts where the first one ends and both have three words, so the pair fits before
  // the change. The assertion proves that, and each refusal below then comes from the changed
  // field alone.
  auto touching = line(4, 6, "four five six");
  ASSERT_TRUE(LineJoiner::fits(first, touching));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto next = touching;
    c.change(next);
    EXPECT_FALSE(LineJoiner::fits(first, next));
    // In this order the pause is -6 s, which would pass, so the field still decides.
    EXPECT_FALSE(LineJoiner::fits(next, first));
  }
}

TEST(LineJoinerJoin, SortsAndJoinsGreedilyWithinThirtySeconds) {
  const auto a = line(0, 10, "one two three");
  const auto b = line(10.5, 20, "four five six");
  // The end of the run has to stay at 20 here. If it fell back to 18, the pause before the next
  // line would be 2.5 s, too long for two long lines.
  const auto c = line(12, 18, "inside");              // wholly inside: text grows, the end does not
  const auto d = line(20.5, 30, "seven eight nine");  // 30 s from the run's start: fits
  // The pause is just 0.2 s and the line is short, so the span is what keeps it out.
  const auto e = line(30.2, 30.5, "ten");             // 30.5 s from the start: a new line
  // The lines go in backwards, so the result depends on the sort.
  const auto joined = LineJoiner::join({e, d, c, b, a});
  ASSERT_EQ(joined.size(), 2u);
  // A run keeps the id of its earliest line.
  EXPECT_EQ(joined[0].id, a.id);
  EXPECT_EQ(joined[0].start, 0);
  EXPECT_EQ(joined[0].end, 30);
  EXPECT_EQ(joined[0].text, "one two three four five six inside seven eight nine");
  EXPECT_EQ(joined[1], e);
  EXPECT_TRUE(LineJoiner::join({}).empty());
}

TEST(LineJoinerJoin, EqualStartsPutTheMicrophoneFirstAndKeepInputOrder) {
  // All three lines have the same span and short texts, so nothing but the track and the dictated
  // flag keeps them from joining. The call line goes in first and comes out last, and the two
  // microphone lines tie on track and start, so their order must come from the input.
  auto them = line(5, 6, "them", MeetingTrack::them);
  auto me1 = line(5, 6, "me one", MeetingTrack::me);
  auto me2 = line(5, 6, "me two", MeetingTrack::me);
  me2.dictated = true;  // keeps the two microphone lines apart
  const auto joined = LineJoiner::join({them, me1, me2});
  ASSERT_EQ(joined.size(), 3u);
  EXPECT_EQ(joined[0].id, me1.id);
  EXPECT_EQ(joined[1].id, me2.id);
  EXPECT_EQ(joined[2].id, them.id);
}

TEST(LineJoinerJoin, TheJoinedTextDecidesWhetherTheRunIsShort) {
  // "a b" is short, so "c" joins after 2 s; the joined "a b c" is no longer short, so the next
  // long line 2 s later does not.
  const auto joined =
      LineJoiner::join({line(0, 1, "a b"), line(3, 4, "c d e"), line(6, 7, "f g h")});
  ASSERT_EQ(joined.size(), 2u);
  EXPECT_EQ(joined[0].text, "a b c d e");
  EXPECT_EQ(joined[1].text, "f g h");
}

}  // namespace
}  // namespace nelva
