#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "NelvaCore/Text/Unicode.hpp"

namespace nelva {
namespace {

using Unicode::GeneralCategory;

std::vector<std::string> asStrings(const std::vector<std::string_view>& views) {
  return {views.begin(), views.end()};
}

// ---- Characters ---------------------------------------------------------------------------------

struct GraphemeCase {
  const char* name;
  std::string text;
  std::vector<std::string> characters;
};

TEST(UnicodeGraphemes, CutsTextIntoUserPerceivedCharacters) {
  const GraphemeCase cases[] = {
      {"empty", "", {}},
      {"ascii", "abc", {"a", "b", "c"}},
      {"CR LF is one character", "a\r\nb", {"a", "\r\n", "b"}},
      {"lone CR and LF", "\n\r", {"\n", "\r"}},
      {"combining acute after ASCII", "e\u0301x", {"e\u0301", "x"}},
      {"vowel signs and anusvara", "মিটিং", {"মি", "টিং"}},
      {"conjunct ksa", "ক্ষমা", {"ক্ষ", "মা"}},
      {"three-consonant conjunct", "স্ত্রী", {"স্ত্রী"}},
      {"ra with joiner before virama", "র\u200D্যাব", {"র\u200D্যা", "ব"}},
      {"nukta decomposed", "\u09AF\u09BC\u09BEও", {"\u09AF\u09BC\u09BE", "ও"}},
      {"nukta precomposed", "\u09DF\u09BEও", {"\u09DF\u09BE", "ও"}},
      {"vowel then virama is no conjunct", "অ্যাম্", {"অ্", "যা", "ম্"}},
      {"virama before a blank", "ক্ কা", {"ক্", " ", "কা"}},
      {"mixed scripts", "ok ওকে", {"o", "k", " ", "ও", "কে"}},
      {"devanagari conjunct", "क्षि", {"क्षि"}},
      {"emoji with joiner", "\U0001F469\u200D\U0001F4BB!", {"\U0001F469\u200D\U0001F4BB", "!"}},
      {"flag", "\U0001F1E7\U0001F1E9", {"\U0001F1E7\U0001F1E9"}},
      {"ill-formed byte",
       "a\xFF"
       "b",
       {"a", "\xFF", "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(asStrings(Unicode::graphemes(c.text)), c.characters);
    EXPECT_EQ(Unicode::graphemeCount(c.text), c.characters.size());
    EXPECT_EQ(std::string(Unicode::firstGrapheme(c.text)),
              c.characters.empty() ? "" : c.characters.front());
    EXPECT_EQ(std::string(Unicode::lastGrapheme(c.text)),
              c.characters.empty() ? "" : c.characters.back());
  }
}

TEST(UnicodeGraphemes, ViewsPointIntoTheCallersText) {
  std::string text = "আমি ok";
  auto characters = Unicode::graphemes(text);
  ASSERT_FALSE(characters.empty());
  EXPECT_EQ(characters.front().data(), text.data());
  EXPECT_EQ(characters.back().data() + characters.back().size(), text.data() + text.size());
}

TEST(UnicodeGraphemes, ForEachStopsWhenAsked) {
  std::vector<std::string> seen;
  Unicode::forEachGrapheme("ক্ষমা ok", [&](std::string_view character) {
    seen.emplace_back(character);
    return seen.size() < 2;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"ক্ষ", "মা"}));
}

// A visitor may itself walk characters (a script test per character does): the outer walk must
// go on from its own place, whatever the inner walks did on the same thread.
TEST(UnicodeGraphemes, WalksNestedInAVisitorStayIndependent) {
  struct Case {
    const char* name;
    std::string outer;
    std::string inner;
  };
  const Case cases[] = {
      {"Bangla inside Bangla", "কাকিকু মা", "ঢাকা"},
      {"a longer inner text", "কাকিকু মা", "মিটিং-এ ক্ষমা চাই, ok?"},
      {"ASCII inside Bangla", "কাকিকু মা", "plain"},
      {"Bangla inside mixed", "ok ক্ষমা e\u0301 স্ত্রী", "আমি"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto expected = asStrings(Unicode::graphemes(c.outer));
    const std::size_t innerCount = Unicode::graphemeCount(c.inner);

    std::vector<std::string> seen;
    std::vector<std::size_t> counted;
    Unicode::forEachGrapheme(c.outer, [&](std::string_view character) {
      seen.emplace_back(character);
      counted.push_back(Unicode::graphemeCount(c.inner));
      return true;
    });
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(counted, std::vector<std::size_t>(expected.size(), innerCount));

    // Two levels deep, and an inner walk over the very text the outer one walks.
    seen.clear();
    Unicode::forEachGrapheme(c.outer, [&](std::string_view character) {
      seen.emplace_back(character);
      Unicode::forEachGrapheme(c.inner, [&](std::string_view) {
        EXPECT_EQ(asStrings(Unicode::graphemes(c.outer)), expected);
        return true;
      });
      return true;
    });
    EXPECT_EQ(seen, expected);
  }
}

// Deeper than any visitor of the library nests, each level checking its own pieces.
TEST(UnicodeGraphemes, DeeplyNestedWalksEachKeepTheirPlace) {
  const std::string text = "মিটিং ক্ষমা";
  const auto expected = asStrings(Unicode::graphemes(text));
  std::function<void(int)> walk = [&](int depth) {
    std::vector<std::string> seen;
    Unicode::forEachGrapheme(text, [&](std::string_view character) {
      seen.emplace_back(character);
      if (depth < 12 && seen.size() == 2) walk(depth + 1);
      return true;
    });
    EXPECT_EQ(seen, expected) << "depth " << depth;
  };
  walk(0);
}

// A walk abandoned by an exception leaves nothing behind for the next one on the thread.
TEST(UnicodeGraphemes, AWalkLeftByAnExceptionDisturbsNoLaterWalk) {
  const std::string outer = "কাকিকু মা";
  const auto expected = asStrings(Unicode::graphemes(outer));
  std::vector<std::string> seen;
  Unicode::forEachGrapheme(outer, [&](std::string_view character) {
    seen.emplace_back(character);
    try {
      Unicode::forEachGrapheme("ক্ষমা করো",
                               [](std::string_view) -> bool { throw std::runtime_error("stop"); });
    } catch (const std::runtime_error&) {
    }
    return true;
  });
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(asStrings(Unicode::graphemes(outer)), expected);
}

// ---- Scalars
// -------------------------------------------------------------------------------------

TEST(UnicodeScalars, DecodesEveryLengthAndMarksIllFormedBytes) {
  std::string text = "a\u00E9\u0995\U0001F600";
  EXPECT_EQ(Unicode::scalars(text), (std::vector<char32_t>{U'a', 0xE9, 0x995, 0x1F600}));
  EXPECT_EQ(Unicode::scalarCount(text), 4u);
  EXPECT_EQ(Unicode::fromScalars(Unicode::scalars(text)), text);

  std::string broken =
      "a\xFF"
      "b\xC3";
  std::vector<Unicode::Scalar> decoded;
  for (Unicode::Scalar s : Unicode::Scalars(broken)) decoded.push_back(s);
  ASSERT_EQ(decoded.size(), 4u);
  EXPECT_EQ(decoded[1].value, 0xFFFDu);
  EXPECT_EQ(decoded[1].offset, 1u);
  EXPECT_EQ(decoded[1].size, 1u);
  EXPECT_EQ(decoded[3].value, 0xFFFDu);
  EXPECT_EQ(decoded[3].offset, 3u);
}

TEST(UnicodeScalars, DecodesBackwardsFromAnOffset) {
  std::string text = "a\u00E9\u0995\U0001F600";
  std::vector<char32_t> backwards;
  for (std::size_t end = text.size(); end > 0;) {
    Unicode::Scalar s = Unicode::decodeScalarBefore(text, end);
    EXPECT_EQ(s.offset + s.size, end);
    backwards.push_back(s.value);
    end = s.offset;
  }
  EXPECT_EQ(backwards, (std::vector<char32_t>{0x1F600, 0x995, 0xE9, U'a'}));
  Unicode::Scalar broken = Unicode::decodeScalarBefore("a\xE0\xA6", 3);
  EXPECT_EQ(broken.value, 0xFFFDu);
  EXPECT_GE(broken.offset, 1u);
}

TEST(UnicodeScalars, AppendsReplacementForValuesThatAreNoScalars) {
  std::string text;
  Unicode::appendScalar(text, 0xD800);
  Unicode::appendScalar(text, 0x110000);
  EXPECT_EQ(text, "\uFFFD\uFFFD");
  EXPECT_EQ(Unicode::firstScalar(""), std::nullopt);
  EXPECT_EQ(Unicode::firstScalar("মি"), U'\u09AE');
  EXPECT_TRUE(Unicode::isASCII("plain text\n"));
  EXPECT_FALSE(Unicode::isASCII("caf\u00E9"));
}

// ---- Properties
// ------------------------------------------------------------------------------------

TEST(UnicodeProperties, GivesTheGeneralCategoryOfEachKind) {
  struct Case {
    char32_t scalar;
    GeneralCategory category;
  };
  const Case cases[] = {
      {U'A', GeneralCategory::Lu},   {U'a', GeneralCategory::Ll},   {0x01C5, GeneralCategory::Lt},
      {0x02B0, GeneralCategory::Lm}, {0x0995, GeneralCategory::Lo}, {0x0301, GeneralCategory::Mn},
      {0x09BE, GeneralCategory::Mc}, {0x20DD, GeneralCategory::Me}, {U'5', GeneralCategory::Nd},
      {0x09EB, GeneralCategory::Nd}, {0x2160, GeneralCategory::Nl}, {0x00BD, GeneralCategory::No},
      {U'_', GeneralCategory::Pc},   {U'-', GeneralCategory::Pd},   {U'(', GeneralCategory::Ps},
      {U')', GeneralCategory::Pe},   {0x00AB, GeneralCategory::Pi}, {0x00BB, GeneralCategory::Pf},
      {0x0964, GeneralCategory::Po}, {U'+', GeneralCategory::Sm},   {U'$', GeneralCategory::Sc},
      {U'^', GeneralCategory::Sk},   {0x00A9, GeneralCategory::So}, {U' ', GeneralCategory::Zs},
      {0x2028, GeneralCategory::Zl}, {0x2029, GeneralCategory::Zp}, {U'\n', GeneralCategory::Cc},
      {0x200D, GeneralCategory::Cf}, {0xD800, GeneralCategory::Cs}, {0xE000, GeneralCategory::Co},
      {0x0378, GeneralCategory::Cn},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<unsigned>(c.scalar));
    EXPECT_EQ(Unicode::generalCategory(c.scalar), c.category);
    const bool punctuation =
        c.category == GeneralCategory::Pc || c.category == GeneralCategory::Pd ||
        c.category == GeneralCategory::Ps || c.category == GeneralCategory::Pe ||
        c.category == GeneralCategory::Pi || c.category == GeneralCategory::Pf ||
        c.category == GeneralCategory::Po;
    EXPECT_EQ(Unicode::isPunctuation(c.scalar), punctuation);
  }
}

TEST(UnicodeProperties, WhiteSpaceIncludesLineBreaksButNotZeroWidthSpace) {
  for (char32_t c : {U' ', U'\t', U'\n', U'\r', char32_t{0x85}, char32_t{0xA0}, char32_t{0x2028},
                     char32_t{0x3000}}) {
    EXPECT_TRUE(Unicode::isWhiteSpace(c)) << static_cast<unsigned>(c);
  }
  for (char32_t c : {U'a', char32_t{0x200B}, char32_t{0x200D}, char32_t{0x0964}}) {
    EXPECT_FALSE(Unicode::isWhiteSpace(c)) << static_cast<unsigned>(c);
  }
  EXPECT_TRUE(Unicode::isUppercase(U'É'));
  EXPECT_FALSE(Unicode::isUppercase(0x0995));
  EXPECT_TRUE(Unicode::isLowercase(U'ß'));
}

TEST(UnicodeProperties, AlphabeticCasedAndNumericTypeFollowTheCharacterDatabase) {
  struct Case {
    char32_t scalar;
    bool alphabetic;
    bool cased;
    bool numeric;
  };
  const Case cases[] = {
      {U'a', true, true, false},     {U'Q', true, true, false},
      {0x0995, true, false, false},   // ক: a letter without case
      {0x09BE, true, false, false},   // the vowel sign া is alphabetic, though a mark
      {0x09BC, false, false, false},  // the nukta is not
      {U'7', false, false, true},    {0x09EB, false, false, true},  // ৫
      {0x00BD, false, false, true},                                 // ½
      {0x2167, true, true, true},                                   // Ⅷ, a cased letter number
      {U'-', false, false, false},   {U' ', false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<unsigned>(c.scalar));
    EXPECT_EQ(Unicode::isAlphabetic(c.scalar), c.alphabetic);
    EXPECT_EQ(Unicode::isCased(c.scalar), c.cased);
    EXPECT_EQ(Unicode::hasNumericType(c.scalar), c.numeric);
  }
}

TEST(UnicodeScalarSet, TestsCategoriesAndSingleScalars) {
  const Unicode::ScalarSet set({GeneralCategory::Po, GeneralCategory::Ps, GeneralCategory::Pe},
                               {U'\u2014', U'$'});
  EXPECT_TRUE(set.contains(U'!'));
  EXPECT_TRUE(set.contains(U'$'));
  EXPECT_TRUE(set.contains(0x2014));
  EXPECT_FALSE(set.contains(U'-'));
  EXPECT_FALSE(set.contains(U'a'));
  EXPECT_TRUE(set.containsEvery(""));
  EXPECT_TRUE(set.containsEvery("(!)"));
  EXPECT_FALSE(set.containsEvery("(a)"));
  EXPECT_TRUE(set.containsAny("a!"));
  EXPECT_FALSE(set.containsAny("abc"));
  EXPECT_EQ(set.trimmed("(($hello!)"), "hello");
  EXPECT_EQ(set.trimmed("((!))"), "");
  EXPECT_EQ(set.trimmed("a(b)c"), "a(b)c");
}

// ---- Case
// ----------------------------------------------------------------------------------------

TEST(UnicodeCase, UsesTheDefaultFullMappings) {
  struct Case {
    std::string text;
    std::string lower;
    std::string upper;
  };
  const Case cases[] = {
      {"Hello World", "hello world", "HELLO WORLD"},
      {"\u00C0\u00C9\u00CE abc", "\u00E0\u00E9\u00EE abc", "\u00C0\u00C9\u00CE ABC"},
      {"stra\u00DFe", "stra\u00DFe", "STRASSE"},
      {"I", "i", "I"},
      {"\u0130", "i\u0307", "\u0130"},
      {"মিটিং OK", "মিটিং ok", "মিটিং OK"},
      {"E\u0301", "e\u0301", "E\u0301"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Unicode::lowercased(c.text), c.lower);
    EXPECT_EQ(Unicode::uppercased(c.text), c.upper);
  }
}

// ---- Canonical equivalence
// -------------------------------------------------------------------------

TEST(UnicodeCanonical, EqualsPrecomposedAndDecomposedSpellings) {
  struct Case {
    std::string a;
    std::string b;
    bool equal;
  };
  const Case cases[] = {
      {"\u00E9", "e\u0301", true},
      {"\u09DF", "\u09AF\u09BC", true},
      {"ভা\u09B2\u09CB", "ভা\u09B2\u09C7\u09BE", true},
      {"abc", "abc", true},
      {"a", "A", false},
      {"\u00E9", "e", false},
      {"", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    EXPECT_EQ(Unicode::canonicallyEqual(c.a, c.b), c.equal);
    EXPECT_EQ(Unicode::canonicalKey(c.a) == Unicode::canonicalKey(c.b), c.equal);
  }
  EXPECT_EQ(Unicode::nfc("e\u0301"), "\u00E9");
  EXPECT_FALSE(Unicode::isNFC("e\u0301"));
  // The three nukta letters are excluded from composition: their canonical form is decomposed.
  EXPECT_EQ(Unicode::canonicalKey("\u09DF"), "\u09AF\u09BC");
}

TEST(UnicodeCanonical, SetsAndMapsKeyEquivalentSpellingsAlike) {
  Unicode::CanonicalTextSet set{"\u0987\u09AF\u09BC\u09C7"};
  EXPECT_TRUE(set.contains("\u0987\u09DF\u09C7"));
  EXPECT_FALSE(set.insert("\u0987\u09DF\u09C7"));
  EXPECT_EQ(set.size(), 1u);
  EXPECT_FALSE(set.contains("\u0987\u09AF\u09C7"));

  Unicode::CanonicalTextMap<int> map;
  EXPECT_TRUE(map.insert("caf\u00E9", 1).second);
  auto [value, inserted] = map.insert("cafe\u0301", 2);
  EXPECT_FALSE(inserted);
  EXPECT_EQ(value, 1);
  ASSERT_NE(map.find("cafe\u0301"), nullptr);
  EXPECT_EQ(*map.find("caf\u00E9"), 1);
  EXPECT_EQ(map.find("cafe"), nullptr);
}

TEST(UnicodeCanonical, ContainsComparesCanonicallyAndOptionallyWithoutCase) {
  EXPECT_TRUE(Unicode::canonicallyContains("মিটিং", "ম"));
  EXPECT_TRUE(Unicode::canonicallyContains("caf\u00E9 au lait", "e\u0301 au"));
  EXPECT_FALSE(Unicode::canonicallyContains("cafe", "\u00E9"));
  EXPECT_TRUE(Unicode::canonicallyContains("anything", ""));
  EXPECT_TRUE(Unicode::containsIgnoringCase("Gulshan", "GULSH"));
  EXPECT_TRUE(Unicode::containsIgnoringCase("\u00C9COLE", "e\u0301co"));
  EXPECT_FALSE(Unicode::containsIgnoringCase("Gulshan", "bana"));
}

TEST(UnicodeCanonical, ContainsFoldingCaseMatchesFullCaseFoldingsCanonically) {
  struct Case {
    const char* text;
    const char* part;
    bool found;
  };
  const Case cases[] = {
      {"Gulshan", "GULSH", true},
      // ß folds to ss; lower-casing alone would miss it.
      {"Stra\u00DFe", "STRASSE", true},
      {"\u1E9E", "ss", true},                                          // capital sharp s
      {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2", true},  // final sigma
      {"\u00C9COLE", "e\u0301co", true},
      {"\u09AE\u09CB\u09AC\u09BE\u0987\u09B2", "\u09C7\u09BE\u09AC", true},  // O in two parts
      {"caf\u00E9", "cafe", false},  // marks stay significant
      {"cafe", "caf\u00E9", false},
      {"Gulshan", "bana", false},
      {"anything", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.part);
    EXPECT_EQ(Unicode::containsFoldingCase(c.text, c.part), c.found);
  }
  EXPECT_EQ(Unicode::caseFolded("Stra\u00DFe MEETING"), "strasse meeting");
}

// ---- Trimming and splitting -------------------------------------------------------------------

TEST(UnicodeTrim, SpacesAndTabsLeaveLineBreaks) {
  struct Case {
    std::string text;
    std::string spacesAndTabs;
    std::string whitespace;
  };
  const Case cases[] = {
      {"\t Gulshan  ", "Gulshan", "Gulshan"},
      {"\u00A0x\u3000", "x", "x"},
      {"\nx y\n", "\nx y\n", "x y"},
      {" \t\n x \r\n", "\n x \r\n", "x"},
      {"   ", "", ""},
      {"", "", ""},
      // A blank carrying a mark is a character of its own that is not blank: it stays whole.
      {" \u0301x ", " \u0301x", " \u0301x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Unicode::trimSpacesAndTabs(c.text), c.spacesAndTabs);
    EXPECT_EQ(Unicode::trimWhitespace(c.text), c.whitespace);
  }
}

TEST(UnicodeSplit, CutsAtEveryWhitespaceCharacterAndDropsEmptyPieces) {
  struct Case {
    std::string text;
    std::vector<std::string> pieces;
  };
  const Case cases[] = {
      {" a\tb\n\nc ", {"a", "b", "c"}},
      {"", {}},
      {" \n\t ", {}},
      {"a\u2028b\u00A0c\u3000d", {"a", "b", "c", "d"}},
      {"a\r\nb", {"a", "b"}},
      {"a\u200Bb", {"a\u200Bb"}},
      {"আমি  ভালো।\nok", {"আমি", "ভালো।", "ok"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(asStrings(Unicode::splitAtWhitespace(c.text)), c.pieces);
  }
}

}  // namespace
}  // namespace nelva
