// The system speech engine over the scripted analysis backend: the order in which it drives the
// analysis, the ready session and its successor after finish and cancel, the context it keeps
// and turns into contextual strings, locales and their assets, conversion into the session's
// format, results turned into events, and every way a dictation ends.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "NelvaCore/Engines/AppleSpeechEngine.hpp"
#include "NelvaCore/Foundation/Cancellation.hpp"
#include "NelvaCore/Foundation/Diagnostics.hpp"
#include "NelvaCore/Foundation/NelvaError.hpp"
#include "NelvaCore/Foundation/TaskPool.hpp"
#include "NelvaCore/Foundation/UUID.hpp"
#include "NelvaCore/Platform/Speech/ScriptedSpeechBackend.hpp"
#include "tests/Support/CallGate.hpp"
#include "tests/Support/SpeechEngineContract.hpp"
#include "tests/Support/StreamRecorder.hpp"

namespace nelva::testing {
namespace {

using Script = ScriptedSpeechBackend::Script;

const std::string floatFormat = SpeechAudioFormat::nelvaInput().description();

DictionaryEntry entry(std::string written, EntryLanguage language, bool enabled = true) {
  return DictionaryEntry{.id = makeUUID(),
                         .written = std::move(written),
                         .soundsLike = {"something else"},
                         .language = language,
                         .source = EntrySource::user,
                         .enabled = enabled};
}

RecognitionContext quennavaleContext() {
  return RecognitionContext{.dictionary = {entry("Quennavale", EntryLanguage::both)},
                            .appBundleID = "com.apple.mail",
                            .hints = {"sprint review"},
                            .hotwords = {"hotword"}};
}

std::vector<float> tone(std::size_t count) {
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i) {
    samples[i] = 0.25f * static_cast<float>((i % 32) < 16 ? 1 : -1);
  }
  return samples;
}

std::string errorText(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

class AppleSpeechEngineTest : public ::testing::Test {
 protected:
  void TearDown() override { settle(); }

  std::shared_ptr<AppleSpeechEngine> make(std::string locale = "en-US") {
    return std::make_shared<AppleSpeechEngine>(std::move(locale), backend);
  }
  // Waits until every background preparation has run.
  void settle() { ASSERT_TRUE(TaskPool::shared().waitUntilIdle(testDeadline())); }
  std::size_t analyzerCount() const { return backend->analyzers().size(); }
  std::shared_ptr<ScriptedSpeechAnalyzer> analyzer(std::size_t number) const {
    return backend->analyzers().at(number - 1);
  }

  std::shared_ptr<ScriptedSpeechBackend> backend = std::make_shared<ScriptedSpeechBackend>();
};

TEST_F(AppleSpeechEngineTest, DrivesTheAnalysisInTheOrderOfADictation) {
  auto engine = make();
  engine->prepare(quennavaleContext());
  StreamRecorder<TranscriptEvent> recorder(engine->start());
  engine->append(tone(1024));
  engine->finish();
  settle();
  const std::vector<std::string> expected = {
      "supportedLocale en-US",
      "status en-US",
      "makeAnalyzer 1 en-US [volatileResults audioTimeRange]",
      "setContext [Quennavale|sprint review] 1",
      "bestAvailableAudioFormat en-US",
      "prepareToAnalyze " + floatFormat + " 1",
      "start 1",
      "finalize 1",
      // The next session, prepared in the background with the same context.
      "status en-US",
      "makeAnalyzer 2 en-US [volatileResults audioTimeRange]",
      "setContext [Quennavale|sprint review] 2",
      "bestAvailableAudioFormat en-US",
      "prepareToAnalyze " + floatFormat + " 2",
  };
  EXPECT_EQ(backend->calls(), expected);
  EXPECT_EQ(analyzer(1)->framesReceived(), 1024u);
  ASSERT_TRUE(recorder.waitUntilEnded());
  EXPECT_FALSE(recorder.endError());
  EXPECT_TRUE(engine->hasReadySession());
  EXPECT_FALSE(engine->hasCurrentSession());
}

TEST_F(AppleSpeechEngineTest, TakesTheReadySessionAndPreparesTheNextAfterFinishAndCancel) {
  auto engine = make();
  engine->prepare(quennavaleContext());
  engine->prepare(quennavaleContext());
  ASSERT_EQ(analyzerCount(), 1u) << "a second prepare made another session";
  EXPECT_EQ(analyzer(1)->contexts().size(), 2u) << "the context was not applied again";

  struct Ending {
    const char* name;
    bool cancel;
  };
  std::size_t expectedAnalyzer = 1;
  for (const Ending ending : {Ending{"finish", false}, Ending{"cancel", true}}) {
    SCOPED_TRACE(ending.name);
    StreamRecorder<TranscriptEvent> recorder(engine->start());
    EXPECT_TRUE(analyzer(expectedAnalyzer)->started()) << "start did not take the ready session";
    EXPECT_EQ(analyzerCount(), expectedAnalyzer) << "start made a session of its own";
    EXPECT_FALSE(engine->hasReadySession());
    engine->append(tone(512));
    if (ending.cancel) {
      engine->cancel();
    } else {
      engine->finish();
    }
    ASSERT_TRUE(recorder.waitUntilEnded());
    EXPECT_EQ(recorder.endedByCancellation(), ending.cancel);
    EXPECT_EQ(analyzer(expectedAnalyzer)->cancelled(), ending.cancel);
    settle();
    ++expectedAnalyzer;
    EXPECT_EQ(analyzerCount(), expectedAnalyzer);
    EXPECT_TRUE(engine->hasReadySession());
  }
  StreamRecorder<TranscriptEvent> last(engine->start());
  EXPECT_TRUE(analyzer(3)->started());
  engine->finish();
}

TEST_F(AppleSpeechEngineTest, AStartDuringABackgroundPreparationWaitsForItAndTakesItsSession) {
  // The next session is held in the middle of its preparation.
  CallGate gate;
  gate.close();
  backend->setHook([&](const std::string& call) {
    if (call == "prepareToAnalyze " + floatFormat + " 2") gate.pass(testDeadline());
  });
  auto engine = make();
  engine->prepare({});
  {
    StreamRecorder<TranscriptEvent> first(engine->start());
    engine->finish();
  }
  ASSERT_TRUE(gate.waitForArrivals(1, testDeadline()));
  std::optional<AsyncStream<TranscriptEvent>> stream;
  std::jthread starter([&] { stream = engine->start(); });
  gate.open();
  starter.join();
  ASSERT_TRUE(stream);
  EXPECT_EQ(analyzerCount(), 2u);
  EXPECT_TRUE(analyzer(2)->started());
  engine->finish();
  backend->setHook({});
}

TEST_F(AppleSpeechEngineTest, KeepsTheContextWhenPrepareFails) {
  auto engine = make("bn-BD");
  const RecognitionContext context = quennavaleContext();
  try {
    engine->prepare(context);
    FAIL() << "prepare succeeded for a locale that is not offered";
  } catch (const NelvaError& error) {
    EXPECT_EQ(error, NelvaError::modelMissing("bn-BD"));
  }
  EXPECT_EQ(engine->context(), context);
  EXPECT_EQ(analyzerCount(), 0u);

  // The context reaches the sessions made later, here the background one after a switch.
  engine->use("en-US");
  settle();
  ASSERT_EQ(analyzerCount(), 1u);
  ASSERT_EQ(analyzer(1)->contexts().size(), 1u);
  EXPECT_EQ(analyzer(1)->contexts()[0].generalStrings(),
            (std::vector<std::string>{"Quennavale", "sprint review"}));

  // A failure of the analysis itself keeps the new context too.
  auto failing = make();
  Script script = backend->script();
  script.prepareFailure = std::make_exception_ptr(SpeechAnalysisError("no room for the model"));
  backend->setScript(script);
  const RecognitionContext other{.hints = {"standup"}};
  EXPECT_THROW(failing->prepare(other), SpeechAnalysisError);
  EXPECT_EQ(failing->context(), other);
  EXPECT_FALSE(failing->hasReadySession());
}

TEST_F(AppleSpeechEngineTest, ReportsAMissingModelForLocalesThatAreNotOfferedOrNotInstalled) {
  backend->setScript(Script{.supportedLocales = {"en-US", "fr-FR"}, .installedLocales = {"en-US"}});
  struct Case {
    const char* locale;
    bool ready;
  };
  for (const Case c : {Case{"bn-BD", false}, Case{"fr-FR", false}, Case{"en_US", true}}) {
    SCOPED_TRACE(c.locale);
    auto engine = make(c.locale);
    if (c.ready) {
      EXPECT_NO_THROW(engine->prepare({}));
      EXPECT_TRUE(engine->hasReadySession());
      continue;
    }
    try {
      engine->prepare({});
      ADD_FAILURE() << "prepare succeeded";
    } catch (const NelvaError& error) {
      EXPECT_EQ(error, NelvaError::modelMissing(c.locale));
    }
    EXPECT_FALSE(engine->hasReadySession());
  }
}

TEST_F(AppleSpeechEngineTest, CountsALocaleAmongTheInstalledOnesAsInstalled) {
  backend->setScript(Script{.installedLocales = {"en-US"}, .status = AssetStatus::supported});
  auto engine = make();
  EXPECT_NO_THROW(engine->prepare({}));
  const auto calls = backend->calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "installedLocales"), calls.end());

