// The scripted engines that later suites use in place of real ones: the shared contract checks,
// the exact streams they make from a script, and their failure and hold controls.

#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "NelvaCore/Foundation/NelvaError.hpp"
#include "tests/Support/ScriptedSpeechEngines.hpp"
#include "tests/Support/ScriptedTextModel.hpp"
#include "tests/Support/SpeechEngineContract.hpp"
#include "tests/Support/StreamRecorder.hpp"

namespace nelva::testing {
namespace {

constexpr std::size_t wordSamples = ScriptedStreamingEngine::defaultSamplesPerWord;

std::vector<std::string> manyWords() {
  std::vector<std::string> words;
  for (int i = 1; i <= 60; ++i) words.push_back("w" + std::to_string(i));
  return words;
}

std::vector<std::vector<float>> threeWordsOfAudio() {
  return std::vector<std::vector<float>>(3, std::vector<float>(wordSamples, 0.1f));
}

INSTANTIATE_TEST_SUITE_P(
    Scripted, StreamingEngineContract,
    ::testing::Values(
        StreamingEngineSubject{.name = "streaming_bangla",
                               .make =
                                   [] {
                                     return std::make_shared<ScriptedStreamingEngine>(
                                         SpokenLanguage::bangla, manyWords());
                                   },
                               .speech = threeWordsOfAudio,
                               .context = {}},
        StreamingEngineSubject{.name = "segmenting_bangla",
                               .make =
                                   [] {
                                     return std::make_shared<ScriptedSegmentingEngine>(
                                         SpokenLanguage::bangla, manyWords());
                                   },
                               .speech = threeWordsOfAudio,
                               .context = RecognitionContext{.dictionary = {},
                                                             .appBundleID = "com.apple.TextEdit",
                                                             .hints = {"sprint"},
                                                             .hotwords = {"স্প্রিন্ট"}}},
        StreamingEngineSubject{.name = "segmenting_english",
                               .make =
                                   [] {
                                     return std::make_shared<ScriptedSegmentingEngine>(
                                         SpokenLanguage::english, manyWords(), 1);
                                   },
                               .speech =
                                   [] {
                                     return std::vector<std::vector<float>>{{0.1f, 0.2f}, {0.3f}};
                                   },
                               .context = {}}),
    subjectName<StreamingEngineSubject>);

BatchEngineSubject batchSubject(std::string name, ScriptedBatchEngine::Loading loading) {
  return BatchEngineSubject{.name = std::move(name),
                            .make =
                                [loading] {
                                  auto engine = std::make_shared<ScriptedBatchEngine>(
                                      SpokenLanguage::bangla, loading);
                                  for (int i = 0; i < 2; ++i) engine->answer("আমি ভালো আছি");
                                  return engine;
                                },
                            .language = SpokenLanguage::bangla,
                            .speech = [] { return std::vector<float>(wordSamples, 0.1f); },
                            .context = {}};
}

INSTANTIATE_TEST_SUITE_P(
    Scripted, BatchEngineContract,
    ::testing::Values(batchSubject("lazy", ScriptedBatchEngine::Loading::lazy),
                      batchSubject("requires_prepare",
                                   ScriptedBatchEngine::Loading::requiresPrepare)),
    subjectName<BatchEngineSubject>);

INSTANTIATE_TEST_SUITE_P(Scripted, TextModelContract,
                         ::testing::Values(TextModelSubject{
                             .name = "text_model",
                             .make =
                                 [] {
                                   auto model = std::make_shared<ScriptedTextModel>();
                                   model->answer("hi");
                                   return model;
                                 }}),
                         subjectName<TextModelSubject>);

// The exact streams a script makes: the words heard per stretch of audio, where the ids change
// and how the stream ends.
TEST(ScriptedStreamingEngine, TurnsAudioIntoTheScriptedStream) {
  enum class Do { append, cut, finish, cancel };
  struct Step {
    Do what;
    std::size_t samples = 0;
  };
  struct Expected {
    TranscriptEvent::Kind kind;
    const char* text;
    int segment;  // events with the same number share an id; different numbers, different ids
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<Expected> events;
    bool cancelled;
  };
  constexpr auto V = TranscriptEvent::Kind::volatile_;
  constexpr auto F = TranscriptEvent::Kind::final;
  const Case cases[] = {
      {"a word per block of audio",
       {{Do::append, 100}, {Do::append, 100}, {Do::finish}},
       {{V, "ami", 0}, {V, "ami bhalo", 0}, {F, "ami bhalo", 0}},
       false},
      {"one buffer of several words, the remainder flushed at finish",
       {{Do::append, 250}, {Do::finish}},
       {{V, "ami", 0}, {V, "ami bhalo", 0}, {F, "ami bhalo achi", 0}},
       false},
      {"short buffers add up",
       {{Do::append, 60}, {Do::append, 60}, {Do::append, 90}, {Do::finish}},
       {{V, "ami", 0}, {V, "ami bhalo", 0}, {F, "ami bhalo achi", 0}},
       false},
      {"a cut settles the sentence and opens a new id",
       {{Do::append, 150}, {Do::cut}, {Do::append, 100}, {Do::finish}},
       {{V, "ami", 0}, {F, "ami bhalo", 0}, {V, "achi", 1}, {F, "achi", 1}},
       false},
      {"a cut with nothing heard settles an empty sentence",
       {{Do::cut}, {Do::append, 100}, {Do::finish}},
       {{F, "", 0}, {V, "ami", 1}, {F, "ami", 1}},
       false},
      {"cancel drops the open segment",
       {{Do::append, 200}, {Do::append, 50}, {Do::cancel}},
       {{V, "ami", 0}, {V, "ami bhalo", 0}},
       true},
      {"cancel after a cut keeps the settled sentence",
       {{Do::append, 100}, {Do::cut}, {Do::append, 100}, {Do::cancel}},
       {{V, "ami", 0}, {F, "ami", 0}, {V, "bhalo", 1}},
       true},
      {"finish with nothing heard yields nothing", {{Do::finish}}, {}, false},
      {"the script runs out into silence",
       {{Do::append, 700}, {Do::finish}},
       {{V, "ami", 0},
        {V, "ami bhalo", 0},
        {V, "ami bhalo achi", 0},
        {V, "ami bhalo achi tumi", 0},
        {V, "ami bhalo achi tumi kemon", 0},
        {F, "ami bhalo achi tumi kemon", 0}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto engine = std::make_shared<ScriptedSegmentingEngine>(
        SpokenLanguage::bangla, std::vector<std::string>{"ami", "bhalo", "achi", "tumi", "kemon"},
        100);
    engine->prepare({});
    StreamRecorder<TranscriptEvent> recorder(engine->start());
    for (const Step& step : c.steps) {
      switch (step.what) {
        case Do::append: engine->append(std::vector<float>(step.samples, 0.5f)); break;
        case Do::cut: ASSERT_TRUE(engine->endSentence().has_value()); break;
        case Do::finish: engine->finish(); break;
        case Do::cancel: engine->cancel(); break;
      }
    }
    ASSERT_TRUE(recorder.waitUntilEnded());
    EXPECT_EQ(recorder.endedByCancellation(), c.cancelled);
    if (!c.cancelled) {
      EXPECT_FALSE(recorder.endError());
    }
    const auto events = recorder.elements();
    ASSERT_EQ(events.size(), c.events.size());
    std::map<int, std::string> ids;
    for (std::size_t i = 0; i < events.size(); ++i) {
      SCOPED_TRACE("event " + std::to_string(i));
      EXPECT_EQ(events[i].kind, c.events[i].kind);
      EXPECT_EQ(events[i].segment.text(), c.events[i].text);
      EXPECT_EQ(events[i].segment.language, SpokenLanguage::bangla);
      auto [known, added] = ids.emplace(c.events[i].segment, events[i].segment.id);
      EXPECT_EQ(known->second, events[i].segment.id);
      if (added) {
        for (const auto& [number, id] : ids) {
          if (number != c.events[i].segment) {
            EXPECT_NE(id, events[i].segment.id);
          }
        }
      }
    }
    EXPECT_FALSE(engine->isStreamOpen());
  }
}

TEST(ScriptedStreamingEngine, TimesWordsFromTheStartOfTheUtterance) {
  ScriptedStreamingEngine engine(SpokenLanguage::english, {"one", "two", "three"});
  engine.prepare({});
  StreamRecorder<TranscriptEvent> recorder(engine.start());
  engine.append(std::vector<float>(2 * wordSamples + wordSamples / 2));
  engine.finish();
  ASSERT_TRUE(recorder.waitUntilEnded());
  const auto events = recorder.elements();
  ASSERT_FALSE(events.empty());
  const std::vector<Word> expected = {
      {.text = "one", .start = 0.0, .end = 0.1, .confidence = std::nullopt},
      {.text = "two", .start = 0.1, .end = 0.2, .confidence = std::nullopt},
      {.text = "three", .start = 0.2, .end = 0.25, .confidence = std::nullopt},
  };
  const auto& words = events.back().segment.words;
  ASSERT_EQ(words.size(), expected.size());
  for (std::size_t i = 0; i < words.size(); ++i) {
    EXPECT_EQ(words[i].text, expected[i].text);
    EXPECT_DOUBLE_EQ(words[i].start, expected[i].start);
    EXPECT_DOUBLE_EQ(words[i].end, expected[i].end);
    EXPECT_FALSE(words[i].confidence.has_value());
  }
}

TEST(ScriptedStreamingEngine, APrepareFailureLeavesItUnpreparedUntilCleared) {
  ScriptedStreamingEngine engine(SpokenLanguage::bangla);
  engine.failPrepare(std::make_exception_ptr(NelvaError::modelMissing("zipformer-bn")));
  EXPECT_THROW(engine.prepare({}), NelvaError);
  EXPECT_FALSE(engine.isPrepared());
  EXPECT_THROW(engine.start(), NelvaError);
  engine.failPrepare(nullptr);
  const auto context = RecognitionContext::make({}, "com.apple.Notes");
  engine.prepare(context);
  EXPECT_TRUE(engine.isPrepared());
  EXPECT_EQ(engine.contexts(), std::vector<RecognitionContext>{context});
  EXPECT_EQ(engine.counts().prepares, 2);
}

TEST(ScriptedStreamingEngine, AStartFailureOpensNoStream) {
  ScriptedStreamingEngine engine(SpokenLanguage::english);
  engine.prepare({});
  engine.failStart(std::make_exception_ptr(std::runtime_error("no session")));
  EXPECT_THROW(engine.start(), std::runtime_error);
  EXPECT_FALSE(engine.isStreamOpen());
  engine.append(std::vector<float>(10));
  EXPECT_EQ(engine.counts().samplesDropped, 10u);
}

TEST(ScriptedStreamingEngine, AFailingFinishEndsTheStreamWithItsErrorAndThrowsIt) {
  ScriptedStreamingEngine engine(SpokenLanguage::bangla, {"ami"});
  engine.prepare({});
  StreamRecorder<TranscriptEvent> recorder(engine.start());
  engine.append(std::vector<float>(wordSamples));
  engine.failNextFinish(std::make_exception_ptr(NelvaError::engineNotReady()));
  EXPECT_THROW(engine.finish(), NelvaError);
  ASSERT_TRUE(recorder.waitUntilEnded());
  ASSERT_TRUE(recorder.endError());
  EXPECT_THROW(std::rethrow_exception(recorder.endError()), NelvaError);
  for (const auto& event : recorder.elements()) EXPECT_FALSE(event.isFinal());
  EXPECT_FALSE(engine.isStreamOpen());
  EXPECT_NO_THROW(engine.finish()) << "the failure was for one finish only";
}

TEST(ScriptedStreamingEngine, AFailedStreamEndsWithTheErrorAndDropsLaterAudio) {
  ScriptedStreamingEngine engine(SpokenLanguage::bangla, {"ami", "bhalo"});
  engine.prepare({});
  StreamRecorder<TranscriptEvent> recorder(engine.start());
  engine.append(std::vector<float>(wordSamples));
  engine.failStream(std::make_exception_ptr(std::runtime_error("sidecar exited")));
  engine.append(std::vector<float>(wordSamples));
  ASSERT_TRUE(recorder.waitUntilEnded());
  EXPECT_THROW(std::rethrow_exception(recorder.endError()), std::runtime_error);
  EXPECT_EQ(recorder.elements().size(), 1u);
  EXPECT_EQ(engine.counts().samplesDropped, wordSamples);
  EXPECT_EQ(engine.wordsLeft(), 1u);
}

TEST(ScriptedStreamingEngine, StartingOverAnOpenStreamCancelsTheOldOne) {
  ScriptedStreamingEngine engine(SpokenLanguage::english, {"a", "b"});
  engine.prepare({});
  StreamRecorder<TranscriptEvent> first(engine.start());
  engine.append(std::vector<float>(wordSamples));
  StreamRecorder<TranscriptEvent> second(engine.start());
  ASSERT_TRUE(first.waitUntilEnded());
  EXPECT_TRUE(first.endedByCancellation());
  engine.append(std::vector<float>(wordSamples));
  engine.finish();
  ASSERT_TRUE(second.waitUntilEnded());
  ASSERT_EQ(second.elements().size(), 2u);
  EXPECT_EQ(second.elements().back().segment.text(), "b");
}

TEST(ScriptedStreamingEngine, OtherCallsRunWhilePrepareIsHeld) {
  ScriptedStreamingEngine engine(SpokenLanguage::bangla);
  engine.prepareGate().close();
  std::jthread preparing([&] { engine.prepare({}); });
  ASSERT_TRUE(engine.prepareGate().waitForArrivals(1, testDeadline()));
  EXPECT_THROW(engine.start(), NelvaError) << "not prepared until prepare returns";
  engine.prepareGate().open();
  preparing.join();
  EXPECT_NO_THROW(engine.start());
}

TEST(ScriptedStreamingEngine, ACancelWhileFinishIsHeldWins) {
  ScriptedStreamingEngine engine(SpokenLanguage::bangla, {"ami"});
  engine.prepare({});
  StreamRecorder<TranscriptEvent> recorder(engine.start());
  engine.append(std::vector<float>(wordSamples));
  engine.finishGate().close();
  std::jthread finishing([&] { EXPECT_NO_THROW(engine.finish()); });
  ASSERT_TRUE(engine.finishGate().waitForArrivals(1, testDeadline()));
  engine.cancel();
  engine.finishGate().open();
  finishing.join();
  ASSERT_TRUE(recorder.waitUntilEnded());
  EXPECT_TRUE(recorder.endedByCancellation());
  for (const auto& event : recorder.elements()) EXPECT_FALSE(event.isFinal());
  const auto counts = engine.counts();
  EXPECT_EQ(counts.finishes, 1);
  EXPECT_EQ(counts.cancels, 1);
}

TEST(ScriptedStreamingEngine, CountsWhatItWasAsked) {
  ScriptedSegmentingEngine engine(SpokenLanguage::bangla, {"ami"});
  engine.append(std::vector<float>(5));
  engine.prepare({});
  auto stream = engine.start();
  engine.append(std::vector<float>(7));
  engine.endSentence();
  engine.finish();
  engine.cancel();  // no stream: not counted
  engine.endSentence();
  const ScriptedStreamingEngine::Counts expected{.prepares = 1,
                                                 .starts = 1,
                                                 .appends = 2,
                                                 .finishes = 1,
                                                 .cancels = 0,
                                                 .endSentences = 1,
                                                 .samplesHeard = 7,
                                                 .samplesDropped = 5};
  EXPECT_EQ(engine.counts(), expected);
}

TEST(ScriptedBatchEngine, AnswersItsScriptInOrderCutIntoWords) {
  ScriptedBatchEngine engine(SpokenLanguage::bangla);
  engine.answer("  আমি  ভালো\tআছি\n");
  engine.answerFailure(std::make_exception_ptr(NelvaError::modelMissing("indic-transcribe-core")));
  engine.answer("ঠিক");
  const std::vector<float> audio = {0.1f, 0.2f, 0.3f};
  const auto context = RecognitionContext::make({}, "com.apple.mail");

  const Segment first = engine.transcribe(audio, context);
  ASSERT_EQ(first.words.size(), 3u);
  EXPECT_EQ(first.text(), "আমি ভালো আছি");
  for (const Word& word : first.words) {
    EXPECT_EQ(word.start, 0);
    EXPECT_EQ(word.end, 0);
    EXPECT_FALSE(word.confidence.has_value());
  }
  try {
    engine.transcribe(audio, context);
    ADD_FAILURE() << "the scripted failure was not thrown";
  } catch (const NelvaError& error) {
    EXPECT_EQ(error, NelvaError::modelMissing("indic-transcribe-core"));
  }
  EXPECT_EQ(engine.transcribe(audio, context).text(), "ঠিক");
  EXPECT_TRUE(engine.transcribe(audio, context).words.empty()) << "nothing scripted: silence";

  const auto requests = engine.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].samples, audio);
  EXPECT_EQ(requests[0].context, context);
}

TEST(ScriptedBatchEngine, LoadsOnceUntilUnloaded) {
  ScriptedBatchEngine lazy(SpokenLanguage::bangla);
  lazy.transcribe({}, {});
  lazy.prepare();
  lazy.transcribe({}, {});
  EXPECT_EQ(lazy.loads(), 1);
  lazy.unload();
  lazy.prepare();
  lazy.prepare();
  EXPECT_EQ(lazy.loads(), 2);
  EXPECT_EQ(lazy.prepares(), 3);

  ScriptedBatchEngine strict(SpokenLanguage::bangla, ScriptedBatchEngine::Loading::requiresPrepare);
  try {
    strict.transcribe({}, {});
    ADD_FAILURE() << "transcribed without a model";
  } catch (const NelvaError& error) {
    EXPECT_EQ(error, NelvaError::engineNotReady());
  }
  EXPECT_EQ(strict.loads(), 0);
  strict.prepare();
  EXPECT_NO_THROW(strict.transcribe({}, {}));
}

TEST(ScriptedBatchEngine, APrepareFailureAlsoFailsALazyLoad) {
  ScriptedBatchEngine engine(SpokenLanguage::bangla);
  engine.failPrepare(std::make_exception_ptr(NelvaError::modelMissing("indicconformer-bn")));
  EXPECT_THROW(engine.prepare(), NelvaError);
  EXPECT_THROW(engine.transcribe({}, {}), NelvaError);
  EXPECT_EQ(engine.loads(), 0);
  engine.failPrepare(nullptr);
  EXPECT_NO_THROW(engine.transcribe({}, {}));
  EXPECT_EQ(engine.loads(), 1);
}

TEST(ScriptedBatchEngine, HoldsTranscriptionsAtItsGate) {
  ScriptedBatchEngine engine(SpokenLanguage::bangla);
  engine.answer("দেরি");
  engine.transcribeGate().close();
  std::optional<Segment> result;
  std::jthread call([&] { result = engine.transcribe({}, {}); });
  ASSERT_TRUE(engine.transcribeGate().waitForArrivals(1, testDeadline()));
  EXPECT_EQ(engine.requests().size(), 1u) << "the engine answers other calls meanwhile";
  engine.transcribeGate().open();
  call.join();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->text(), "দেরি");
}

TEST(ScriptedTextModel, ADeadlineAlreadyPassedNeverReachesTheModel) {
  ScriptedTextModel model;
  model.answer("unused");
  EXPECT_THROW(model.complete({}, MonotonicClock::now() - std::chrono::seconds(1)), NelvaError);
  EXPECT_TRUE(model.requests().empty());
  EXPECT_EQ(model.complete({}, testDeadline()), "unused") << "the answer was not consumed";
}

TEST(ScriptedTextModel, ADeadlineThatPassesWhileTheAnswerIsHeldFails) {
  ScriptedTextModel model;
  model.answer("too late");
  model.answerGate().close();
  const Deadline deadline = deadlineAfter(0.05);
  try {
    model.complete(TextPrompt{.prefix = "p", .body = "b", .maxTokens = 3}, deadline);
    ADD_FAILURE() << "answered after the deadline";
  } catch (const NelvaError& error) {
    EXPECT_EQ(error, NelvaError::deadlineExceeded());
  }
  EXPECT_TRUE(hasPassed(deadline));
  ASSERT_EQ(model.requests().size(), 1u);
  EXPECT_EQ(model.requests()[0].deadline, deadline);
}

TEST(ScriptedTextModel, AnswersInOrderAndKeepsThePrompts) {
  ScriptedTextModel model;
  model.answer("first");
  model.answerFailure(std::make_exception_ptr(std::runtime_error("connection refused")));
  const TextPrompt prompt{.prefix = "Merge.", .body = "ami jabo", .maxTokens = 400};
  EXPECT_EQ(model.complete(prompt, testDeadline()), "first");
  EXPECT_THROW(model.complete(prompt, testDeadline()), std::runtime_error);
  EXPECT_EQ(model.complete(prompt, testDeadline()), "");
  ASSERT_EQ(model.requests().size(), 3u);
  EXPECT_EQ(model.requests()[0].prompt, prompt);
}

TEST(ScriptedTextModel, PrepareCanBeMadeToFail) {
  ScriptedTextModel model;
  model.prepare();
  model.failPrepare(std::make_exception_ptr(NelvaError::modelMissing("gemma")));
  EXPECT_THROW(model.prepare(), NelvaError);
  EXPECT_EQ(model.prepares(), 2);
}

}  // namespace
}  // namespace nelva::testing
