#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "NelvaCore/Text/BanglishLexicon.hpp"
#include "NelvaCore/Text/Unicode.hpp"
#include "tests/Text/Spellings.hpp"

namespace nelva {
namespace {

using BanglishLexicon::Entry;
using BanglishLexicon::Rule;

// The lexicon as it is maintained: 120 lines, 5,086 bytes of UTF-8, no newline after the last.
constexpr std::size_t lexiconLines = 120;
constexpr std::size_t lexiconBytes = 5086;
// Its spellings once the two repeated ones (in "anyway" and "client") have collapsed.
constexpr std::size_t lexiconSpellings = 174;

std::vector<std::string_view> linesOf(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t at = text.find('\n'); at != std::string_view::npos;
       at = text.find('\n', start)) {
    lines.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  lines.push_back(text.substr(start));
  return lines;
}

const Entry* find(const BanglishLexicon::SpellingMap& map, std::string_view spelling) {
  auto it = map.find(Unicode::canonicalKey(spelling));
  return it == map.end() ? nullptr : &it->second;
}

TEST(BanglishLexicon, TableIsStoredWholeAsMaintained) {
  const std::string_view table = BanglishLexicon::table();
  EXPECT_EQ(table.size(), lexiconBytes);
  const auto lines = linesOf(table);
  ASSERT_EQ(lines.size(), lexiconLines);
  EXPECT_FALSE(table.ends_with('\n'));
  EXPECT_EQ(lines.front(),
            "actually = অ্যাকচুয়ালি, একচুয়ালি, অ্যাকচুলি, একচুলি, এ্যাকচুয়ালি, অ্যাকচুয়েলি, "
            "একচুয়েলি");
  EXPECT_EQ(lines[10], "bug ~bare = বাগ");
  EXPECT_EQ(lines[13], "call ~kor = কল");
  EXPECT_EQ(lines[2], "anyway = এনিওয়ে, এনিওয়ে");
  EXPECT_EQ(lines.back(), "website = ওয়েবসাইট");
  for (std::string_view line : lines) {
    SCOPED_TRACE(std::string(line));
    EXPECT_NE(line.find(" = "), std::string_view::npos);
    EXPECT_FALSE(line.ends_with(' '));
  }
  EXPECT_TRUE(Unicode::isNFC(table));
}

TEST(BanglishLexicon, EntriesHoldEverySpellingOnceWithItsRule) {
  const auto& entries = BanglishLexicon::entries();
  EXPECT_EQ(entries.size(), lexiconSpellings);
  struct Case {
    std::string_view spelling;
    Entry entry;
  };
  const Case cases[] = {
      {"মিটিং", {"meeting", Rule::always}},
      {"একচুয়েলি", {"actually", Rule::always}},
      {"এনিওয়ে", {"anyway", Rule::always}},
      {"কল", {"call", Rule::kor}},
      {"চেক", {"check", Rule::kor}},
      {"ডান", {"done", Rule::kor}},
      {"রান", {"run", Rule::kor}},
      {"বাগ", {"bug", Rule::bare}},
      {"সো", {"so", Rule::bare}},
      {"ওকে", {"okay", Rule::whole}},
      {"ফলো আপ", {"follow up", Rule::always}},
      {"ফলোআপ", {"follow up", Rule::always}},
      {"থ্যাঙ্ক ইউ", {"thank you", Rule::always}},
      {"পুল রিকোয়েস্ট", {"pull request", Rule::always}},
      {"এপিয়াই", {"API", Rule::always}},
      {"ক্লায়েন্ট", {"client", Rule::always}},
  };
  for (const Case& c : cases) {
    for (const auto& spelling : testing::bothSpellings) {
      SCOPED_TRACE(std::string(c.spelling) + ", " + spelling.name);
      const Entry* entry = find(entries, spelling.spell(c.spelling));
      ASSERT_NE(entry, nullptr);
      EXPECT_EQ(*entry, c.entry);
    }
  }
  for (const auto& [spelling, entry] : entries) {
    EXPECT_TRUE(Unicode::isNFC(spelling)) << spelling;
    EXPECT_FALSE(entry.english.ends_with(' ')) << entry.english;
  }
}

TEST(BanglishLexicon, ParseTakesRulesCollapsesBlanksAndSkipsWhatItCannotRead) {
  const std::string text =
      "\n"
      "  team  = টিম,  টি\u09AF\u09BC  ম , , টিম\n"  // padded, decomposed, empty and repeated
      "run ~kor = রান\n"
      "bug~bare = বাগ\n"      // a rule cut off without a blank before it
      "okay ~whole  = ওকে\n"  // trimmed again after the rule is cut off
      "broken line\n"
      "a = b = c\n"
      "team = অন্য, টিম\n"  // a spelling keeps its first entry
      "\n";
  const auto map = BanglishLexicon::parse(text);
  struct Case {
    std::string_view spelling;
    Entry entry;
  };
  const Case cases[] = {
      {"টিম", {"team", Rule::always}}, {"টি\u09DF ম", {"team", Rule::always}},
      {"রান", {"run", Rule::kor}},     {"বাগ", {"bug", Rule::bare}},
      {"ওকে", {"okay", Rule::whole}},  {"অন্য", {"team", Rule::always}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.spelling));
    const Entry* entry = find(map, c.spelling);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(*entry, c.entry);
  }
  EXPECT_EQ(map.size(), std::size(cases));
  EXPECT_EQ(find(map, "b"), nullptr);
  EXPECT_EQ(find(map, ""), nullptr);
  EXPECT_TRUE(BanglishLexicon::parse("").empty());
}

TEST(BanglishLexicon, EndingsAreInTableOrderAndComposed) {
  const auto endings = BanglishLexicon::endings();
  ASSERT_EQ(endings.size(), 26u);
  EXPECT_EQ(endings[0].attached, "গুলোতে");
  EXPECT_EQ(endings[3].attached, "গুলো");
  EXPECT_EQ(endings[12].attached, "\u09AF\u09BC\u09C7\u09B0");
  EXPECT_EQ(endings[12].written, "\u098F\u09B0");
  EXPECT_EQ(endings[22].attached, "\u09C7");
  EXPECT_EQ(endings[22].written, "\u098F");
  EXPECT_EQ(endings[25].attached, "\u09B0");
  for (std::size_t i = 0; i < endings.size(); ++i) {
    SCOPED_TRACE(endings[i].attached);
    EXPECT_TRUE(Unicode::isNFC(endings[i].attached));
    // An ending that another one ends in must be tried after it, or it would never be reached.
    for (std::size_t later = i + 1; later < endings.size(); ++later) {
      EXPECT_FALSE(endings[later].attached.size() > endings[i].attached.size() &&
                   endings[later].attached.ends_with(endings[i].attached))
          << endings[later].attached;
    }
  }
}

TEST(BanglishLexicon, KorVerbsAreFormsOfKoraAndHowa) {
  struct Case {
    std::string_view word;
    bool korVerb;
  };
  const Case cases[] = {
      {"করা", true},     {"করে", true},  {"করব", true},   {"করছি", true},  {"করলাম", true},
      {"কর", true},      {"করতে", true}, {"হয়েছে", true}, {"হয়ে", true},   {"হইছে", true},
      {"হইসে", true},    {"ক", false},   {"কা", false},   {"কিরে", false}, {"হয়", false},
      {"হয়েছেন", false}, {"দাও", false}, {"", false},     {"kor", false},  {"হয়েছে,", false},
  };
  for (const Case& c : cases) {
    for (const auto& spelling : testing::bothSpellings) {
      SCOPED_TRACE(std::string(c.word) + ", " + spelling.name);
      EXPECT_EQ(BanglishLexicon::isKorVerb(spelling.spell(c.word)), c.korVerb);
    }
  }
}

}  // namespace
}  // namespace nelva
