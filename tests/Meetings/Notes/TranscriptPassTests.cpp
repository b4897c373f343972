/*
 * These tests pin how timed recognizer tokens become text lines and how those lines replace live
 * transcript lines on one track. Most tests walk a table of cases, and SCOPED_TRACE names the
 * failing case. The lines tests feed token lists with explicit limits and compare times and text.
 * The merge tests build live lines with one helper, merge pass lines into them and read the
 * outcome from texts and copied fields. The last test counts which texts differ between two
 * transcripts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "NelvaCore/Foundation/UUID.hpp"
#include "NelvaCore/Meetings/Notes/TranscriptPass.hpp"

namespace nelva {
namespace {

using TranscriptPass::Line;

// A line starts at its first token's time plus the offset and ends at its last token's time plus
// the offset and a tail. In the first case "lo" at 0.1 with a tail of 0.4 ends the line at 0.5.
TEST(TranscriptPassLines, GroupsTokensAtPausesAndLineLength) {
  struct Case {
    const char* name;
    std::vector<PassToken> tokens;
    double offset;
    std::vector<Line> lines;
  };
  // Only a token that begins with a word mark or whitespace may open a new line. That is why
  // "jabo" joins " ami" after 8 s of silence, while "▁world" breaks away after 1.9 s.
  const Case cases[] = {
      {"a pause between words",
       {{"▁hel", 0.0}, {"lo", 0.1}, {"▁world", 2.0}},
       0,
       {{0.0, 0.5, "hello"}, {2.0, 2.4, "world"}}},
      {"a continuation never starts a line",
       {{" ami", 1.0}, {"jabo", 9.0}},
       10,
       {{11.0, 19.4, "amijabo"}}},
      {"a first token without a marker", {{"ok", 3.0}, {"▁then", 3.5}}, 0, {{3.0, 3.9, "ok then"}}},
      {"a gap of exactly the pause stays",
       {{"▁a", 0.0}, {"▁b", 0.8}, {"▁c", 1.6001}},
       0,
       {{0.0, 1.2, "a b"}, {1.6001, 2.0001, "c"}}},
      {"a negative first time starts at the offset",
       {{"▁x", -0.3}, {"▁y", 0.2}},
       5,
       {{5.0, 5.6, "x y"}}},
      {"marks only give no line", {{"▁", 0.0}, {"▁", 0.1}}, 0, {}},
      {"no tokens", {}, 0, {}},
      {"spaces inside are collapsed",
       {{"▁one▁▁two", 0.0}, {"\tthree", 0.2}},
       0,
       {{0.0, 0.6, "one two three"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The last three arguments are the pause, the longest line and the tail, in seconds. A gap
    // must exceed the pause to break: 0.8 stays, and 1.6001 - 0.8 = 0.8001 splits.
    const auto lines = TranscriptPass::lines(c.tokens, c.offset, 0.8, 25, 0.4);
    ASSERT_EQ(lines.size(), c.lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_NEAR(lines[i].start, c.lines[i].start, 1e-9);
      EXPECT_NEAR(lines[i].end, c.lines[i].end, 1e-9);
      EXPECT_EQ(lines[i].text, c.lines[i].text);
    }
  }
}

TEST(TranscriptPassLines, BreaksAtTheFirstWordBeyondTheLongestLine) {
  std::vector<PassToken> tokens;
  // Every token carries the mark, so each one could open a line. The token at 26 is the first more
  // than 25 s after the start at 0, so it opens the second line.
  for (int second = 0; second <= 27; ++second) tokens.push_back({"▁w", double(second)});
  // Gaps of one second, under a pause of 1.5 s: only the line length breaks.
  const auto lines = TranscriptPass::lines(tokens, 0, 1.5, 25, 0);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].start, 0);
  EXPECT_EQ(lines[0].end, 25);  // the token 25 s after the first still joins
  EXPECT_EQ(lines[1].start, 26);
  EXPECT_EQ(lines[1].end, 27);
}

// Builds a live line with a new id on each call. Chunk 4 and the confidence set below are
// recognizable values, so a test can tell which fields a replacement line copies and which it
// resets.
TranscriptLine live(MeetingTrack track, double start, double end, SpokenLanguage language,
                    std::string text, std::string speaker = "Speaker 1") {
  auto line = TranscriptLine::make({.id = makeUUID(),
                                    .chunk = 4,
                                    .track = track,
                                    .start = start,
                                    .end = end,
                                    .speaker = std::move(speaker),
                                    .language = language,
                                    .text = std::move(text)});
  line.englishConfidence = 0.3;
  return line;
}

constexpr auto bn = SpokenLanguage::bangla;
constexpr auto en = SpokenLanguage::english;
constexpr auto me = MeetingTrack::me;
constexpr auto them = MeetingTrack::them;

std::vector<std::string> textsOf(const std::vector<TranscriptLine>& lines) {
  std::vector<std::string> texts;
  for (const auto& line : lines) texts.push_back(line.text);
  return texts;
}

// A replacement takes its times and text from the pass line, but chunk, speaker and diarized
// speaker from the live line it overlaps. The id is new and the English confidence is cleared,
// since the words are no longer the live ones.
TEST(TranscriptPassMerge, ReplacesLiveBanglaLinesWithTheSecondReading) {
  auto old1 = live(me, 0, 4, bn, "পুরোনো এক");
  old1.diarizedSpeaker = "Speaker 3";
  const auto old2 = live(me, 4, 8, bn, "পুরোনো দুই");
  const auto other = live(them, 1, 3, bn, "ওদিকের লাইন");
  const auto merged = TranscriptPass::merge({old1, other, old2},
                                            {{0.2, 3.9, " নতুন এক "}, {4.1, 7.8, "নতুন দুই"}}, me);
  // The text is kept with its outer spaces, and the result is ordered by start time across both
  // tracks: 0.2, 1, 4.1.
  EXPECT_EQ(textsOf(merged), (std::vector<std::string>{" নতুন এক ", "ওদিকের লাইন", "নতুন দুই"}));
  const auto& fresh = merged[0];
  EXPECT_NE(fresh.id, old1.id);
  EXPECT_EQ(fresh.chunk, 4);
  EXPECT_EQ(fresh.track, me);
  EXPECT_EQ(fresh.start, 0.2);
  EXPECT_EQ(fresh.end, 3.9);
  EXPECT_EQ(fresh.speaker, "Speaker 1");
  EXPECT_EQ(fresh.diarizedSpeaker, "Speaker 3");
  EXPECT_EQ(fresh.language, bn);
  EXPECT_FALSE(fresh.dictated);
  EXPECT_FALSE(fresh.englishConfidence);
  EXPECT_EQ(merged[1], other);
}

TEST(TranscriptPassMerge, SkipsPassLinesItCannotPlace) {
  auto dictated = live(me, 10, 12, bn, "লেখা");
  dictated.dictated = true;
  const auto english = live(me, 20, 22, en, "english words");
  const auto bangla = live(me, 18, 26, bn, "বাংলা");
  const auto speakerA = live(me, 30, 34, bn, "এ", "Speaker 1");
  const auto speakerB = live(me, 34, 38, bn, "বি", "Speaker 2");
  // Both lines share the plain speaker "Speaker 1" and differ only in the diarized one, so this
  // pair shows that the diarized speaker is compared too.
  auto diarizedA = live(me, 40, 44, bn, "ডি এ");
  auto diarizedB = live(me, 44, 48, bn, "ডি বি");
  diarizedB.diarizedSpeaker = "Speaker 9";
  const std::vector<TranscriptLine> liveLines = {dictated, english,   bangla,   speakerA,
                                                 speakerB, diarizedA, diarizedB};
  struct Case {
    const char* name;
    Line pass;
    bool placed;
  };
  const Case cases[] = {
      {"blank text", {18.5, 19.5, " \n "}, false},
      {"start not before end", {19, 19, "x"}, false},
      {"overlaps a dictated line", {8, 10.5, "x"}, false},
      {"touches a dictated line at its start", {8, 10, "x"}, false},  // no Bangla line there
      {"exactly half on English", {18, 22, "half"}, true},
      {"a little more than half on English", {18.1, 22, "more"}, false},
      {"two speakers", {32, 36, "x"}, false},
      {"two diarized speakers", {42, 46, "x"}, false},
      {"no live Bangla line", {60, 62, "x"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto merged = TranscriptPass::merge(liveLines, {c.pass}, me);
    // The pass text differs from all live texts, so finding it in the result means the line was
    // placed.
    const bool placed = std::ranges::any_of(
        merged, [&](const TranscriptLine& line) { return line.text == c.pass.text; });
    EXPECT_EQ(placed, c.placed);
    // A skipped line must not count as coverage. The one at 32 to 36 spans half of each speaker's
    // line, enough to replace them had it been placed.
    if (!c.placed) {
      // Nothing was covered, so every live line is still there.
      EXPECT_EQ(merged.size(), liveLines.size());
    }
  }
}

// Sharing the instant 10 is no overlap, so the dictated line neither blocks the pass line nor gets
// replaced. Unlike the touching case above, there is a Bangla line here to take the place of.
TEST(TranscriptPassMerge, APassLineTouchingADictatedLineOnlyAtAnEndIsPlaced) {
  auto dictated = live(me, 10, 12, bn, "লেখা");
  dictated.dictated = true;
  const auto bangla = live(me, 6, 10, bn, "বাংলা");
  const auto merged = TranscriptPass::merge({bangla, dictated}, {{6, 10, "নতুন"}}, me);
  EXPECT_EQ(textsOf(merged), (std::vector<std::string>{"নতুন", "লেখা"}));
}

TEST(TranscriptPassMerge, TheBestCandidateOverlapsMostThenLiesClosest) {
  struct Case {
    const char* name;
    TranscriptLine a;
    TranscriptLine b;
    Line pass;
    int winner;  // 0: a, 1: b
  };
  // In the closer end case both overlaps are 2 s. Line a is off by 2 at the start and 3 at the
  // end, b by 3 and 0.5, so b wins although its start is farther away. In the full tie the offsets
  // are 2 and 3 against 3 and 2.
  const Case cases[] = {
      {"larger overlap", live(me, 0, 3, bn, "a"), live(me, 3, 10, bn, "b"), {2, 8, "x"}, 1},
      {"equal overlap, closer start",
       live(me, 0, 5, bn, "a"),
       live(me, 3, 5, bn, "b"),
       {3, 8, "x"},
       1},
      {"equal overlap, closer end",
       live(me, 0, 4, bn, "a"),
       live(me, 5, 7.5, bn, "b"),
       {2, 7, "x"},
       1},
      {"a full tie keeps the earlier",
       live(me, 0, 4, bn, "a"),
       live(me, 5, 9, bn, "b"),
       {2, 7, "x"},
       0},
  };
  // Taken by value because the table is const and the chunks are stamped here. The replacement
  // copies its chunk from the winning live line, so the number reveals which one won.
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    c.a.chunk = 1;
    c.b.chunk = 2;
    const auto merged = TranscriptPass::merge({c.a, c.b}, {c.pass}, me);
    auto fresh = std::ranges::find(merged, std::string("x"), &TranscriptLine::text);
    ASSERT_NE(fresh, merged.end());
    EXPECT_EQ(fresh->chunk, c.winner == 0 ? 1 : 2);
  }
}

// Coverage is measured against the live line's own length: 3 of 10 s is too little and 4 of 10 s
// is enough. A line that stays must not appear beside a second reading of the same stretch, so the
// pass line within it is removed.
TEST(TranscriptPassMerge, LightlyCoveredLinesStayAndHeavilyCoveredOnesGiveWay) {
  // 30 % covered: the live line stays and the pass line inside it goes.
  const auto stays = live(me, 0, 10, bn, "থাকবে");
  auto merged = TranscriptPass::merge({stays}, {{2, 5, "ভিতরে"}}, me);
  EXPECT_EQ(textsOf(merged), (std::vector<std::string>{"থাকবে"}));

  // 40 % covered: replaced.
  merged = TranscriptPass::merge({stays}, {{2, 6, "নতুন"}}, me);
  EXPECT_EQ(textsOf(merged), (std::vector<std::string>{"নতুন"}));

  // A covered line that no remaining pass line overlaps comes back beside a kept one: the pass
  // line over `gone` lies inside the kept `wide` line and is removed again.
  const auto wide = live(me, 0, 20, bn, "চওড়া");
  const auto gone = live(me, 1, 3, bn, "ছোট");
  // The pass line covers 2 of 20 s of `wide`, 10 %, but all of `gone`. Without the last step that
  // restores lines, the text of `gone` would be lost along with its replacement.
  merged = TranscriptPass::merge({wide, gone}, {{1, 3, "ঢাকা"}}, me);
  EXPECT_EQ(textsOf(merged), (std::vector<std::string>{"চওড়া", "ছোট"}));

  // A zero-length live line is never a candidate and always stays.
  const auto point = live(me, 5, 5, bn, "বিন্দু");
  merged = TranscriptPass::merge({point}, {{4, 6, "x"}}, me);
  EXPECT_EQ(textsOf(merged), (std::vector<std::string>{"বিন্দু"}));
}

// At equal starts the microphone track comes first, even though the merge is asked for the other
// track. The input has them in the opposite order, so a stable sort by start alone would fail
// here.
TEST(TranscriptPassMerge, WithoutPassLinesEverythingIsSortedMicrophoneFirst) {
  const auto a = live(them, 5, 6, bn, "them at 5");
  const auto b = live(me, 5, 6, en, "me at 5");
  const auto c = live(them, 1, 2, bn, "them at 1");
  const auto merged = TranscriptPass::merge({a, b, c}, {}, them);
  EXPECT_EQ(textsOf(merged), (std::vector<std::string>{"them at 1", "me at 5", "them at 5"}));
}

TEST(TranscriptPassChanged, CountsNewTextsInComparisonForm) {
  const auto before = std::vector{live(me, 0, 1, bn, "Hello, World।"), live(them, 1, 2, bn, "ঠিক")};
  struct Case {
    const char* name;
    std::vector<TranscriptLine> after;
    std::size_t changed;
  };
  // Only the texts in `after` are looked up, whatever their times. Two lines with the same new
  // text count twice, and lines that vanished count nothing.
  const Case cases[] = {
      {"case, punctuation and spacing only",
       {live(me, 0, 1, bn, "hello   world"), live(them, 5, 6, bn, "ঠিক!")},
       0},
      {"a new sentence twice", {live(me, 0, 1, bn, "নতুন"), live(them, 0, 1, bn, "নতুন")}, 2},
      {"nothing after", {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TranscriptPass::changed(before, c.after), c.changed);
  }
}

}  // namespace
}  // namespace nelva
