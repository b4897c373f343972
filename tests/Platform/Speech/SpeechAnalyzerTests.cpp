// The values of the speech-analysis layer (locales compared in BCP 47 form, results and their
// text, contexts) and the scripted backend that later suites drive instead of a recogniser.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "NelvaCore/Foundation/Deadline.hpp"
#include "NelvaCore/Platform/Speech/ScriptedSpeechBackend.hpp"
#include "NelvaCore/Platform/Speech/SpeechAnalyzer.hpp"

namespace nelva {
namespace {

// Fixes the behaviour of the speech value types, then takes ScriptedSpeechBackend through a whole
// session. In that session a transcriber is handed to makeAnalyzer, the analyser is prepared and
// started on an input stream, buffers are yielded, the stream is finished and the analysis
// finalized, and the results are read from the transcriber. The backend outlives the sessions and
// keeps its analysers, its call log and its installed locales, which the tests inspect afterwards.
TEST(SpeechLocale, ComparesLocalesInTheirBcp47Form) {
  struct Case {
    const char* identifier;
    const char* bcp47;
    const char* language;
  };
  // The identifier keeps its spelling while the other two forms are normalised; an empty one
  // becomes "und" with an empty language.
  const Case cases[] = {{"en-US", "en-US", "en"}, {"en_US", "en-US", "en"},
                        {"EN-us", "en-US", "en"}, {"bn_BD", "bn-BD", "bn"},
                        {"en", "en", "en"},       {"", "und", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.identifier);
    const SpeechLocale locale(c.identifier);
    EXPECT_EQ(locale.identifier(), c.identifier);
    EXPECT_EQ(locale.bcp47(), c.bcp47);
    EXPECT_EQ(locale.language(), c.language);
  }
  EXPECT_EQ(SpeechLocale("en_US"), SpeechLocale("en-US"));
  EXPECT_FALSE(SpeechLocale("en-GB") == SpeechLocale("en-US"));
}

TEST(TranscriptionResult, PlainResultsSeparateTheirWordsWithSpaceRuns) {
  const auto result = TranscriptionResult::plain({"hello", "big", "world"}, true);
  EXPECT_EQ(result.text(), "hello big world");
  // Three words and the two spaces between them make five runs. The count is asserted because runs
  // are indexed next.
  ASSERT_EQ(result.runs.size(), 5u);
  EXPECT_EQ(result.runs[1].text, " ");
  EXPECT_FALSE(result.runs[0].timeRange);
  EXPECT_TRUE(result.isFinal);
  EXPECT_EQ(TranscriptionResult::plain({}, false).text(), "");
}

TEST(AnalysisContext, KeepsItsStringsUnderTheGeneralTag) {
  const auto context = AnalysisContext::general({"Quennavale", "sprint review"});
  EXPECT_EQ(context.generalStrings(), (std::vector<std::string>{"Quennavale", "sprint review"}));
  EXPECT_TRUE(AnalysisContext{}.generalStrings().empty());
}

// Three buffers of 100 frames bring the total to 100, 200 and 300, so the first two steps play.
// The step at 900 is dropped when the input ends, not played late, and the finals follow.
TEST(ScriptedSpeechBackend, PlaysItsStepsAsInputArrivesAndItsFinalsAtTheEnd) {
  auto backend = std::make_shared<ScriptedSpeechBackend>(ScriptedSpeechBackend::Script{
      .steps = {{.afterFrames = 100, .result = TranscriptionResult::plain({"one"}, false)},
                {.afterFrames = 200, .result = TranscriptionResult::plain({"one", "two"}, true)},
                {.afterFrames = 900, .result = TranscriptionResult::plain({"never"}, false)}},
      .finals = {TranscriptionResult::plain({"three"}, true)}});
  // Both passes share one backend, so each new analyser must play the script from its beginning.
  for (const bool volatileResults : {true, false}) {
    SCOPED_TRACE(volatileResults);
    auto transcriber = std::make_shared<SpeechTranscriber>(
        SpeechLocale("en-US"), TranscriptionOptions{.volatileResults = volatileResults});
    auto analyzer = backend->makeAnalyzer(transcriber);
    analyzer->prepareToAnalyze(SpeechAudioFormat::nelvaInput());
    AsyncStream<AnalyzerInput> input;
    // The analyser starts on a stream that is still empty, and the buffers yielded afterwards must
    // still reach it.
    analyzer->start(input);
    for (int i = 0; i < 3; ++i) {
      auto buffer = SpeechAudioBuffer::make(SpeechAudioFormat::nelvaInput(), 100);
      buffer->setFrameLength(100);
      input.yield(AnalyzerInput{std::move(*buffer)});
    }
    input.finish();
    analyzer->finalizeAndFinishThroughEndOfInput();
    std::vector<std::string> texts;
    // The deadline is made anew for each result, so it bounds each wait and not the whole loop.
    while (auto result = transcriber->results().next(deadlineAfter(20.0))) {
      texts.push_back(result->text() + (result->isFinal ? " (final)" : ""));
    }
    // Without volatile results the provisional "one" is left out, and both final results still
    // arrive.
    const std::vector<std::string> expected =
        volatileResults ? std::vector<std::string>{"one", "one two (final)", "three (final)"}
                        : std::vector<std::string>{"one two (final)", "three (final)"};
    EXPECT_EQ(texts, expected);
  }
  // Listed in the order they were made: the first belongs to the pass with volatile results, as
  // the logged call also shows.
  const auto analyzers = backend->analyzers();
  ASSERT_EQ(analyzers.size(), 2u);
  EXPECT_EQ(analyzers[0]->framesReceived(), 300u);
  EXPECT_TRUE(analyzers[0]->finalized());
  EXPECT_EQ(backend->calls().front(), "makeAnalyzer 1 en-US [volatileResults]");
}

TEST(ScriptedSpeechBackend, AnswersLocalesAndAssetsFromItsScript) {
  auto backend = std::make_shared<ScriptedSpeechBackend>(ScriptedSpeechBackend::Script{
      .supportedLocales = {"en-US", "en-GB", "fr-FR"}, .installedLocales = {"en-US"}});
  EXPECT_EQ(backend->supportedLocale(SpeechLocale("en_GB")), SpeechLocale("en-GB"));
  // The script has no en-AU, so another locale of the same language answers; fr-FR would not do.
  EXPECT_EQ(backend->supportedLocale(SpeechLocale("en-AU")), SpeechLocale("en-US"));
  EXPECT_FALSE(backend->supportedLocale(SpeechLocale("bn-BD")));
  const SpeechTranscriber french(SpeechLocale("fr-FR"), TranscriberPreset::transcription);
  EXPECT_EQ(backend->status(french), AssetStatus::supported);
  EXPECT_EQ(backend->status(SpeechTranscriber(SpeechLocale("bn-BD"), TranscriptionOptions{})),
            AssetStatus::unsupported);
  auto request = backend->assetInstallationRequest(french);
  ASSERT_TRUE(request);
  // Installing changes the backend's own state: the same module then reports installed, and a
  // further request is null.
  request->downloadAndInstall();
  EXPECT_EQ(backend->status(french), AssetStatus::installed);
  EXPECT_FALSE(backend->assetInstallationRequest(french));
}

}  // namespace
}  // namespace nelva
