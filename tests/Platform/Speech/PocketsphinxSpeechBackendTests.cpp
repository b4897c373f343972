// The pocketsphinx backend without speech: which locales it serves, when a locale's assets count
// as installed, the failure that names the Debian package, the formats its analysers take, and
// the dictionary words it adds from contextual strings (with Debian's model, which
// scripts/install-deps installs).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "NelvaCore/Platform/Speech/LetterToSound.hpp"
#include "NelvaCore/Platform/Speech/PocketsphinxDecoder.hpp"
#include "NelvaCore/Platform/Speech/PocketsphinxSpeechBackend.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva {
namespace {

namespace fs = std::filesystem;

// Checks what the pocketsphinx backend answers about locales, assets and audio formats, then two
// parts that deal with its vocabulary: the letter-to-sound guesses and the words a decoder adds.
// moduleFor builds the transcriber that the asset, format and analyser calls take, so a test need
// vary only the locale. Tests with a temporary model root decide for themselves which files exist.
// The others use the default configuration, and those that prepare an analyser or build a decoder
// need the real model on the machine.
SpeechTranscriber moduleFor(const std::string& locale) {
  return SpeechTranscriber(SpeechLocale(locale), TranscriberPreset::transcription);
}

// The answer is the locale of the model, not the one asked for: "en_GB" and "EN-in" both give
// "en-US", so separator, letter case and region do not matter once the language is English.
TEST(PocketsphinxSpeechBackend, ServesEveryEnglishLocaleWithItsOneModel) {
  PocketsphinxSpeechBackend backend;
  struct Case {
    const char* asked;
    std::optional<std::string> answer;
  };
  const Case cases[] = {{"en-US", "en-US"}, {"en_GB", "en-US"},      {"EN-in", "en-US"},
                        {"en", "en-US"},    {"bn-BD", std::nullopt}, {"fr-FR", std::nullopt},
                        {"", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    const auto answer = backend.supportedLocale(SpeechLocale(c.asked));
    // Stops the test when only one side has a value, so the dereference of c.answer below is
    // reached only when it holds one.
    ASSERT_EQ(answer.has_value(), c.answer.has_value());
    if (answer) {
      EXPECT_EQ(answer->bcp47(), *c.answer);
    }
  }
}

TEST(PocketsphinxSpeechBackend, FindsDebiansModelInstalled) {
  PocketsphinxSpeechBackend backend;
  ASSERT_TRUE(backend.modelFiles(PocketsphinxSpeechBackend::english()).present())
      << "the Debian package pocketsphinx-en-us is missing (scripts/install-deps installs it)";
  EXPECT_EQ(backend.status(moduleFor("en-US")), AssetStatus::installed);
  EXPECT_EQ(backend.installedLocales(), std::vector<SpeechLocale>{SpeechLocale("en-US")});
  // A null request means there is nothing left to install; en-GB gets it because the en-US model
  // serves it too.
  EXPECT_EQ(backend.assetInstallationRequest(moduleFor("en-GB")), nullptr);
}

TEST(PocketsphinxSpeechBackend, AModelFolderWithoutEveryPartIsNotInstalled) {
  testing::TemporaryFolder root;
  PocketsphinxSpeechBackend backend({.modelRoot = root.path()});
  // Run after each step on the same backend, which shows that its answers follow the folder as it
  // is now and are not fixed at construction.
  const auto expectMissing = [&] {
    EXPECT_EQ(backend.status(moduleFor("en-US")), AssetStatus::supported);
    EXPECT_TRUE(backend.installedLocales().empty());
  };
  expectMissing();
  // The folder stays empty and the files below hold stub text, yet the status ends as installed:
  // these answers rest on the parts being there, not on what they contain.
  fs::create_directories(root.path() / "en-us" / "en-us");
  expectMissing();
  testing::writeFile(root.path() / "en-us" / "en-us.lm.bin", "lm");
  expectMissing();
  testing::writeFile(root.path() / "en-us" / "cmudict-en-us.dict", "hello HH AH L OW\n");
  EXPECT_EQ(backend.status(moduleFor("en-US")), AssetStatus::installed);
  EXPECT_EQ(backend.status(moduleFor("bn-BD")), AssetStatus::unsupported);
}

TEST(PocketsphinxSpeechBackend, InstallingAMissingModelFailsNamingTheDebianPackage) {
  testing::TemporaryFolder root;
  PocketsphinxSpeechBackend backend({.modelRoot = root.path()});
  auto request = backend.assetInstallationRequest(moduleFor("en-US"));
  ASSERT_NE(request, nullptr);
  // Caught by hand rather than with EXPECT_THROW because the wording of the message is checked as
  // well.
  try {
    request->downloadAndInstall();
    FAIL() << "installing succeeded";
  } catch (const SpeechAnalysisError& error) {
    const std::string message = error.what();
    EXPECT_NE(message.find("apt-get install pocketsphinx-en-us"), std::string::npos) << message;
    EXPECT_NE(message.find((root.path() / "en-us").string()), std::string::npos) << message;
  }
  // An unsupported locale throws as soon as the request is asked for, since a null answer would
  // read as already installed.
  EXPECT_THROW(backend.assetInstallationRequest(moduleFor("bn-BD")), SpeechAnalysisError);
  EXPECT_EQ(PocketsphinxSpeechBackend::debianPackage(SpeechLocale("en-US")), "pocketsphinx-en-us");
}

TEST(PocketsphinxSpeechBackend, AnalysesSixteenKilohertzMonoOnly) {
  auto backend = std::make_shared<PocketsphinxSpeechBackend>();
  const auto best = backend->bestAvailableAudioFormat(moduleFor("en-US"));
  ASSERT_TRUE(best);
  EXPECT_EQ(*best, (SpeechAudioFormat{.sampleRate = 16000,
                                      .channels = 1,
                                      .sampleFormat = SpeechSampleFormat::int16,
                                      .interleaved = true}));
  EXPECT_FALSE(backend->bestAvailableAudioFormat(moduleFor("bn-BD")));
  EXPECT_THROW(backend->makeAnalyzer(std::make_shared<SpeechTranscriber>(moduleFor("bn-BD"))),
               SpeechAnalysisError);

  auto analyzer = backend->makeAnalyzer(std::make_shared<SpeechTranscriber>(moduleFor("en-US")));
  // Each format departs from the defaults in one field only, so rate and channel count are each
  // shown to be enough for a refusal.
  for (const SpeechAudioFormat& refused :
       {SpeechAudioFormat{.sampleRate = 48000}, SpeechAudioFormat{.channels = 2}}) {
    SCOPED_TRACE(refused.description());
    EXPECT_THROW(analyzer->prepareToAnalyze(refused), SpeechAnalysisError);
  }
  // The same analyser accepts a good format after two refusals, so a failed prepare must not leave
  // it unusable.
  EXPECT_NO_THROW(analyzer->prepareToAnalyze(SpeechAudioFormat::nelvaInput()));
}

TEST(PocketsphinxSpeechBackend, AnAnalyserWithoutItsModelFailsToPrepare) {
  testing::TemporaryFolder root;
  auto backend = std::make_shared<PocketsphinxSpeechBackend>(
      PocketsphinxSpeechBackend::Configuration{.modelRoot = root.path()});
  // Making the analyser succeeds without a model; the missing files surface only when it prepares.
  // An unsupported locale, by contrast, already fails in makeAnalyzer.
  auto analyzer = backend->makeAnalyzer(std::make_shared<SpeechTranscriber>(moduleFor("en-US")));
  EXPECT_THROW(analyzer->prepareToAnalyze(SpeechAudioFormat::nelvaInput()), SpeechAnalysisError);
}

TEST(LetterToSound, GuessesPhonesInTheDictionarysPhoneSet) {
  struct Case {
    const char* word;
    std::optional<std::string> phones;
  };
  const Case cases[] = {
      {"quennavale", "K W EH N AH V AA L"},
      {"nelva", "N EH L V AH"},
      {"Nelva", std::nullopt},    // callers lower-case first
      {"o'brien", std::nullopt},  // letters only
      {"\xe0\xa6\xa2\xe0\xa6\xbe\xe0\xa6\x95\xe0\xa6\xbe", std::nullopt},  // ঢাকা
      {"", std::nullopt},
      {"abcdefghijklmnopqrstuvwxyzabcdefghijklmnopq", std::nullopt},  // past maxLetters
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(LetterToSound::pronounce(c.word), c.phones);
  }
}

TEST(PocketsphinxDecoder, AddsTheContextWordsItsDictionaryLacksSpelledAsWritten) {
  PocketsphinxSpeechBackend backend;
  PocketsphinxDecoder decoder(backend.modelFiles(PocketsphinxSpeechBackend::english()));
  // "Quennavale" comes back once although two strings hold it, "Avenue." is looked up without its
  // full stop, and "gulshan GULSHAN" repeats the earlier "Gulshan", whose first spelling is kept.
  // "Nelva's" is added even though LetterToSound by itself refuses an apostrophe.
  const std::vector<std::string> added =
      decoder.addWords({"Quennavale", "meeting with Quennavale", "Gulshan Avenue.", "Rahman's",
                        "Nelva's", "ঢাকা", "zoom", "Zoom", "gulshan GULSHAN"});
  // Known words ("meeting", "with", "avenue", "rahman's", "zoom"), repeats in any case and words
  // that are not written in letters a to z are left alone.
  EXPECT_EQ(added, (std::vector<std::string>{"Quennavale", "Gulshan", "Nelva's"}));
  EXPECT_TRUE(decoder.addWords({"Quennavale"}).empty()) << "a word added once is known after";
}

}  // namespace
}  // namespace nelva
