/*
 * Fixes the value semantics of the speech types: how they compare, hash, default, join into text
 * and travel through JSON. Tables of cases drive the text and parsing tests, while the equality
 * tests change one field at a time, so a field left out of a comparison makes one of them fail.
 * The language tests go through the generic enum helpers, and the JSON form uses the same case
 * names as the parser.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <unordered_set>
#include <vector>

#include "NelvaCore/Foundation/Json.hpp"
#include "NelvaCore/Foundation/SpeechTypes.hpp"

namespace nelva {
namespace {

// Leaves timing and confidence at their defaults, for tests that look only at the text.
Word word(std::string text) { return Word{.text = std::move(text)}; }

TEST(SampleRate, IsSixteenKilohertz) { EXPECT_EQ(nelvaSampleRate, 16000.0); }

TEST(SegmentText, JoinsWordTextsWithSingleBlanksAndTrimsNothing) {
  struct Case {
    std::vector<std::string> words;
    std::string text;
  };
  // A blank goes between neighbours even when a word is empty: "A", "", "B" has two joints and so
  // two blanks, and two empty words give a single blank. No words give the empty string.
  const Case cases[] = {
      {{}, ""},
      {{"one"}, "one"},
      {{"A", "B"}, "A B"},
      {{"A", "", "B"}, "A  B"},
      {{"", ""}, " "},
      {{" padded ", "x"}, " padded  x"},
      {{"আমি", "ভালো,", "আছি।"}, "আমি ভালো, আছি।"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.text + "\"");
    Segment segment{.id = "", .words = {}, .language = SpokenLanguage::bangla, .isFinal = false};
    for (const auto& text : c.words) segment.words.push_back(word(text));
    EXPECT_EQ(segment.text(), c.text);
  }
}

TEST(SpokenLanguage, ParsesOnlyItsExactCaseNames) {
  struct Case {
    const char* text;
    std::optional<SpokenLanguage> language;
  };
  // Letter case and blanks count, and a language code such as bn is not a case name.
  const Case cases[] = {
      {"english", SpokenLanguage::english},
      {"bangla", SpokenLanguage::bangla},
      {"Bangla", std::nullopt},
      {"ENGLISH", std::nullopt},
      {"bangla ", std::nullopt},
      {"", std::nullopt},
      {"bn", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseEnum<SpokenLanguage>(c.text), c.language);
  }
  // Compares the order as well as the contents.
  EXPECT_EQ(allValues<SpokenLanguage>(),
            (std::array{SpokenLanguage::english, SpokenLanguage::bangla}));
}

TEST(SpokenLanguage, CodesInJsonAsItsCaseName) {
  for (SpokenLanguage language : allValues<SpokenLanguage>()) {
    const Json json = language;
    EXPECT_EQ(json, Json(std::string(toString(language))));
    EXPECT_EQ(JsonFields::decode<SpokenLanguage>(json), language);
  }
  // A misspelt name, a number, null and an array around a valid name must all end in the same
  // error type.
  for (const Json& bad : {Json("Bangla"), Json(1), Json(nullptr), Json::array({"bangla"})}) {
    SCOPED_TRACE(bad.dump());
    EXPECT_THROW(JsonFields::decode<SpokenLanguage>(bad), JsonDecodingError);
  }
  // Inside an object, the fault names its key.
  try {
    JsonFields::required<SpokenLanguage>(Json{{"language", "Bangla"}}, "language");
    // Reached only when nothing was thrown; without it the catch block would be skipped and the
    // test would pass.
    ADD_FAILURE() << "decoded an unknown language";
  } catch (const JsonDecodingError& error) {
    EXPECT_EQ(error.path(), "language");
  }
}

TEST(Word, EqualityAndHashCoverAllFourFields) {
  const Word base{.text = "ami", .start = 0.5, .end = 0.9, .confidence = std::nullopt};
  Word sameAgain = base;
  EXPECT_EQ(base, sameAgain);
  EXPECT_EQ(std::hash<Word>{}(base), std::hash<Word>{}(sameAgain));

  // Each entry differs from base in one field. The last two also keep a confidence of 0 apart from
  // having none.
  const Word variants[] = {
      {.text = "amI", .start = 0.5, .end = 0.9, .confidence = std::nullopt},
      {.text = "ami", .start = 0.4, .end = 0.9, .confidence = std::nullopt},
      {.text = "ami", .start = 0.5, .end = 1.0, .confidence = std::nullopt},
      {.text = "ami", .start = 0.5, .end = 0.9, .confidence = 0.5f},
      {.text = "ami", .start = 0.5, .end = 0.9, .confidence = 0.0f},
  };
  std::unordered_set<Word> set{base};
  for (const Word& other : variants) {
    EXPECT_NE(base, other) << other.text;
    set.insert(other);
  }
  // Base and its five variants make 6 entries; two values that compared equal would have merged
  // into one.
  EXPECT_EQ(set.size(), 1u + std::size(variants));
}

TEST(Word, DefaultsToNoTimingAndNoConfidence) {
  const Word plain{.text = "hello"};
  EXPECT_EQ(plain.start, 0);
  EXPECT_EQ(plain.end, 0);
  EXPECT_FALSE(plain.confidence.has_value());
}

TEST(TranscriptEvent, GivesThePayloadOfEitherCase) {
  const Segment open{.id = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F",
                     .words = {word("ami")},
                     .language = SpokenLanguage::bangla,
                     .isFinal = false};
  Segment settled = open;
  settled.isFinal = true;
  const auto live = TranscriptEvent::makeVolatile(open);
  const auto final = TranscriptEvent::makeFinal(settled);
  EXPECT_EQ(live.kind, TranscriptEvent::Kind::volatile_);
  EXPECT_FALSE(live.isFinal());
  EXPECT_EQ(live.segment, open);
  EXPECT_EQ(final.kind, TranscriptEvent::Kind::final);
  EXPECT_TRUE(final.isFinal());
  EXPECT_EQ(final.segment, settled);
  // Both events are built from the same open segment, so only the kind can tell them apart.
  EXPECT_NE(live, TranscriptEvent::makeFinal(open)) << "the case is part of the value";
  EXPECT_EQ(toString(live.kind), "volatile");
  EXPECT_EQ(toString(final.kind), "final");
}

TEST(TextPrompt, IsEqualOnlyWithAllThreeFieldsEqual) {
  const TextPrompt prompt{.prefix = "system", .body = "user", .maxTokens = 400};
  EXPECT_EQ(prompt, (TextPrompt{.prefix = "system", .body = "user", .maxTokens = 400}));
  // The three variants differ by letter case in the prefix, a trailing blank in the body, and one
  // token in the limit.
  EXPECT_NE(prompt, (TextPrompt{.prefix = "System", .body = "user", .maxTokens = 400}));
  EXPECT_NE(prompt, (TextPrompt{.prefix = "system", .body = "user ", .maxTokens = 400}));
  EXPECT_NE(prompt, (TextPrompt{.prefix = "system", .body = "user", .maxTokens = 401}));
}

}  // namespace
}  // namespace nelva