  backend->setScript(Script{.installedLocales = {}, .status = AssetStatus::supported});
  EXPECT_THROW(make()->prepare({}), NelvaError);
}

TEST_F(AppleSpeechEngineTest, TurnsTheContextIntoContextualStringsByTheRules) {
  struct Case {
    const char* name;
    RecognitionContext context;
    std::vector<std::string> strings;
  };
  const Case cases[] = {
      {"english and both entries in order, duplicates kept",
       {.dictionary = {entry("Dhaka", EntryLanguage::english),
                       entry("Gulshan", EntryLanguage::both),
                       entry("Dhaka", EntryLanguage::english)}},
       {"Dhaka", "Gulshan", "Dhaka"}},
      {"disabled and bangla entries left out",
       {.dictionary = {entry("Motijheel", EntryLanguage::bangla),
                       entry("Banani", EntryLanguage::english, false),
                       entry("Uttara", EntryLanguage::both)}},
       {"Uttara"}},
      {"hints equal to a written form left out, other spellings and repeats kept",
       {.dictionary = {entry("Quennavale", EntryLanguage::both)},
        .hints = {"Quennavale", "quennavale", "sprint", "sprint"}},
       {"Quennavale", "quennavale", "sprint", "sprint"}},
      {"a hint equal to a left-out entry kept",
       {.dictionary = {entry("Banani", EntryLanguage::bangla)}, .hints = {"Banani"}},
       {"Banani"}},
      {"hotwords and the application not used",
       {.appBundleID = "com.apple.mail", .hotwords = {"standup"}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AppleSpeechEngine::contextualStrings(c.context), c.strings);
  }

  // Nothing to say: no context is set on the session.
  auto engine = make();
  engine->prepare({.hotwords = {"standup"}});
  const auto calls = backend->calls();
  EXPECT_TRUE(std::none_of(calls.begin(), calls.end(),
                           [](const std::string& call) { return call.starts_with("setContext"); }));
  EXPECT_TRUE(analyzer(1)->contexts().empty());
}

TEST_F(AppleSpeechEngineTest, ConvertsTheAudioWhenTheSessionsFormatIsAnother) {
  struct Case {
    const char* name;
    std::optional<SpeechAudioFormat> best;
    bool converter;
    std::uint32_t capacity;  // of each buffer the analyser receives for 1,024 samples
  };
  const SpeechAudioFormat int16{.sampleFormat = SpeechSampleFormat::int16, .interleaved = true};
  const Case cases[] = {
      {"the input format", SpeechAudioFormat::nelvaInput(), false, 1024},
      {"no preference", std::nullopt, false, 1024},
      {"48 kHz", SpeechAudioFormat{.sampleRate = 48000}, true, 3104},
      {"16 kHz int16", int16, true, 1056},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto local = std::make_shared<ScriptedSpeechBackend>(Script{.bestFormat = c.best});
    auto engine = std::make_shared<AppleSpeechEngine>("en-US", local);
    engine->prepare({});
    StreamRecorder<TranscriptEvent> recorder(engine->start());
    EXPECT_EQ(engine->hasConverter(), c.converter);
    const std::vector<float> samples = tone(1024);
    for (int i = 0; i < 8; ++i) engine->append(samples);
    engine->finish();
    const auto analyzer = local->analyzers().at(0);
    const SpeechAudioFormat expectedFormat = c.best.value_or(SpeechAudioFormat::nelvaInput());
    EXPECT_EQ(analyzer->preparedFormat(), expectedFormat);
    const auto inputs = analyzer->inputs();
    ASSERT_EQ(inputs.size(), 8u);
    std::uint64_t frames = 0;
    for (const auto& buffer : inputs) {
      EXPECT_EQ(buffer.format(), expectedFormat);
      EXPECT_EQ(buffer.frameCapacity(), c.capacity);
      frames += buffer.frameLength();
    }
    const double ratio = expectedFormat.sampleRate / 16000.0;
    // A resampler keeps a few milliseconds back; sample conversions keep nothing.
    EXPECT_LE(static_cast<double>(frames), ratio * 8 * 1024);
    EXPECT_GE(static_cast<double>(frames), ratio * 8 * 1024 - ratio * 1024);
    if (expectedFormat.sampleRate == 16000) {
      for (std::uint32_t i = 0; i < 1024; ++i) {
        EXPECT_EQ(inputs[3].sample(0, i), expectedFormat.sampleFormat == SpeechSampleFormat::int16
                                              ? toInt16Sample(samples[i]) / 32768.0f
                                              : samples[i]);
      }
    }
    ASSERT_TRUE(TaskPool::shared().waitUntilIdle(testDeadline()));
  }
}

TEST_F(AppleSpeechEngineTest, TurnsResultsIntoEventsOfSegmentsThatFinalsClose) {
  using R = TranscriptionResult;
  const auto result = [](std::string text, bool isFinal) {
    return R{.runs = {{.text = std::move(text)}}, .isFinal = isFinal};
  };
  backend->setScript(
      Script{.supportedLocales = {"fr-FR"},
             .installedLocales = {"fr-FR"},
             .steps = {{.afterFrames = 100, .result = result("hello", false)},
                       {.afterFrames = 200, .result = result("hello  world", false)},
                       {.afterFrames = 300, .result = result("hello world", true)},
                       {.afterFrames = 400, .result = result("   ", false)},
                       {.afterFrames = 500, .result = result("  ", true)},
                       {.afterFrames = 600, .result = result("next", false)},
                       {.afterFrames = 700, .result = result("next\tone\n", true)}}});
  auto engine = make("fr-FR");
  engine->prepare({});
  StreamRecorder<TranscriptEvent> recorder(engine->start());
  for (int i = 0; i < 7; ++i) engine->append(tone(100));
  engine->finish();
  ASSERT_TRUE(recorder.waitUntilEnded());
  const auto events = recorder.elements();

  struct Expected {
    bool isFinal;
    std::vector<std::string> words;
    int segment;  // equal numbers: equal ids
  };
  const std::vector<Expected> expected = {
      {false, {"hello"}, 1}, {false, {"hello", "world"}, 1}, {true, {"hello", "world"}, 1},
      {false, {}, 2},        {false, {"next"}, 3},           {true, {"next", "one"}, 3}};
  ASSERT_EQ(events.size(), expected.size());
  std::map<int, std::string> ids;
  std::set<std::string> distinct;
  for (std::size_t i = 0; i < events.size(); ++i) {
    SCOPED_TRACE(i);
    const Segment& segment = events[i].segment;
    EXPECT_EQ(events[i].isFinal(), expected[i].isFinal);
    EXPECT_EQ(segment.isFinal, expected[i].isFinal);
    EXPECT_EQ(segment.language, SpokenLanguage::english);
    std::vector<std::string> words;
    for (const Word& word : segment.words) {
      words.push_back(word.text);
      EXPECT_EQ(word.start, 0.0);
      EXPECT_EQ(word.end, 0.0);
      EXPECT_FALSE(word.confidence);
    }
    EXPECT_EQ(words, expected[i].words);
    EXPECT_EQ(canonicalUUID(segment.id), segment.id);
    auto [known, fresh] = ids.emplace(expected[i].segment, segment.id);
    EXPECT_EQ(known->second, segment.id);
    if (fresh) distinct.insert(segment.id);
  }
  EXPECT_EQ(distinct.size(), 3u) << "a final that said nothing did not start a new segment";
}

TEST_F(AppleSpeechEngineTest, StartsWithoutPrepareOnlyOnceALocaleIsResolved) {
  backend->setScript(
      Script{.supportedLocales = {"en-US", "en-GB"}, .installedLocales = {"en-US", "en-GB"}});
  auto engine = make();
  try {
    engine->start();
    FAIL() << "start succeeded on an engine that never resolved its locale";
  } catch (const NelvaError& error) {
    EXPECT_EQ(error, NelvaError::engineNotReady());
  }
  EXPECT_FALSE(engine->hasCurrentSession());

  engine->use("en-US");
  EXPECT_TRUE(backend->calls().empty()) << "a switch to the same identifier did something";

  engine->use("en-GB");
  EXPECT_EQ(engine->locale(), SpeechLocale("en-GB"));
  StreamRecorder<TranscriptEvent> recorder(engine->start());
  engine->finish();
  ASSERT_TRUE(recorder.waitUntilEnded());
  EXPECT_FALSE(recorder.endError());
  EXPECT_EQ(analyzer(1)->transcriber()->locale(), SpeechLocale("en-GB"));
}

TEST_F(AppleSpeechEngineTest, ASwitchDuringADictationPreparesTheNewLocaleAfterIt) {
  backend->setScript(
      Script{.supportedLocales = {"en-US", "en-GB"},
             .installedLocales = {"en-US", "en-GB"},
             .steps = {{.afterFrames = 1, .result = TranscriptionResult::plain({"cheers"}, false)}},
             .finals = {TranscriptionResult::plain({"cheers", "mate"}, true)}});
  auto engine = make();
  engine->prepare({});
  StreamRecorder<TranscriptEvent> recorder(engine->start());
  engine->use("en-GB");
  settle();
  EXPECT_EQ(analyzerCount(), 1u) << "a session was prepared while the dictation ran";
  engine->append(tone(256));
  engine->finish();
  ASSERT_TRUE(recorder.waitUntilEnded());
  EXPECT_FALSE(recorder.endError());
  ASSERT_FALSE(recorder.elements().empty());
  EXPECT_TRUE(recorder.elements().back().isFinal());
  settle();
  ASSERT_EQ(analyzerCount(), 2u);
  EXPECT_EQ(analyzer(2)->transcriber()->locale(), SpeechLocale("en-GB"));

  // While idle, a switch drops the ready session and prepares the new locale's.
  engine->use("en-US");
  settle();
  ASSERT_EQ(analyzerCount(), 3u);
  EXPECT_EQ(analyzer(3)->transcriber()->locale(), SpeechLocale("en-US"));
  {
    StreamRecorder<TranscriptEvent> next(engine->start());
    EXPECT_TRUE(analyzer(3)->started());
    EXPECT_FALSE(analyzer(2)->started()) << "the old locale's session was used";
    engine->cancel();
  }
  settle();

  // A locale that is not offered leaves the engine without one.
  Diagnostics::resetCounts();
  engine->use("bn-BD");
  settle();
  EXPECT_FALSE(engine->locale());
  EXPECT_THROW(engine->start(), NelvaError);
  EXPECT_EQ(Diagnostics::count("AppleSpeechEngine", "background preparation failed"), 1u);
}

TEST_F(AppleSpeechEngineTest, AFailedFinalAnalysisEndsTheStreamWithItAndIsThrown) {
  backend->setScript(Script{
      .finalizeFailure = std::make_exception_ptr(SpeechAnalysisError("final analysis failed"))});
  auto engine = make();
  engine->prepare({});
  StreamRecorder<TranscriptEvent> recorder(engine->start());
  engine->append(tone(256));
  EXPECT_THROW(engine->finish(), SpeechAnalysisError);
  ASSERT_TRUE(recorder.waitUntilEnded());
  EXPECT_EQ(errorText(recorder.endError()), "final analysis failed");
  EXPECT_FALSE(engine->hasCurrentSession());
  settle();
  EXPECT_EQ(analyzerCount(), 2u);
}

TEST_F(AppleSpeechEngineTest, AFailingAnalysisEndsTheStreamWithItsFailure) {
  backend->setScript(
      Script{.steps = {{.afterFrames = 1, .result = TranscriptionResult::plain({"so"}, false)}},
             .failAfterFrames = 512,
             .analysisFailure = std::make_exception_ptr(SpeechAnalysisError("decoder broke"))});
  auto engine = make();
  engine->prepare({});
  StreamRecorder<TranscriptEvent> recorder(engine->start());
  engine->append(tone(256));
  engine->append(tone(256));
  ASSERT_TRUE(recorder.waitUntilEnded());
  EXPECT_EQ(errorText(recorder.endError()), "decoder broke");
  EXPECT_THROW(engine->finish(), SpeechAnalysisError);
}

TEST_F(AppleSpeechEngineTest, AStartOverAnUnfinishedDictationEndsTheOldStream) {
  auto engine = make();
  engine->prepare({});
  StreamRecorder<TranscriptEvent> abandoned(engine->start());
  StreamRecorder<TranscriptEvent> next(engine->start());
  ASSERT_TRUE(abandoned.waitUntilEnded()) << "the reader of the first dictation waits forever";
  EXPECT_FALSE(abandoned.endError());
  EXPECT_EQ(analyzerCount(), 2u);
  EXPECT_TRUE(analyzer(2)->started());
  engine->finish();
  ASSERT_TRUE(next.waitUntilEnded());
}

TEST_F(AppleSpeechEngineTest, AnAnalysisThatCannotStartHandsOutNoStream) {
  backend->setScript(
      Script{.startFailure = std::make_exception_ptr(SpeechAnalysisError("no microphone"))});
  auto engine = make();
  engine->prepare({});
  EXPECT_THROW(engine->start(), SpeechAnalysisError);
  EXPECT_TRUE(engine->hasCurrentSession());
  engine->cancel();
  EXPECT_FALSE(engine->hasCurrentSession());
}

TEST_F(AppleSpeechEngineTest, EndingWithoutADictationPreparesOnlyOnCancel) {
  struct Case {
    const char* name;
    bool cancel;
    std::size_t analyzers;
  };
  for (const Case c : {Case{"finish", false, 0}, Case{"cancel", true, 1}}) {
    SCOPED_TRACE(c.name);
    auto local = std::make_shared<ScriptedSpeechBackend>(
        Script{.prepareFailure = std::make_exception_ptr(SpeechAnalysisError("busy"))});
    auto engine = std::make_shared<AppleSpeechEngine>("en-US", local);
    EXPECT_THROW(engine->prepare({}), SpeechAnalysisError);  // resolves the locale, no session
    local->setScript(Script{});
    const std::size_t before = local->analyzers().size();
    if (c.cancel) {
      engine->cancel();
    } else {
      engine->finish();
    }
    settle();
    EXPECT_EQ(local->analyzers().size() - before, c.analyzers);
    EXPECT_EQ(engine->hasReadySession(), c.cancel);
  }
}

TEST_F(AppleSpeechEngineTest, DropsAudioOutsideADictationAndEmptyAppends) {
  auto engine = make();
  engine->prepare({});
  engine->append(tone(100));
  StreamRecorder<TranscriptEvent> recorder(engine->start());
  engine->append({});
  engine->finish();
  engine->append(tone(100));
  settle();
  EXPECT_EQ(analyzer(1)->framesReceived(), 0u);
  EXPECT_TRUE(analyzer(1)->inputs().empty());
  EXPECT_EQ(analyzer(2)->framesReceived(), 0u);
}

TEST_F(AppleSpeechEngineTest, AnswersAndInstallsAssetsThroughTheBackend) {
  backend->setScript(Script{.supportedLocales = {"en-US", "fr-FR"}, .installedLocales = {"en-US"}});
  EXPECT_TRUE(AppleSpeechEngine::assetsInstalled("en-US", backend));
  EXPECT_FALSE(AppleSpeechEngine::assetsInstalled("fr-FR", backend));
  EXPECT_FALSE(AppleSpeechEngine::assetsInstalled("bn-BD", backend));
  try {
    AppleSpeechEngine::installAssets("bn-BD", backend);
    FAIL() << "installed assets for a locale that is not offered";
  } catch (const NelvaError& error) {
    EXPECT_EQ(error, NelvaError::modelMissing("bn-BD"));
  }

  backend->clearCalls();
  AppleSpeechEngine::installAssets("en-US", backend);
  EXPECT_EQ(backend->calls(),
            (std::vector<std::string>{"supportedLocale en-US", "assetInstallationRequest en-US"}));

  Script script = backend->script();
  script.installFailure = std::make_exception_ptr(SpeechAnalysisError("no network"));
  backend->setScript(script);
  EXPECT_THROW(AppleSpeechEngine::installAssets("fr-FR", backend), SpeechAnalysisError);
  EXPECT_FALSE(AppleSpeechEngine::assetsInstalled("fr-FR", backend));
  script.installFailure = nullptr;
  backend->setScript(script);
  AppleSpeechEngine::installAssets("fr-FR", backend);
  EXPECT_TRUE(AppleSpeechEngine::assetsInstalled("fr-FR", backend));

  // The lower-level check: the module's status first, then the installed locales.
  const SpeechTranscriber module(SpeechLocale("de-DE"), TranscriberPreset::transcription);
  backend->setScript(Script{.installedLocales = {"de-DE"}, .status = AssetStatus::unsupported});
  EXPECT_TRUE(AppleSpeechEngine::installed(module, SpeechLocale("de_DE"), backend));
  backend->setScript(Script{.installedLocales = {}, .status = AssetStatus::installed});
  EXPECT_TRUE(AppleSpeechEngine::installed(module, SpeechLocale("de-DE"), backend));
  backend->setScript(Script{.installedLocales = {"en-US"}, .status = AssetStatus::downloading});
  EXPECT_FALSE(AppleSpeechEngine::installed(module, SpeechLocale("de-DE"), backend));
}

// The header brings every contract; only the streaming one has a subject in this program.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(BatchEngineContract);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(TextModelContract);

// The shared streaming contract, run against the engine over a scripted analysis that reads a
// word as soon as audio comes and settles it at the end.
std::shared_ptr<StreamingSpeechEngine> scriptedEngine() {
  auto backend = std::make_shared<ScriptedSpeechBackend>(
      Script{.steps = {{.afterFrames = 1, .result = TranscriptionResult::plain({"hello"}, false)}},
             .finals = {TranscriptionResult::plain({"hello", "world"}, true)}});
  return std::make_shared<AppleSpeechEngine>("en-US", backend);
}

INSTANTIATE_TEST_SUITE_P(AppleSpeech, StreamingEngineContract,
                         ::testing::Values(StreamingEngineSubject{
                             .name = "apple_speech_scripted",
                             .make = scriptedEngine,
                             .speech = [] { return std::vector<std::vector<float>>{tone(1600)}; },
                             .context = quennavaleContext()}),
                         subjectName<StreamingEngineSubject>);

}  // namespace
}  // namespace nelva::testing
