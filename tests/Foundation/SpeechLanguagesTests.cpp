/*
 * Pins the table of recogniser languages and the lookups built on it. The first test fixes the
 * rows and their order, and the later ones rely on that: English comes first, the others follow in
 * table order, and an id that is not found falls back to English. The locale choice adds the
 * dictation language to that lookup. Equality and hashing are checked last, with table rows
 * against values built by hand.
 */
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

#include "NelvaCore/Foundation/SpeechLanguages.hpp"

namespace nelva {
namespace {

TEST(SpeechLanguages, HoldsTheNineRecogniserLanguagesInOrder) {
  struct Row {
    const char* id;
    const char* name;
    const char* english;
  };
  const Row rows[] = {
      {"en-US", "English", "English"},
      {"de-DE", "Deutsch", "German"},
      {"es-ES", "Español", "Spanish"},
      {"fr-FR", "Français", "French"},
      {"it-IT", "Italiano", "Italian"},
      {"pt-BR", "Português", "Portuguese"},
      {"ja-JP", "日本語", "Japanese"},
      {"ko-KR", "한국어", "Korean"},
      {"zh-CN", "中文（普通话）", "Chinese (Mandarin)"},
  };
  const auto& all = SpeechLanguages::all();
  // Stops the test on a mismatch, since the loop below uses the table's size to index rows.
  ASSERT_EQ(all.size(), std::size(rows));
  for (std::size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(rows[i].id);
    EXPECT_EQ(all[i].id(), rows[i].id);
    EXPECT_EQ(all[i].name(), rows[i].name);
    EXPECT_EQ(all[i].english(), rows[i].english);
  }
  // The Chinese name's parentheses are the fullwidth ones, U+FF08 and U+FF09.
  EXPECT_NE(all[8].name().find("\xEF\xBC\x88"), std::string::npos);
  EXPECT_NE(all[8].name().find("\xEF\xBC\x89"), std::string::npos);
  // In UTF-8 an ASCII byte never occurs inside a longer character, so this search can match only a
  // plain parenthesis.
  EXPECT_EQ(all[8].name().find('('), std::string::npos);
}

TEST(SpeechLanguages, EnglishIsTheFirstRowAndOthersAreTheRest) {
  EXPECT_EQ(SpeechLanguages::english(), SpeechLanguage("en-US", "English", "English"));
  const auto others = SpeechLanguages::others();
  ASSERT_EQ(others.size(), 8u);
  EXPECT_EQ(others.front().id(), "de-DE");
  EXPECT_EQ(others.back().id(), "zh-CN");
  for (std::size_t i = 0; i < others.size(); ++i) {
    // Index 0 here is row 1 of the table, de-DE, and index 7 is row 8, zh-CN.
    EXPECT_EQ(others[i], SpeechLanguages::all()[i + 1]);
  }
}

TEST(SpeechLanguages, NamedFindsTheExactIdElseEnglish) {
  struct Case {
    const char* id;
    const char* expected;
  };
  // The id must match byte for byte: a bare language code, other letter case, an underscore or a
  // trailing blank each give English, as does the empty id.
  const Case cases[] = {
      {"fr-FR", "fr-FR"}, {"zh-CN", "zh-CN"}, {"en-US", "en-US"}, {"fr", "en-US"},
      {"", "en-US"},      {"FR-FR", "en-US"}, {"fr_FR", "en-US"}, {"fr-FR ", "en-US"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.id + "\"");
    EXPECT_EQ(SpeechLanguages::named(c.id).id(), c.expected);
  }
  EXPECT_EQ(SpeechLanguages::named("fr-FR").english(), "French");
}

TEST(SpeechLanguages, LocaleFollowsThePickOnlyForEnglishDictation) {
  struct Case {
    LanguageChoice choice;
    const char* picked;
    const char* locale;
  };
  // With english chosen the picked id decides, and an unknown or empty one ends at en-US. With
  // bangla or auto_ the pick is ignored, which the ja-JP rows show.
  const Case cases[] = {
      {LanguageChoice::english, "ja-JP", "ja-JP"}, {LanguageChoice::english, "de-DE", "de-DE"},
      {LanguageChoice::english, "xx-YY", "en-US"}, {LanguageChoice::english, "", "en-US"},
      {LanguageChoice::bangla, "ja-JP", "en-US"},  {LanguageChoice::auto_, "ja-JP", "en-US"},
      {LanguageChoice::auto_, "en-US", "en-US"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(toString(c.choice)) + " " + c.picked);
    EXPECT_EQ(SpeechLanguages::locale(c.choice, c.picked), c.locale);
  }
}

TEST(SpeechLanguage, EqualityAndHashCoverAllThreeFields) {
  const SpeechLanguage french("fr-FR", "Français", "French");
  EXPECT_EQ(french, SpeechLanguages::named("fr-FR"));
  // This and the next two lines each change one field: the cedilla in the name, the region in the
  // id, the first letter of the English name.
  EXPECT_NE(french, SpeechLanguage("fr-FR", "Francais", "French"));
  EXPECT_NE(french, SpeechLanguage("fr-CA", "Français", "French"));
  EXPECT_NE(french, SpeechLanguage("fr-FR", "Français", "french"));
  std::unordered_set<SpeechLanguage> set(SpeechLanguages::all().begin(),
                                         SpeechLanguages::all().end());
  EXPECT_EQ(set.size(), 9u);
  // french was built separately from the row in the set, so finding it needs equal values to have
  // equal hashes.
  EXPECT_TRUE(set.contains(french));
}

}  // namespace
}  // namespace nelva
