/*
 * Checks a regular expression class that searches UTF-8 text. Matches point into the caller's
 * string and give byte offsets, and the same matches drive counting and replacing. Fixed patterns
 * use the constructor, which throws on a bad pattern; patterns put together from escaped text go
 * through compile, which returns an empty optional instead.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NelvaCore/Text/TextPattern.hpp"

namespace nelva {
namespace {

// Copies the matched pieces, so the result can be compared with a list of strings.
std::vector<std::string> matchedTexts(const std::vector<TextPattern::Match>& matches) {
  std::vector<std::string> texts;
  for (const auto& m : matches) texts.emplace_back(m.text);
  return texts;
}

TEST(TextPattern, CaseInsensitiveMatchReturnsTheTextAsItStood) {
  TextPattern link(R"(https?://meet\.google\.com/[a-z]{3}-[a-z]{4}-[a-z]{3})",
                   {.caseInsensitive = true});
  std::string text = "Join HTTPS://MEET.GOOGLE.COM/ABC-DEFG-HIJ now";
  auto match = link.firstMatch(text);
  ASSERT_TRUE(match);
  EXPECT_EQ(match->text, "HTTPS://MEET.GOOGLE.COM/ABC-DEFG-HIJ");
  EXPECT_EQ(match->offset, 5u);
  // The match is a view into the searched string, not a copy, so that string must outlive it.
  EXPECT_EQ(match->text.data(), text.data() + 5);

  TextPattern exact(R"(https?://meet\.google\.com/)");
  EXPECT_FALSE(exact.found(text));
}

TEST(TextPattern, OffsetsAreBytesOfTheUTF8Text) {
  TextPattern at("x+");
  auto match = at.firstMatch("আমি xx");
  ASSERT_TRUE(match);
  EXPECT_EQ(match->offset, 10u);  // three Bengali scalars of three bytes each, then a blank
  EXPECT_EQ(match->text, "xx");
}

TEST(TextPattern, ClassesKnowEveryScript) {
  // Vowel signs have to count as word characters here, or "মিটিং" would break into several
  // matches.
  TextPattern word(R"(\w+)");
  EXPECT_EQ(matchedTexts(word.allMatches("আজ মিটিং, ok!")),
            (std::vector<std::string>{"আজ", "মিটিং", "ok"}));
  TextPattern digits(R"(\d+)");
  EXPECT_EQ(matchedTexts(digits.allMatches("1 ২৩ 45")),
            (std::vector<std::string>{"1", "২৩", "45"}));
  TextPattern spokenNumber("স্পিকার\\s*[0-9০-৯]+");
  auto m = spokenNumber.firstMatch("এখন স্পিকার ১২ বলুন");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->text, "স্পিকার ১২");
}

TEST(TextPattern, GroupsThatTookNoPartAreNone) {
  TextPattern either("(a)|(b)");
  auto m = either.firstMatch("xb");
  ASSERT_TRUE(m);
  // The whole match is not among the groups, so index 0 is the first bracket. A group that took no
  // part is empty, which differs from one that matched no characters.
  ASSERT_EQ(m->groups.size(), 2u);
  EXPECT_FALSE(m->groups[0].has_value());
  ASSERT_TRUE(m->groups[1].has_value());
  EXPECT_EQ(*m->groups[1], "b");
}

TEST(TextPattern, WholeWordLookaroundsCountOnlyStandaloneWords) {
  // The lookarounds reject a letter, mark or digit on either side: "book" fails on the left,
  // "okay" on the right. That leaves "ok", "OK" and the last "ok".
  auto word = TextPattern::compile(
      "(?<![\\p{L}\\p{M}\\p{N}])" + TextPattern::escaped("ok") + "(?![\\p{L}\\p{M}\\p{N}])",
      {.caseInsensitive = true});
  ASSERT_TRUE(word);
  EXPECT_EQ(word->count("ok, OK book okay ok"), 3u);
  EXPECT_EQ(word->count(""), 0u);
}

TEST(TextPattern, MatchesWholeNeedsTheWholeText) {
  TextPattern label("Speaker [0-9]+");
  EXPECT_TRUE(label.matchesWhole("Speaker 12"));
  EXPECT_FALSE(label.matchesWhole("Speaker 12a"));
  EXPECT_FALSE(label.matchesWhole("xSpeaker 1"));
  EXPECT_TRUE(label.found("xSpeaker 1"));
}

TEST(TextPattern, ReplacementTextIsTakenLiterally) {
  TextPattern a("a");
  // In many regex libraries $1 and the backslash have a meaning in replacement text. Here both
  // come out as written.
  EXPECT_EQ(a.replacingAll("banana", "$1\\"), "b$1\\n$1\\n$1\\");
  TextPattern digits("[0-9]+");
  EXPECT_EQ(
      digits.replacingAll(
          "a1b22c", [](const TextPattern::Match& m) { return "<" + std::string(m.text) + ">"; }),
      "a<1>b<22>c");
  EXPECT_EQ(digits.replacingAll("none", "x"), "none");
}

TEST(TextPattern, EmptyMatchesAdvanceThroughTheText) {
  TextPattern maybe("x*");
  // Empty matches stand before "a", before "b" and at the end. The search must step forward after
  // each one, or it would find the same place forever.
  EXPECT_EQ(maybe.count("ab"), 3u);
  EXPECT_EQ(maybe.replacingAll("ab", "-"), "-a-b-");
}

TEST(TextPattern, EscapedTextMatchesOnlyItself) {
  const std::string literal = R"(a.b*c(d)[e]{f}^$|\?+#-&~ /"'!%,:;<=>@_`)";
  auto pattern = TextPattern::compile(TextPattern::escaped(literal));
  ASSERT_TRUE(pattern);
  EXPECT_TRUE(pattern->matchesWhole(literal));
  // Differs from the literal only in X for the dot, so it would match if the dot were left
  // unescaped.
  EXPECT_FALSE(pattern->matchesWhole("aXb*c(d)[e]{f}^$|\\?+#-&~ /\"'!%,:;<=>@_`"));
  auto bangla = TextPattern::compile(TextPattern::escaped("মিটিং (কাল)"));
  ASSERT_TRUE(bangla);
  EXPECT_TRUE(bangla->matchesWhole("মিটিং (কাল)"));
}

TEST(TextPattern, InvalidPatternsFailAsTheCallerAsked) {
  EXPECT_FALSE(TextPattern::compile("(unclosed").has_value());
  EXPECT_THROW(TextPattern("[z-a]"), TextPatternError);
}

TEST(TextPattern, IllFormedInputIsSearchedWithoutFailing) {
  TextPattern b("b");
  // The literal is split because b is a hex digit and would otherwise be read as part of the \xFF
  // escape. The bad byte counts as one, which puts "b" at offset 2.
  auto m = b.firstMatch(
      "a\xFF"
      "b");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->offset, 2u);
}

TEST(TextPattern, LineOptionsChangeAnchorsAndDot) {
  // With multiline the anchors also hold at line breaks, so the middle line matches by itself.
  TextPattern line("^b$", {.multiline = true});
  EXPECT_TRUE(line.found("a\nb\nc"));
  EXPECT_FALSE(TextPattern("^b$").found("a\nb\nc"));
  EXPECT_TRUE(TextPattern("a.b", {.dotMatchesLineBreaks = true}).found("a\nb"));
  EXPECT_FALSE(TextPattern("a.b").found("a\nb"));
}

}  // namespace
}  // namespace nelva
