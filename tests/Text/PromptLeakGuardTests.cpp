#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NelvaCore/Foundation/UUID.hpp"
#include "NelvaCore/Text/LLMCleaner.hpp"
#include "NelvaCore/Text/PromptLeakGuard.hpp"
#include "tests/Text/Spellings.hpp"

namespace nelva {
namespace {

using Texts = std::vector<std::string>;

TEST(PromptLeakGuard, TokensCutAtWhitespaceAndTheSeventeenSeparators) {
  struct Case {
    std::string text;
    Texts tokens;
  };
  const Case cases[] = {
      {"", {}},
      {"a,b.c?d!e;f:g", {"a", "b", "c", "d", "e", "f", "g"}},
      {"\u201Cquoted\u201D \u2018single\u2019 \"x\" 'y'", {"quoted", "single", "x", "y"}},
      {"(a) [b]", {"a", "b"}},
      {"আমি।তুমি", {"আমি", "তুমি"}},
      {"well-known", {"well-known"}},
      {"{a} <b>", {"{a}", "<b>"}},
      {"A\nB\u2028C\u00A0D\tE", {"A", "B", "C", "D", "E"}},
      {"Case Kept", {"Case", "Kept"}},
      {"  ,,  ", {}},
      {"cafe\u0301!", {"cafe\u0301"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(PromptLeakGuard::tokens(c.text), c.tokens);
  }
}

TEST(PromptLeakGuard, SentencesEndAtLineBreaksAndSentenceMarks) {
  struct Case {
    std::string text;
    Texts sentences;
  };
  const Case cases[] = {
      {"one. two? three! four। five", {"one.", "two?", "three!", "four।", "five"}},
      {"line one\nline two", {"line one", "line two"}},
      {"a\r\nb\u2029c", {"a", "b", "c"}},
      {"wait... then.", {"wait...", "then."}},
      {"  spaced .  ", {"spaced ."}},
      {"\n\n \t\n", {}},
      {"?!", {"?", "!"}},
      {"3.5 kg", {"3.", "5 kg"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(PromptLeakGuard::sentences(c.text), c.sentences);
  }
}

TEST(PromptLeakGuard, StripLabelRemovesLeadingLabelsInAnyOrder) {
  struct Case {
    std::string sentence;
    std::string stripped;
  };
  const Case cases[] = {
      {"Answer: Corrected: text", "text"},
      {"Corrected: Answer: text", "text"},
      {"  A:  text ", "text"},
      {"ANSWER:text", "text"},
      {"a: b: a: x", "x"},
      {"উত্তর: বাক্য: আমি যাব", "আমি যাব"},
      {"সংশোধিত:আমি যাব", "আমি যাব"},
      {"Answer:", ""},
      {"answers: x", "answers: x"},
      {"text: a:", "text: a:"},
      {"বাক্যটি: আমি", "বাক্যটি: আমি"},
      {"Output : x", "Output : x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sentence);
    EXPECT_EQ(PromptLeakGuard::stripLabel(c.sentence), c.stripped);
  }
}

TEST(PromptLeakGuard, CloseTokensAreNearSpellingsOfAtLeastThreeScalars) {
  struct Case {
    std::string a;
    std::string b;
    bool close;
  };
  const Case cases[] = {
      {"alpha", "alphx", true},
      {"ab", "ab", false},  // too short, even when equal
      {"ab", "abc", false},
      {"abc", "abd", true},
      {"abc", "xyz", false},
      {"abcde", "abcdefgh", true},          // lengths 5 and 8: 3 <= 16/5, distance 3 <= 3.2
      {"abcde", "abcdefghi", false},        // lengths 5 and 9: 4 > 18/5
      {"abcd", "abcdefg", false},           // lengths 4 and 7: 3 > 14/5
      {"abcdefghij", "abcdefxxxx", true},   // distance 4 = 0.4 * 10
      {"abcdefghij", "abcdexxxxx", false},  // distance 5
      {"অফিসে", "অফিস", true},              // five and four scalars
      {"যাবো", "যাব", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    EXPECT_EQ(PromptLeakGuard::close(c.a, c.b), c.close);
    EXPECT_EQ(PromptLeakGuard::close(c.b, c.a), c.close);
  }
}

TEST(PromptLeakGuard, OverlapIsTheShareOfTokensFoundOrCloseInTheInputs) {
  struct Case {
    std::string text;
    Texts inputs;
    double overlap;
  };
  const Texts inputs = {"alpha beta", "gamma delta"};
  const Case cases[] = {
      {"", inputs, 0.0},
      {"!!! ...", inputs, 0.0},
      {"alpha beta gamma delta", inputs, 1.0},
      {"ALPHA, Beta!", inputs, 1.0},
      {"alpha beta xqz wvy", inputs, 0.5},
      {"alpha xqz wvy kjh", inputs, 0.25},
      {"alphx betx", inputs, 1.0},           // near spellings count
      {"ab ce cf", {"ab cd", ""}, 1.0 / 3},  // short tokens count only when equal
      {"anything", {}, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_DOUBLE_EQ(PromptLeakGuard::overlap(c.text, c.inputs), c.overlap);
  }
}

// Model replies against the prompt LLMCleaner sends, with what the guard lets through.
TEST(PromptLeakGuard, CleanKeepsOnlyWhatReadsLikeTheInputs) {
  struct Case {
    std::string name;
    std::string live;
    std::string second;
    std::string reply;
    std::string kept;
  };
  const std::string live = "আমি কাল অফিসে যাব";
  const std::string second = "আমি কাল অফিসে যাবো";
  const Case cases[] = {
      {"a plain answer", live, second, "আমি কাল অফিসে যাবো", "আমি কাল অফিসে যাবো"},
      {"a label", live, second, "Answer: আমি কাল অফিসে যাবো", "আমি কাল অফিসে যাবো"},
      {"two labels", live, second, "উত্তর: সংশোধিত: আমি কাল অফিসে যাবো।", "আমি কাল অফিসে যাবো।"},
      {"the live reading behind its label", live, second, "A: " + live, live},
      {"only a label", live, second, "Answer:", ""},
      {"an empty reply", live, second, "", ""},
      {"markers drop the sentence", live, second,
       "The speaker most likely said: আমি কাল অফিসে যাবো।", ""},
      {"a Bangla marker", live, second, "বক্তা সম্ভবত বলেছেন আমি কাল অফিসে যাবো", ""},
      {"commentary after the answer", live, second,
       "আমি কাল অফিসে যাবো। This is the corrected sentence.", "আমি কাল অফিসে যাবো।"},
      {"a copied instruction after the answer", live, second,
       "আমি কাল অফিসে যাবো। Fix only words that were clearly misheard.", "আমি কাল অফিসে যাবো।"},
      {"a copied instruction alone", live, second, "Keep the wording, dialect and word choice.",
       ""},
      {"a marker that the inputs hold is no evidence", "dictation app টা খোলো",
       "ডিকটেশন app টা খোলো", "dictation app টা খোলো", "dictation app টা খোলো"},
      {"a marker in the inputs does not excuse another", "dictation app টা খোলো",
       "ডিকটেশন app টা খোলো", "the speaker said dictation app টা খোলো", ""},
      {"reads like neither input", live, second, "I will go to the office tomorrow.", ""},
      {"exactly half of the tokens", "alpha beta", "gamma", "alpha beta xqz wvy",
       "alpha beta xqz wvy"},
      {"one token of four", "alpha beta", "gamma", "alpha xqz wvy kjh", ""},
      {"case is kept", "meeting at ten", "meeting at ten", "Meeting at ten.", "Meeting at ten."},
      {"every sentence that passes is kept", live, second, "আমি কাল অফিসে যাবো! আমি যাবো?",
       "আমি কাল অফিসে যাবো! আমি যাবো?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> prompt = {LLMCleaner::prefix({}),
                                             LLMCleaner::mergeBody(c.live, c.second)};
    EXPECT_EQ(PromptLeakGuard::clean(c.reply, {c.live, c.second}, prompt), c.kept);
  }
}

TEST(PromptLeakGuard, EchoOfTheDictionaryWordsIsDropped) {
  const DictionaryEntry entry{.id = makeUUID(),
                              .written = "গুলশান",
                              .soundsLike = {},
                              .language = EntryLanguage::both,
                              .source = EntrySource::user,
                              .enabled = true};
  const std::string live = "গুলশান অফিসে মিটিং আছে";
  const std::string second = "গুলশান অফিসে মিটিং আছে";
  const std::vector<std::string> prompt = {LLMCleaner::prefix({entry}),
                                           LLMCleaner::mergeBody(live, second)};
  EXPECT_EQ(PromptLeakGuard::clean(live + "। Names and words this speaker uses: গুলশান.",
                                   {live, second}, prompt),
            live + "।");
  EXPECT_EQ(PromptLeakGuard::clean(live, {live, second}, prompt), live);
}

// A run of four words that the inputs share with the prompt is the inputs' own, not a leak.
TEST(PromptLeakGuard, FourWordRunsOfTheInputsAreNotALeak) {
  const std::string live = "fix only words that matter";
  const std::string second = "fix only words that matter";
  const std::vector<std::string> prompt = {LLMCleaner::prefix({}),
                                           LLMCleaner::mergeBody(live, second)};
  EXPECT_EQ(PromptLeakGuard::clean("Fix only words that matter.", {live, second}, prompt),
            "Fix only words that matter.");
  EXPECT_EQ(
      PromptLeakGuard::clean("fix only words that were clearly misheard", {live, second}, prompt),
      "");
}

TEST(PromptLeakGuard, ComparesTextsByCanonicalEquivalence) {
  const std::string live = "আমি কাল অফিসে যাবো";  // precomposed vowel sign
  const std::string reply = testing::decomposedSpelling("আমি কাল অফিসে যাবো।");
  ASSERT_NE(reply, "আমি কাল অফিসে যাবো।");
  const std::vector<std::string> prompt = {LLMCleaner::prefix({}),
                                           LLMCleaner::mergeBody(live, live)};
  // The reply comes back in its own spelling.
  EXPECT_EQ(PromptLeakGuard::clean(reply, {live, live}, prompt), reply);
  // A marker spelled the other way is found all the same.
  const std::string marker = testing::decomposedSpelling("সংশোধিত বাক্য");
  ASSERT_NE(marker, "সংশোধিত বাক্য");
  EXPECT_EQ(PromptLeakGuard::clean(marker + " " + live, {live, live}, prompt), "");
}

}  // namespace
}  // namespace nelva
