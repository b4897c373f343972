/*
 * Checks the English and Bangla voice enums against their raw names, JSON forms, titles, speaker
 * names and voice folders. The mac value is the special case throughout: it has no speaker or
 * folder of its own and borrows another voice's when something must be rendered.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "NelvaCore/Foundation/Json.hpp"
#include "NelvaCore/ReadAloud/ReadAloudVoices.hpp"

namespace nelva {
namespace {

TEST(ReadAloudVoices, RawValuesRoundTripAndNothingElseParses) {
  // Walking allValues covers each listed voice without naming it here.
  for (EnglishVoice voice : allValues<EnglishVoice>()) {
    SCOPED_TRACE(std::string(toString(voice)));
    EXPECT_EQ(parseEnum<EnglishVoice>(toString(voice)), voice);
    EXPECT_EQ(Json(voice).get<EnglishVoice>(), voice);
  }
  for (ReadAloudVoice voice : allValues<ReadAloudVoice>()) {
    SCOPED_TRACE(std::string(toString(voice)));
    EXPECT_EQ(Json(voice).get<ReadAloudVoice>(), voice);
  }
  EXPECT_EQ(allValues<EnglishVoice>().back(), EnglishVoice::mac);
  // Letter case counts in both parsers, but they fail differently: parseEnum returns nullopt,
  // while JSON decoding throws.
  EXPECT_EQ(parseEnum<EnglishVoice>("Maya"), std::nullopt);
  EXPECT_THROW(Json("MAC").get<ReadAloudVoice>(), JsonDecodingError);
}

TEST(ReadAloudVoices, TitlesAndSpeakers) {
  EXPECT_EQ(title(EnglishVoice::james), "James");
  EXPECT_EQ(title(EnglishVoice::mac), "Mac voice");
  EXPECT_EQ(title(ReadAloudVoice::mac), "Mac voice");
  EXPECT_EQ(speaker(ReadAloudVoice::mac), std::nullopt);
  EXPECT_EQ(speaker(ReadAloudVoice::nila), "Nila");
  EXPECT_EQ(speakerFor(ReadAloudVoice::arif), "Arif");
  // speaker reports that mac has none; speakerFor falls back to the first listed voice.
  EXPECT_EQ(speakerFor(ReadAloudVoice::mac), speakerFor(allValues<ReadAloudVoice>().front()));
  EXPECT_EQ(speakerFor(ReadAloudVoice::rani), "Rani");
}

TEST(ReadAloudVoices, EnglishVoicesHaveShippedFoldersAndMacRendersTheFirst) {
  EXPECT_EQ(folder(EnglishVoice::mac), std::nullopt);
  EXPECT_EQ(renderedVoice(EnglishVoice::mac), EnglishVoice::maya);
  EXPECT_EQ(renderedVoice(EnglishVoice::olivia), EnglishVoice::olivia);
  for (EnglishVoice voice : {EnglishVoice::maya, EnglishVoice::james, EnglishVoice::olivia}) {
    const auto path = folder(voice);
    ASSERT_TRUE(path);
    EXPECT_TRUE(std::filesystem::is_directory(*path));
    // The folder lies at ChatterboxVoices/<voice>/<folder>, so the raw name is also a directory
    // name.
    EXPECT_EQ(path->parent_path().filename(), toString(voice));
    EXPECT_EQ(path->parent_path().parent_path().filename(), "ChatterboxVoices");
  }
}

}  // namespace
}  // namespace nelva
