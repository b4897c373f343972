/*
 * Follows dictionary entries on their way to a hotword file: text is normalised, entries are
 * filtered and merged into lines, a score is added if given, and the lines are written out. The
 * tests compare whole lists and exact bytes, since two spellings of a nukta letter look the same
 * on screen. Those that touch the disk share a fixture that supplies a folder and one file path in
 * it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "NelvaCore/Foundation/UUID.hpp"
#include "NelvaCore/Text/HotwordExporter.hpp"
#include "tests/Support/TestSupport.hpp"
#include "tests/Text/Spellings.hpp"

namespace nelva {
namespace {

using Lines = std::vector<std::string>;

// Each entry carries a Latin hearing, so the exact list comparisons also show that it adds no line
// and does not keep a Bengali entry out.
DictionaryEntry entry(std::string written, EntryLanguage language = EntryLanguage::both,
                      bool enabled = true) {
  return DictionaryEntry{.id = makeUUID(),
                         .written = std::move(written),
                         .soundsLike = {"ignored"},
                         .language = language,
                         .source = EntrySource::user,
                         .enabled = enabled};
}

TEST(HotwordExporterNormalize, JoinsWordsAndPrecomposesNuktaLetters) {
  struct Case {
    std::string text;
    std::string normalized;
  };
  // In the third row six scalars become three. Unicode's standard composition (NFC) leaves these
  // three letters apart, so it could not produce the expected text.
  const Case cases[] = {
      {"গুলশান", "গুলশান"},
      {"  নতুন \t\n  রাস্তা ", "নতুন রাস্তা"},
      {"\u09AF\u09BC\u09A1\u09BC\u09A2\u09BC", "\u09DF\u09DC\u09DD"},
      {"\u09DF", "\u09DF"},  // already precomposed: not taken apart
      {"", ""},
      {" \t ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(HotwordExporter::normalize(c.text), c.normalized);
  }
}

TEST(HotwordExporterLines, TakesEnabledBengaliEntriesThatAreNotEnglishOnly) {
  const std::vector<DictionaryEntry> entries = {
      entry("গুলশান"),
      entry("Gulshan"),
      entry("গুলশান Road"),                     // a Latin letter leaves it out
      entry("গুলশান"),                          // the same text twice gives one line
      entry("বনানী", EntryLanguage::english),  // English only
      entry("মতিঝিল", EntryLanguage::bangla),
      entry("দারাজ", EntryLanguage::both, false),  // disabled
      entry("১০ নম্বর  রোড, ঢাকা।"),                // digits and punctuation do not matter
      entry("12 - 3"),                             // neutral only: one Latin run
      entry(""),
      entry("   "),
  };
  // Eleven entries leave three lines, in the order of first appearance. The double blank inside
  // the address has become one.
  EXPECT_EQ(HotwordExporter::lines(entries, 1.5f),
            (Lines{"গুলশান :1.5", "মতিঝিল :1.5", "১০ নম্বর রোড, ঢাকা। :1.5"}));
  EXPECT_EQ(HotwordExporter::lines(entries), (Lines{"গুলশান", "মতিঝিল", "১০ নম্বর রোড, ঢাকা।"}));
  EXPECT_TRUE(HotwordExporter::lines({}).empty());
}

TEST(HotwordExporterLines, KeepsPrecomposedNuktaLettersAndMergesBothSpellings) {
  const std::string precomposed = testing::precomposedSpelling("জায়গা");
  const std::string decomposed = testing::decomposedSpelling("জায়গা");
  // If both helpers gave the same spelling, the merge below would prove nothing.
  ASSERT_NE(precomposed, decomposed);
  const Lines lines = HotwordExporter::lines({entry(decomposed), entry(precomposed)});
  EXPECT_EQ(lines, (Lines{precomposed}));
  EXPECT_NE(lines[0].find("\u09DF"), std::string::npos);  // U+09DF itself
}

TEST(HotwordExporterLines, WritesTheScoreWithOneDecimalAsPrintfDoes) {
  struct Case {
    float score;
    const char* written;
  };
  // Rounding works on the stored binary value. 0.25 and -1.25 are exact ties and go to the even
  // digit, giving 0.2 and -1.2; 0.35f lies just below its decimal and gives 0.3, while 10.05f lies
  // just above and gives 10.1.
  const Case cases[] = {{2.0f, "2.0"},       {1.5f, "1.5"},  {0.0f, "0.0"},    {-1.25f, "-1.2"},
                        {0.25f, "0.2"},      {0.35f, "0.3"}, {10.05f, "10.1"}, {99.96f, "100.0"},
                        {1e6f, "1000000.0"}, {-0.0f, "-0.0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    EXPECT_EQ(HotwordExporter::lines({entry("গুলশান")}, c.score),
              (Lines{std::string("গুলশান :") + c.written}));
    char printed[64];
    std::snprintf(printed, sizeof printed, "%.1f", static_cast<double>(c.score));
    EXPECT_STREQ(printed, c.written);  // the table is what "%.1f" gives in the C locale
  }
}

// GoogleTest builds a new fixture object for each test, so every test has its own folder member.
// path() only names the file; it exists once a test has written it.
class HotwordFile : public ::testing::Test {
 protected:
  std::filesystem::path path() const { return folder.path() / "hotwords.txt"; }
  testing::TemporaryFolder folder;
};

TEST_F(HotwordFile, HoldsEachLineFollowedByANewline) {
  HotwordExporter::write(Lines{"গুলশান :1.5", "মতিঝিল"}, path());
  EXPECT_EQ(testing::readFile(path()),
            "\xE0\xA6\x97\xE0\xA7\x81\xE0\xA6\xB2\xE0\xA6\xB6\xE0\xA6\xBE\xE0\xA6\xA8 :1.5\n"
            "\xE0\xA6\xAE\xE0\xA6\xA4\xE0\xA6\xBF\xE0\xA6\x9D\xE0\xA6\xBF\xE0\xA6\xB2\n");
}

TEST_F(HotwordFile, AnEmptyListGivesAnEmptyFile) {
  // The earlier content matters: a size of zero afterwards shows that the second write replaced
  // the file instead of appending to it or skipping the empty list.
  HotwordExporter::write(Lines{"old"}, path());
  HotwordExporter::write(Lines{}, path());
  ASSERT_TRUE(std::filesystem::exists(path()));
  EXPECT_EQ(std::filesystem::file_size(path()), 0u);
}

TEST_F(HotwordFile, WritesLinesAsTheyAreWithoutComposingThem) {
  // The nukta letter stays U+09DF on disk; composition would take it apart into two scalars.
  const Lines lines = HotwordExporter::lines({entry(testing::decomposedSpelling("জায়গা"))});
  HotwordExporter::write(lines, path());
  // E0 A7 9F is U+09DF; written apart, the letter would be E0 A6 AF E0 A6 BC.
  EXPECT_EQ(testing::readFile(path()),
            "\xE0\xA6\x9C\xE0\xA6\xBE\xE0\xA7\x9F\xE0\xA6\x97\xE0\xA6\xBE\n");
}

TEST_F(HotwordFile, AFailedWriteThrowsAndLeavesTheEarlierFileWhole) {
  HotwordExporter::write(Lines{"গুলশান"}, path());
  // The parent folder does not exist, and write must report that instead of creating it.
  EXPECT_THROW(HotwordExporter::write(Lines{"x"}, folder.path() / "missing" / "hotwords.txt"),
               std::system_error);
  // Without write permission on the folder, no file can be created, renamed or removed in it,
  // though a writable file could still be overwritten in place. The execute bit stays so that
  // paths inside still resolve.
  std::filesystem::permissions(
      folder.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  if (::geteuid() != 0) {  // root writes into read-only folders anyway
    EXPECT_THROW(HotwordExporter::write(Lines{"new"}, path()), std::system_error);
  }
  // The checks above use EXPECT, which carries on after a failure, so the permissions are restored
  // either way before the file is read.
  std::filesystem::permissions(folder.path(), std::filesystem::perms::owner_all);
  EXPECT_EQ(testing::readFile(path()), "গুলশান\n");
}

}  // namespace
}  // namespace nelva
