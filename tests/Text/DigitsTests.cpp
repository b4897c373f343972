#include <gtest/gtest.h>

#include <string>

#include "NelvaCore/Text/Digits.hpp"

namespace nelva {
namespace {

using Digits::Style;

TEST(Digits, ConvertsBetweenTheTwoDigitBlocks) {
  EXPECT_EQ(Digits::toBangla("2025-01-15"), "২০২৫-০১-১৫");
  EXPECT_EQ(Digits::toLatin("২০২৫-০১-১৫"), "2025-01-15");
  EXPECT_EQ(Digits::toBangla("0123456789"), "০১২৩৪৫৬৭৮৯");
  EXPECT_EQ(Digits::toLatin("০১২৩৪৫৬৭৮৯"), "0123456789");
  EXPECT_EQ(Digits::toBangla(""), "");
  EXPECT_EQ(Digits::map("০১২ and १२", U'\u09E6', U'0'), "012 and १२");
  EXPECT_EQ(Digits::map("१२३", U'\u0966', U'0'), "123");
  // Unreadable bytes are copied as they are.
  EXPECT_EQ(Digits::toBangla("1\xFF"
                             "2"),
            "১\xFF"
            "২");
}

TEST(Digits, ApplyFollowsTheStyleAndTheDominantScript) {
  struct Case {
    const char* name;
    std::string text;
    Style style;
    std::string result;
  };
  const Case cases[] = {
      {"bangla", "meet at 3", Style::bangla, "meet at ৩"},
      {"latin", "আমি ৩টায় যাব", Style::latin, "আমি 3টায় যাব"},
      {"ASCII digit in a Bangla sentence", "আমি 3টায় যাব", Style::matchScript, "আমি ৩টায় যাব"},
      {"Bengali digit in an English sentence", "meet at ৩ pm", Style::matchScript, "meet at 3 pm"},
      {"Bengali digits alone dominate", "১২৩", Style::matchScript, "১২৩"},
      {"ASCII digits alone are Latin", "123", Style::matchScript, "123"},
      {"a tie is Latin", "abc আমি ৫", Style::matchScript, "abc আমি 5"},
      {"Bengali digits count as Bengali", "৫৫ 5 a", Style::matchScript, "৫৫ ৫ a"},
      {"mixed digits in a Bangla text", "৩ টা থেকে 5 টা", Style::matchScript, "৩ টা থেকে ৫ টা"},
      {"other scripts' digits untouched", "१२ \uFF13 4", Style::bangla, "१२ \uFF13 ৪"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Digits::apply(c.text, c.style), c.result);
  }
}

TEST(Digits, TextWithoutDigitsComesBackUnchanged) {
  for (Style style : allValues<Style>()) {
    for (const std::string text : {"", "hello world", "আমি ভালো আছি।", "hello, আমি!"}) {
      SCOPED_TRACE(std::string(toString(style)) + ": " + text);
      EXPECT_EQ(Digits::apply(text, style), text);
    }
  }
}

TEST(Digits, StyleCodesAsItsName) {
  ASSERT_EQ(allValues<Style>().size(), 3u);
  EXPECT_EQ(allValues<Style>()[0], Style::bangla);
  EXPECT_EQ(allValues<Style>()[2], Style::matchScript);
  for (Style style : allValues<Style>()) {
    Json json = style;
    EXPECT_EQ(json.get<Style>(), style);
    EXPECT_EQ(parseEnum<Style>(toString(style)), style);
  }
  EXPECT_EQ(Json(Style::matchScript), Json("matchScript"));
  EXPECT_EQ(parseEnum<Style>("matchscript"), std::nullopt);
  EXPECT_THROW(Json("Bangla").get<Style>(), JsonDecodingError);
  EXPECT_THROW(Json(nullptr).get<Style>(), JsonDecodingError);
}

}  // namespace
}  // namespace nelva
