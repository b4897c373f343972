/*
 * Checks the filter that drops microphone lines which merely repeat what the call audio said. The
 * tests build up in steps: the normalised text, the similarity ratio that compares such texts, the
 * verdict on one pair of lines, which adds their overlap in time, and last the filtering of a
 * whole transcript. A change in an early step can therefore shift the verdicts of the later ones.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "NelvaCore/Foundation/UUID.hpp"
#include "NelvaCore/Meetings/Notes/EchoFilter.hpp"

namespace nelva {
namespace {

TranscriptLine trackLine(MeetingTrack track, double start, double end, std::string text,
                         bool dictated = false) {
  auto line = TranscriptLine::make({.id = makeUUID(),
                                    .track = track,
                                    .start = start,
                                    .end = end,
                                    .language = SpokenLanguage::bangla,
                                    .text = std::move(text)});
  line.dictated = dictated;
  return line;
}

TEST(EchoFilterNormalize, LowerCasesAndTurnsPunctuationIntoSingleSpaces) {
  struct Case {
    std::string text;
    std::string normalized;
  };
  // The danda and the long dash count as punctuation, a newline with a tab collapses into one
  // space, and the ends are trimmed, so a text of dots alone becomes empty.
  const Case cases[] = {
      {"  Hello,   WORLD!  ", "hello world"},
      {"আমি যাব।", "আমি যাব"},
      {"ঠিক—আছে\n\tতো?", "ঠিক আছে তো"},
      {"...", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(EchoFilter::normalize(c.text), c.normalized);
  }
}

TEST(EchoFilterRatio, ComparesNormalisedCharacters) {
  struct Case {
    std::string a;
    std::string b;
    double ratio;
  };
  // The ratio is one minus the edits divided by the length of the longer text. "abcde" and "abcxy"
  // differ in two of five characters, which gives 0.6; "kitten" and "sitting" need three edits
  // over seven. Two empty texts have no length to divide by and count as equal.
  const Case cases[] = {
      {"", "", 1.0},
      {"", "abc", 0.0},
      {"abc", "", 0.0},
      {"...", "!!", 1.0},  // both normalise to nothing
      {"Okay, let's START", "okay let s   start", 1.0},
      {"আমি যাব।", "আমি যাব", 1.0},
      {"abcde", "abcxy", 0.6},
      {"kitten", "sitting", 1.0 - 3.0 / 7.0},
      // The nukta letter precomposed and decomposed is one and the same character.
      {"\u09DF", "\u09AF\u09BC", 1.0},
      // A conjunct is one character: one substitution of two characters.
      {"ক্ষমা", "কমা", 0.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " | " + c.b);
    EXPECT_DOUBLE_EQ(EchoFilter::ratio(c.a, c.b), c.ratio);
  }
}

TEST(EchoFilterIsEcho, NeedsHalfTheShorterLineAndSimilarText) {
  struct Case {
    const char* name;
    double meStart, meEnd;
    std::string meText;
    double themStart, themEnd;
    std::string themText;
    bool echo;
  };
  // The second and third cases stand on either side of the overlap limit: the shared second from 1
  // to 2 is half of the two-second line, while a start at 1.02 leaves 0.98 of 2, or 0.49. "abxyz"
  // keeps two of five characters, a ratio of 0.4, which is too low. A line of no length has no
  // share to measure and is no echo, even with equal words.
  const Case cases[] = {
      {"same words, full overlap", 10, 12, "let us begin", 10, 12, "Let us begin.", true},
      {"half of the shorter line", 0, 2, "abcde", 1, 5, "abcxy", true},  // share 0.5, ratio 0.6
      {"a share of 0.49", 0, 2, "abcde", 1.02, 5, "abcde", false},
      {"text too different", 0, 2, "abcde", 0, 2, "abxyz", false},
      {"no overlap", 0, 2, "same", 3, 5, "same", false},
      {"zero-length me line inside", 3, 3, "same", 2, 5, "same", false},
      {"touching ends of a short line", 0, 0.005, "same", 0.005, 1, "same", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The microphone line is the first argument and the call line the second.
    EXPECT_EQ(EchoFilter::isEcho(trackLine(MeetingTrack::me, c.meStart, c.meEnd, c.meText),
                                 trackLine(MeetingTrack::them, c.themStart, c.themEnd, c.themText)),
              c.echo);
  }
}

TEST(EchoFilterDrop, RemovesOnlyUndictatedMicrophoneEchoesOfUndictatedCallLines) {
  // The echo at 0.2 shares 3.8 of its 3.9 seconds with the call line. The dictated line after it
  // matches just as well in time and words but stays, because the user typed it elsewhere.
  const std::vector<TranscriptLine> lines = {
      trackLine(MeetingTrack::them, 0, 4, "we ship on friday"),
      trackLine(MeetingTrack::me, 0.2, 4.1, "We ship on Friday."),     // echo
      trackLine(MeetingTrack::me, 0.1, 4, "we ship on friday", true),  // dictated
      trackLine(MeetingTrack::me, 5, 7, "what about monday"),          // own words
      trackLine(MeetingTrack::them, 8, 10, "budget is fine", true),    // dictated ref
      trackLine(MeetingTrack::me, 8, 10, "budget is fine"),            // kept
      trackLine(MeetingTrack::them, 12, 14, "same words"),
      trackLine(MeetingTrack::them, 12, 14, "same words"),  // never removed
  };
  const auto kept = EchoFilter::drop(lines);
  // Taking the input and erasing the one echo checks that the other seven lines keep both their
  // content and their order.
  std::vector<TranscriptLine> expected = lines;
  expected.erase(expected.begin() + 1);
  EXPECT_EQ(kept, expected);
  EXPECT_TRUE(EchoFilter::drop({}).empty());
}

}  // namespace
}  // namespace nelva
