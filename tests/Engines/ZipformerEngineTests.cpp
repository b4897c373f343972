// The Zipformer engine without a sidecar: the word splitting of readings, the configuration's
// defaults, and what every operation does before the engine was ever prepared.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NelvaCore/Engines/ZipformerEngine.hpp"
#include "NelvaCore/Foundation/NelvaError.hpp"

namespace nelva {
namespace {

// The sidecar gives plain text, so the engine makes the words itself and sets both times to 0 and
// no confidence. Leading, trailing and repeated blanks must not produce empty words.
TEST(ZipformerEngineWords, SplitsAtEveryRunOfWhitespaceWithoutTimesOrConfidences) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> words;
  };
  // The second case needs whitespace to be recognised by code point: these three characters take
  // several bytes in UTF-8, and a test of single bytes would miss or split them. Punctuation,
  // including the Bangla full stop, is no separator.
  const Case cases[] = {
      {"tab, line break and blank runs around three words",
       "  আমি\tভাত\n\n   খাই   ",
       {"আমি", "ভাত", "খাই"}},
      {"no-break space, ideographic space and line separator",
       "\u00A0ক\u3000খ\u2028গ\r\n",
       {"ক", "খ", "গ"}},
      {"punctuation stays attached", "হ্যাঁ, ঠিক।", {"হ্যাঁ,", "ঠিক।"}},
      {"one word", "কথা", {"কথা"}},
      {"empty", "", {}},
      {"all blank", " \t\n\u00A0 ", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Word> words = ZipformerEngine::words(c.text);
    // The sizes must match before the loop indexes both lists; an ASSERT also ends the test here
    // instead of reading past the expected words.
    ASSERT_EQ(words.size(), c.words.size());
    for (std::size_t i = 0; i < words.size(); ++i) {
      EXPECT_EQ(words[i], (Word{.text = c.words[i], .start = 0, .end = 0}));
      EXPECT_FALSE(words[i].confidence.has_value());
    }
  }
}

TEST(ZipformerEngineConfiguration, DefaultsAndTheFolderInsideTheModelsFolder) {
  // The fields left out here take their defaults, which the load line and the batching of audio
  // depend on.
  const ZipformerEngine::Configuration given{
      .modelDirectory = "/m/zipformer-bn", .python = "/py", .shippedHotwords = "/h.txt"};
  EXPECT_EQ(given.beamSize, 4);
  EXPECT_EQ(given.hotwordsScore, 1.0f);
  EXPECT_EQ(given.chunk, 1600);
  EXPECT_EQ(given.shippedHotwords, "/h.txt");

  BanglaStackPaths paths;
  paths.python = "/runtime/python3";
  paths.models = "/data/Models";
  paths.shippedHotwords = "/bundle/office-en-bn.txt";
  const auto fromPaths = ZipformerEngine::Configuration::fromPaths(paths);
  // The whole configuration is compared, so this also checks that fromPaths leaves beam size,
  // score and chunk at their defaults.
  EXPECT_EQ(fromPaths,
            (ZipformerEngine::Configuration{.modelDirectory = "/data/Models/zipformer-bn",
                                            .python = "/runtime/python3",
                                            .shippedHotwords = "/bundle/office-en-bn.txt"}));

  // A missing hotword file stays absent and does not become an empty path.
  paths.shippedHotwords.reset();
  EXPECT_FALSE(ZipformerEngine::Configuration::fromPaths(paths).shippedHotwords.has_value());
}

// Two groups are told apart. start and longPass have a result to hand out and throw
// engineNotReady; the rest either return no value or do nothing, so a caller can clean up without
// knowing whether the engine was ever prepared.
TEST(ZipformerEngineUnprepared, NothingWorksButNothingFailsWhereThePartSaysItMustNot) {
  ZipformerEngine engine(
      ZipformerEngine::Configuration{.modelDirectory = "/nowhere", .python = "/nowhere/python"});
  EXPECT_EQ(engine.language(), SpokenLanguage::bangla);
  EXPECT_FALSE(engine.hasSidecar());
  EXPECT_FALSE(engine.loadedHotwords().has_value());

  // Returns false when nothing is thrown or when it is another NelvaError. An exception of a
  // different type passes through and fails the test by itself.
  const auto notReady = [](auto action) {
    try {
      action();
    } catch (const NelvaError& error) {
      return error == NelvaError::engineNotReady();
    }
    return false;
  };
  EXPECT_TRUE(notReady([&] { engine.start(); }));
  EXPECT_TRUE(notReady([&] { engine.longPass(std::vector<float>(16, 0.5f)); }));
  // A full chunk, so that append could not pass merely because the samples were too few to send.
  const std::vector<float> samples(1600, 0.5f);
  engine.append(samples);
  EXPECT_FALSE(engine.endSentence().has_value());
  EXPECT_FALSE(engine.liveAudio(samples, "me").has_value());
  EXPECT_FALSE(engine.liveCut("me").has_value());
  EXPECT_NO_THROW(engine.liveEnd());
  EXPECT_NO_THROW(engine.finish());
  EXPECT_NO_THROW(engine.cancel());
  EXPECT_NO_THROW(engine.shutdown());
}

// prepare looks for the model folder first and the script second, which the case with both missing
// shows: it names the model. Neither failure leaves a sidecar behind.
TEST(ZipformerEngineUnprepared, MissingModelFolderOrScriptIsModelMissing) {
  struct Case {
    const char* name;
    std::filesystem::path folder;
    bool scriptFound;
    std::string missing;
  };
  // Any folder that exists will do, since the case using it stops at the missing script before the
  // contents matter.
  const std::filesystem::path existing = std::filesystem::temp_directory_path();
  const Case cases[] = {
      {"no model folder", "/nowhere/zipformer-bn", true, "zipformer-bn"},
      // The text names the model, not the folder the configuration happens to use.
      {"no model folder of another name", "/nowhere/my-model", true, "zipformer-bn"},
      {"no model folder and no script", "/nowhere/zipformer-bn", false, "zipformer-bn"},
      {"no script", existing, false, "nelva_sidecar.py"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The lookup captures the case by reference, which holds because the engine lives no longer
    // than this round of the loop.
    ZipformerEngine engine(
        ZipformerEngine::Configuration{.modelDirectory = c.folder, .python = "/nowhere/python"},
        [&c]() -> std::optional<std::filesystem::path> {
          if (!c.scriptFound) return std::nullopt;
          return "/nowhere/nelva_sidecar.py";
        });
    try {
      engine.prepare({});
      ADD_FAILURE() << "prepare succeeded";
    } catch (const NelvaError& error) {
      EXPECT_EQ(error, NelvaError::modelMissing(c.missing));
    }
    EXPECT_FALSE(engine.hasSidecar());
  }
}

}  // namespace
}  // namespace nelva
