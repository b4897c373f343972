// The optional downloads' catalogue, the offer for reading a text aloud, and the model credits.

#include <gtest/gtest.h>

#include "NelvaCore/Setup/FeatureDownloads.hpp"

namespace nelva {
namespace {

using FeatureDownloads::ReadingState;

// Titles and a language test as the read-aloud engines would give them; the test here calls a
// text English when it holds no Bengali-block byte sequence (U+0980..U+09FF start with E0 A6/A7).
ReadAloudVoices voices() {
  return {{"Ava", "Ben", "Cara"}, {"Rina", "Sumi", "Tara"}, [](std::string_view text) {
            return text.find("\xE0\xA6") == std::string_view::npos &&
                   text.find("\xE0\xA7") == std::string_view::npos;
          }};
}

TEST(FeatureDownloads, TheVoiceOffersNameTheVoicesInOrder) {
  const auto offers = FeatureDownloads::all(voices());
  ASSERT_EQ(offers.size(), 2u);
  EXPECT_EQ(offers[0],
            (FeatureDownload{"english-voices",
                             "Download the English voices?",
                             "To read English in a natural voice (Ava, Ben or Cara), Quennavale "
                             "needs Chatterbox Turbo. It is a one-time download and stays on this "
                             "Mac.",
                             "Without it, English is read by the Bangla voice or the Mac voice.",
                             {"chatterbox-turbo"},
                             "Read aloud"}));
  EXPECT_EQ(offers[1].id, "bangla-voices");
  EXPECT_EQ(offers[1].message,
            "To read Bangla in a natural voice (Rina, Sumi or Tara), Quennavale needs the "
            "Indic-Speak voice. It is a one-time download and stays on this Mac. It is large, and "
            "while it reads it uses much of the Mac's memory.");
  EXPECT_EQ(offers[1].without, "Without it, the Mac voice reads.");
  EXPECT_EQ(offers[1].models, std::vector<std::string>{"indic-speak"});

  const auto speech = FeatureDownloads::banglaSpeech({});
  EXPECT_EQ(speech.id, "bangla-speech");
  EXPECT_TRUE(speech.models.empty());
  EXPECT_EQ(speech.readyLabel, "Restart Quennavale");
  EXPECT_EQ(FeatureDownloads::banglaSpeech({"core", "flex"}).models,
            (std::vector<std::string>{"core", "flex"}));
}

TEST(FeatureDownloads, ReadingAsksOnlyForTheTextsOwnLanguage) {
  struct Case {
    const char* name;
    std::string text;
    ReadingState state;
    std::optional<std::string> offer;
  };
  const std::vector<Case> cases = {
      {"english, named voice, no model", "Hello there", {}, "english-voices"},
      {"english, system voice", "Hello there", {.englishIsSystemVoice = true}, std::nullopt},
      {"english, model installed", "Hello there", {.hasEnglish = true}, std::nullopt},
      {"english ignores the bangla model", "Hello", {.hasBangla = true}, "english-voices"},
      {"bangla, no model", "আমি", {.hasEnglish = true}, "bangla-voices"},
      {"bangla, model installed", "আমি", {.hasBangla = true}, std::nullopt},
      {"bangla, system voice", "আমি", {.banglaIsSystemVoice = true}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto offer = FeatureDownloads::forReading(c.text, voices(), c.state);
    EXPECT_EQ(offer ? std::optional<std::string>(offer->id) : std::nullopt, c.offer);
  }
}

TEST(ModelCredits, ShowsTheLinesOfTheModelsInUseInTableOrder) {
  EXPECT_EQ(ModelCredits::all().size(), 6u);
  EXPECT_EQ(ModelCredits::shown([](const std::string&) { return true; }).size(), 6u);
  EXPECT_TRUE(ModelCredits::shown([](const std::string&) { return false; }).empty());
  std::vector<std::string> asked;
  const auto lines = ModelCredits::shown([&](const std::string& id) {
    asked.push_back(id);
    return id == "indic-speak" || id == "indicconformer-bn";
  });
  EXPECT_EQ(asked, (std::vector<std::string>{"indicconformer-bn", "indicconformer-600m",
                                             "indic-transcribe-core", "indic-transcribe-flex",
                                             "indic-transcribe-core-int4", "indic-speak"}));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Built with IndicConformer 120M from AI4Bharat (MIT).",
                       "Built with Indic-Speak from Bodhan AI / AI4Bharat (Indic Open Model "
                       "License v1.0)."}));
}

}  // namespace
}  // namespace nelva
