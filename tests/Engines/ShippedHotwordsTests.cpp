// The hotword list that ships with the library, "office-en-bn.txt": found through the resource
// bundle as the profession packs are, in the hotword file's format (each line one that
// HotwordExporter itself writes, every one with a score), and the list the Bangla streaming
// recogniser is configured with by default.

#include <gtest/gtest.h>

#include <charconv>
#include <string>
#include <vector>

#include "NelvaCore/Engines/BanglaStackPaths.hpp"
#include "NelvaCore/Engines/ZipformerEngine.hpp"
#include "NelvaCore/Foundation/NelvaResources.hpp"
#include "NelvaCore/Text/HotwordExporter.hpp"
#include "NelvaCore/Text/Unicode.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva {
namespace {

namespace fs = std::filesystem;
using nelva::testing::readFile;
using nelva::testing::TemporaryFolder;

struct HotwordLine {
  std::string phrase;
  float score = 0;
};

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t feed = text.find('\n', at);
    if (feed == std::string::npos) {
      lines.push_back(text.substr(at));
      break;
    }
    lines.push_back(text.substr(at, feed - at));
    at = feed + 1;
  }
  return lines;
}

// "phrase :score", or none when the line has no score.
std::optional<HotwordLine> parse(const std::string& line) {
  const std::size_t mark = line.rfind(" :");
  if (mark == std::string::npos) return std::nullopt;
  HotwordLine parsed{.phrase = line.substr(0, mark)};
  const char* begin = line.data() + mark + 2;
  const char* end = line.data() + line.size();
  const auto result = std::from_chars(begin, end, parsed.score);
  if (result.ec != std::errc() || result.ptr != end) return std::nullopt;
  return parsed;
}

fs::path shippedList() {
  const auto found = NelvaResources::url("office-en-bn", "txt");
  if (!found) throw std::runtime_error("office-en-bn.txt is not in the resource bundle");
  return *found;
}

TEST(ShippedHotwords, TheModelPathsAndTheBanglaRecogniserGetTheListFromTheBundle) {
  const auto found = NelvaResources::url("office-en-bn", "txt");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->parent_path().filename(), NelvaResources::bundleName);
  EXPECT_TRUE(fs::is_regular_file(*found));

  const auto paths = BanglaStackPaths::fromEnvironment({});
  EXPECT_EQ(paths.shippedHotwords, found->string());
  EXPECT_EQ(ZipformerEngine::Configuration::fromPaths(paths).shippedHotwords, found->string());
}

TEST(ShippedHotwords, EveryLineIsAScoredHotwordLineAsTheExporterWritesIt) {
  const std::string text = readFile(shippedList());
  const auto lines = linesOf(text);
  ASSERT_GE(lines.size(), 300u);

  Unicode::CanonicalTextSet phrases;
  std::size_t severalWords = 0;
  for (const auto& line : lines) {
    SCOPED_TRACE(line);
    const auto parsed = parse(line);
    ASSERT_TRUE(parsed.has_value()) << "a line without a score";
    EXPECT_GE(parsed->score, 1.0f);
    EXPECT_LE(parsed->score, 3.0f);
    // The exporter keeps the line as it is only when it is normalised, all in Bengali script
    // and its score is written with one decimal.
    const DictionaryEntry entry{.id = "1", .written = parsed->phrase};
    EXPECT_EQ(HotwordExporter::lines({entry}, parsed->score), std::vector<std::string>{line});
    EXPECT_TRUE(phrases.insert(parsed->phrase)) << "given twice";
    severalWords += parsed->phrase.find(' ') != std::string::npos;
  }
  EXPECT_GT(severalWords, 20u) << "phrases of several words are part of office talk";

  // The whole file as the exporter writes a hotword file.
  TemporaryFolder folder;
  HotwordExporter::write(lines, folder.path() / "again.txt");
  EXPECT_EQ(readFile(folder.path() / "again.txt"), text);
}

// Words a Bangla-speaking office says, in Bangla and from English, that the list must bias
// towards.
TEST(ShippedHotwords, HoldsWorkplaceWordsOfBothOrigins) {
  Unicode::CanonicalTextSet phrases;
  for (const auto& line : linesOf(readFile(shippedList()))) {
    if (auto parsed = parse(line)) phrases.insert(parsed->phrase);
  }
  for (const char* word : {"মিটিং", "ডেডলাইন", "প্রেজেন্টেশন", "ইমেইল", "ক্লায়েন্ট", "ফলো আপ", "সভা",
                           "প্রতিবেদন", "সিদ্ধান্ত", "বেতন", "ছুটির আবেদন", "অনুমোদন"}) {
    EXPECT_TRUE(phrases.contains(word)) << word;
  }
}

}  // namespace
}  // namespace nelva
