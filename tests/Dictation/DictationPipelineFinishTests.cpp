// Finishing a dictation: the live, merged and final texts and the timings of the report, the
// trailing Bangla sentence, `final` once, an engine that never ends its stream, and a newer
// dictation beginning while an older one is still finishing.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "NelvaCore/Dictation/DictationPipeline.hpp"
#include "NelvaCore/Foundation/Deadline.hpp"
#include "NelvaCore/Foundation/Diagnostics.hpp"
#include "NelvaCore/Foundation/NelvaError.hpp"
#include "NelvaCore/Foundation/UUID.hpp"
#include "tests/Dictation/PipelineFixture.hpp"

namespace nelva {
namespace {

using testing::ManualStreamingEngine;
using testing::OutputLog;
using testing::ScriptedBatchEngine;
using testing::ScriptedSegmentingEngine;
using testing::ScriptedStreamingEngine;
using testing::ScriptedTextModel;
using testing::silence;
using testing::testDeadline;
using testing::wordsOfAudio;

// Three finals go in, the middle one without words. The test pins how the report's three texts
// differ: the live text skips the empty final, the merged text keeps a place for it, and the final
// text is the merged one after post-processing.
TEST(DictationPipelineFinish, AnEnglishReportJoinsTheFinalsLiveWithoutEmptyOnesMergedWithAll) {
  auto engine = std::make_shared<ManualStreamingEngine>(SpokenLanguage::english);
  auto pipeline = testing::makePipeline(PipelineEngines{.english = engine});
  OutputLog log(*pipeline);
  pipeline->begin(LanguageChoice::english, std::nullopt);
  ASSERT_TRUE(engine->emitFinal(makeUUID(), {"um", "hello"}));
  ASSERT_TRUE(engine->emitFinal(makeUUID(), {}));
  ASSERT_TRUE(engine->emitFinal(makeUUID(), {"world", "7"}));
  // One partial is awaited for each final, the empty one included, so all three have been handled
  // before the dictation is finished.
  ASSERT_TRUE(log.waitFor<PipelineOutput::Partial>(3));
  const PipelineReport report = pipeline->finish();

  EXPECT_EQ(report.language, SpokenLanguage::english);
  EXPECT_EQ(report.live, "um hello world 7");
  // The two spaces are intended: joining "um hello", "" and "world 7" with single spaces leaves
  // the empty final between two of them. Post-processing then drops the filler "um" and closes the
  // gap, which gives "hello world 7".
  EXPECT_EQ(report.merged, "um hello  world 7");
  EXPECT_EQ(report.final, "hello world 7");
  EXPECT_EQ(report.final, pipeline->postProcess(report.merged, SpokenLanguage::english));
  EXPECT_EQ(report.sentences, 0);
  EXPECT_FALSE(report.llmUsed);
  // No second-pass engine is set for English, so there is nothing to wait for and the value is
  // exactly zero, not merely small.
  EXPECT_EQ(report.secondPassWaitMs, 0);
  EXPECT_GE(report.flushMs, 0);
  // The flush is one part of the finish, so its time can equal the total but not exceed it.
  EXPECT_LE(report.flushMs, report.finishMs);
  EXPECT_EQ(pipeline->lastReport(), report);
  ASSERT_TRUE(log.waitFor<PipelineOutput::Final>(1));
  EXPECT_EQ(log.only<PipelineOutput::Final>().front().text, report.final);
}

// Only a volatile result arrives, never a final. The live text is built from finals alone and
// stays empty, while the merged text falls back to the volatile words, so a dictation stopped
// early does not lose what was already heard.
TEST(DictationPipelineFinish, WithoutAnyFinalTheMergedTextIsTheLiveWords) {
  auto engine = std::make_shared<ManualStreamingEngine>(SpokenLanguage::english);
  auto pipeline = testing::makePipeline(PipelineEngines{.english = engine});
  OutputLog log(*pipeline);
  pipeline->begin(LanguageChoice::english, std::nullopt);
  ASSERT_TRUE(engine->emitVolatile(makeUUID(), {"hello", "there"}));
  ASSERT_TRUE(log.waitFor<PipelineOutput::Partial>(1));
  const PipelineReport report = pipeline->finish();
  EXPECT_EQ(report.live, "");
  EXPECT_EQ(report.merged, "hello there");
  EXPECT_EQ(report.final, "hello there");
}

TEST(DictationPipelineFinish, TheTrailingBanglaSentenceTakesAllTheRemainingAudio) {
  // An engine that cannot close sentences: its last final and all the audio go at finish.
  auto live = std::make_shared<ScriptedStreamingEngine>(SpokenLanguage::bangla,
                                                        std::vector<std::string>{"ami", "jabo"});
  auto batch = std::make_shared<ScriptedBatchEngine>(SpokenLanguage::bangla);
  batch->answer("aami jaabo");
  auto pipeline = testing::makePipeline(PipelineEngines{.bangla = live, .banglaSecondPass = batch});
  // sentenceEnded is not called in this dictation, so the single request seen below can only come
  // from finish.
  pipeline->begin(LanguageChoice::bangla, std::nullopt);
  pipeline->append(wordsOfAudio(2));
  pipeline->append(silence(900));
  const PipelineReport report = pipeline->finish();

  ASSERT_EQ(batch->requests().size(), 1u);
  // Two words of audio plus the 900 samples of silence: the trailing sentence reaches to the end
  // of what was appended, not just to the last word.
  EXPECT_EQ(batch->requests()[0].samples.size(),
            2 * ScriptedStreamingEngine::defaultSamplesPerWord + 900);
  EXPECT_EQ(report.sentences, 1);
  // The second-pass text is still reported although no text model was there to merge it with the
  // live words.
  EXPECT_EQ(report.secondPass, std::vector<std::string>{"aami jaabo"});
  // Without a merge the live text stands.
  EXPECT_EQ(report.merged, "ami jabo");
  EXPECT_FALSE(report.llmUsed);
  EXPECT_GE(report.secondPassWaitMs, 0);
  EXPECT_LE(report.flushMs, report.finishMs);
}

TEST(DictationPipelineFinish, NoTrailingSentenceForAnEmptyLastFinalOrOneAlreadySent) {
  auto live = std::make_shared<ScriptedSegmentingEngine>(SpokenLanguage::bangla,
                                                         std::vector<std::string>{"ami", "bhat"});
  auto batch = std::make_shared<ScriptedBatchEngine>(SpokenLanguage::bangla);
  auto pipeline = testing::makePipeline(PipelineEngines{.bangla = live, .banglaSecondPass = batch});

  // The pause after the last sentence end holds no words: its sentence is not sent again.
  pipeline->begin(LanguageChoice::bangla, std::nullopt);
  pipeline->append(wordsOfAudio(2));
  // This sends the one sentence of the dictation. The silence appended next has no words, so
  // finish must find nothing left to send and the request count stays at 1.
  pipeline->sentenceEnded(AudioRange{.start = 0, .end = 0.2});
  pipeline->append(silence(8000));
  PipelineReport report = pipeline->finish();
  EXPECT_EQ(batch->requests().size(), 1u);
  EXPECT_EQ(report.sentences, 1);
  EXPECT_EQ(report.merged, "ami bhat");

  // A last final without words sends nothing either.
  pipeline->begin(LanguageChoice::bangla, std::nullopt);
  pipeline->append(silence(8000));
  pipeline->sentenceEnded(AudioRange{.start = 0, .end = 0.1});  // an empty sentence goes
  pipeline->append(silence(8000));
  report = pipeline->finish();
  // The batch engine lives through both dictations, so its requests add up to 2, while the report
  // counts sentences afresh for each dictation and shows 1.
  EXPECT_EQ(batch->requests().size(), 2u);
  EXPECT_EQ(report.sentences, 1);
  EXPECT_EQ(report.merged, "");
}

// Two sentences take different paths: the first gets a second pass and a merge, the second fails
// in the second pass and keeps its live word. The report may claim the language model only when no
// sentence fell back.
TEST(DictationPipelineFinish, OneMergedAndOneFallenBackSentenceIsNotALanguageModelResult) {
  auto live = std::make_shared<ScriptedSegmentingEngine>(SpokenLanguage::bangla,
                                                         std::vector<std::string>{"ami", "bhat"});
  auto batch = std::make_shared<ScriptedBatchEngine>(SpokenLanguage::bangla);
  auto model = std::make_shared<ScriptedTextModel>();
  // Answers are used in the order they are queued: the first sentence gets "aami", the second gets
  // the failure. The model needs just one answer, because the failed sentence does not reach it.
  batch->answer("aami");
  batch->answerFailure(std::make_exception_ptr(NelvaError::engineNotReady()));
  model->answer("aami");
  auto pipeline = testing::makePipeline(
      PipelineEngines{.bangla = live, .banglaSecondPass = batch, .textModel = model});
  pipeline->prewarm(LanguageChoice::bangla, true);
  pipeline->begin(LanguageChoice::bangla, std::nullopt);
  pipeline->append(wordsOfAudio(1));
  pipeline->sentenceEnded(AudioRange{.start = 0, .end = 0.1});
  // No sentence end follows this word, so finish itself sends it as the second sentence.
  pipeline->append(wordsOfAudio(1));
  const PipelineReport report = pipeline->finish();

  EXPECT_EQ(report.sentences, 2);
  EXPECT_FALSE(report.llmUsed);
  // Only the merged sentence leaves a model time, so there is one entry for two sentences.
  EXPECT_EQ(report.llmMs.size(), 1u);
  // "aami" comes from the model, "bhat" from the live engine, joined in spoken order.
  EXPECT_EQ(report.merged, "aami bhat");
}

TEST(DictationPipelineFinish, FinalComesOnceAndTheFinishedEnginesAreNotUsedAgain) {
  auto engine = std::make_shared<ScriptedStreamingEngine>(SpokenLanguage::english,
                                                          std::vector<std::string>{"hello"});
  auto pipeline = testing::makePipeline(PipelineEngines{.english = engine});
  OutputLog log(*pipeline);
  pipeline->begin(LanguageChoice::english, "x");
  pipeline->append(wordsOfAudio(1));
  const PipelineReport first = pipeline->finish();
  // Taken after the first finish, so that any audio passed on to the engine later would show as a
  // higher count.
  const int appends = engine->counts().appends;
  pipeline->append(wordsOfAudio(1));
  const PipelineReport second = pipeline->finish();

  EXPECT_EQ(engine->counts().appends, appends);
  EXPECT_EQ(engine->counts().finishes, 1);
  EXPECT_EQ(first.final, "hello");
  // A repeated finish returns the earlier text without finishing the engine a second time.
  EXPECT_EQ(second.final, "hello");
  ASSERT_TRUE(log.waitFor<PipelineOutput::Final>(1));
  pipeline->begin(LanguageChoice::english, "x");
  pipeline->finish();
  ASSERT_TRUE(log.waitFor<PipelineOutput::Final>(2));
  const auto finals = log.only<PipelineOutput::Final>();
  ASSERT_EQ(finals.size(), 2u);
  EXPECT_EQ(finals[0].text, "hello");
  // The third finish ends a new dictation without audio, so its text is empty. Had the repeated
  // finish sent a final of its own, "hello" would stand here instead.
  EXPECT_EQ(finals[1].text, "");
}

TEST(DictationPipelineFinish, AnEngineThatNeverEndsItsStreamIsReportedAndFinishStillReturns) {
  auto stuck = std::make_shared<ManualStreamingEngine>(
      SpokenLanguage::english, ManualStreamingEngine::Behaviour{.finishEndsStream = false});
  auto pipeline = testing::makePipeline(PipelineEngines{.english = stuck});
  OutputLog log(*pipeline);
  // The count is read beforehand and compared as a difference, since other tests in the same
  // process may have reported the same message.
  const auto reported =
      Diagnostics::count("DictationPipeline", "engine event stream did not end after finish");
  pipeline->begin(LanguageChoice::english, std::nullopt);
  ASSERT_TRUE(stuck->emitFinal(makeUUID(), {"hello"}));
  ASSERT_TRUE(log.waitFor<PipelineOutput::Partial>(1));

  const Deadline started = MonotonicClock::now();
  const PipelineReport report = pipeline->finish();
  const double seconds = millisecondsBetween(started, MonotonicClock::now()) / 1000;

  // The lower bound shows that finish really waited out the timeout; the ten extra seconds above
  // it leave room for a slow machine.
  EXPECT_GE(seconds, DictationPipeline::streamEndTimeout);
  EXPECT_LT(seconds, DictationPipeline::streamEndTimeout + 10);
  // The timeout is in seconds and the report in milliseconds, hence the factor of 1000.
  EXPECT_GE(report.flushMs, DictationPipeline::streamEndTimeout * 1000);
  EXPECT_EQ(report.final, "hello");
  EXPECT_EQ(stuck->cancels(), 1);
  EXPECT_EQ(Diagnostics::count("DictationPipeline", "engine event stream did not end after finish"),
            reported + 1);
  ASSERT_TRUE(log.waitFor<PipelineOutput::Final>(1));
  const auto failed = log.only<PipelineOutput::Failed>();
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].error, NelvaError::deadlineExceeded());
  // The failure is told before the final text.
  const auto outputs = log.all();
  auto isFailed = [](const PipelineOutput& o) { return testing::as<PipelineOutput::Failed>(o); };
  auto isFinal = [](const PipelineOutput& o) { return testing::as<PipelineOutput::Final>(o); };
  EXPECT_LT(std::ranges::find_if(outputs, isFailed), std::ranges::find_if(outputs, isFinal));
}

TEST(DictationPipelineFinish, AnOlderFinishThatANewBeginOvertookKeepsToItsOwnDictation) {
  auto english = std::make_shared<ScriptedStreamingEngine>(SpokenLanguage::english,
                                                           std::vector<std::string>{"hello"});
  auto bangla = std::make_shared<ScriptedSegmentingEngine>(SpokenLanguage::bangla,
                                                           std::vector<std::string>{"ami", "jabo"});
  auto pipeline = testing::makePipeline(PipelineEngines{.english = english, .bangla = bangla});
  OutputLog log(*pipeline);
  pipeline->begin(LanguageChoice::english, "x");
  pipeline->append(wordsOfAudio(1));
  ASSERT_TRUE(log.waitFor<PipelineOutput::Partial>(1));

  // The gate is closed before finish is called, so the older finish is sure to block inside the
  // engine. Waiting for its arrival there makes the next begin a true overlap, not a matter of
  // thread timing.
  english->finishGate().close();
  std::optional<PipelineReport> older;
  std::jthread finishing([&] { older = pipeline->finish(); });
  ASSERT_TRUE(english->finishGate().waitForArrivals(1, testDeadline()));

  // The older finish waits in its engine; a new dictation begins and runs meanwhile.
  pipeline->begin(LanguageChoice::bangla, "y");
  pipeline->append(wordsOfAudio(1));
  english->finishGate().open();
  // The other thread writes the older report, so it may be read only after the join.
  finishing.join();
  ASSERT_TRUE(older);
  EXPECT_EQ(older->language, SpokenLanguage::english);
  EXPECT_EQ(older->merged, "hello");
  // The overtaken finish hands its report to its own caller but does not store it: the last report
  // is still the default one while the new dictation runs.
  EXPECT_EQ(pipeline->lastReport(), PipelineReport());

  // The new dictation still has its engine and its audio.
  pipeline->append(wordsOfAudio(1));
  // One word was appended while the older finish was blocked and one after it returned. Both must
  // have reached the new engine.
  EXPECT_EQ(bangla->counts().samplesHeard, 2 * ScriptedStreamingEngine::defaultSamplesPerWord);
  const PipelineReport newer = pipeline->finish();
  EXPECT_EQ(newer.language, SpokenLanguage::bangla);
  EXPECT_EQ(newer.live, "ami jabo");
  EXPECT_EQ(newer.merged, "ami jabo");
  EXPECT_EQ(pipeline->lastReport(), newer);
  ASSERT_TRUE(log.waitFor<PipelineOutput::Final>(1));
  const auto finals = log.only<PipelineOutput::Final>();
  // Only the newer dictation sends a final; the older text "hello" is returned but never put out.
  ASSERT_EQ(finals.size(), 1u);
  EXPECT_EQ(finals[0].text, "ami jabo");

  // Nor did the older one teach the router: "x" was never remembered as English.
  pipeline->begin(LanguageChoice::auto_, "x");
  EXPECT_EQ(pipeline->finish().language, SpokenLanguage::bangla);
}

TEST(DictationPipelineFinish, FinishRemembersTheLanguageForTheApplication) {
  auto english = std::make_shared<ScriptedStreamingEngine>(SpokenLanguage::english);
  auto pipeline = testing::makePipeline(PipelineEngines{.english = english});
  pipeline->begin(LanguageChoice::english, "com.example.mail");
  pipeline->finish();
  // A dictation without an application comes between, and must not disturb what was remembered for
  // the mail application.
  pipeline->begin(LanguageChoice::english, std::nullopt);
  pipeline->finish();
  pipeline->begin(LanguageChoice::auto_, "com.example.mail");
  EXPECT_EQ(pipeline->finish().language, SpokenLanguage::english);
  pipeline->begin(LanguageChoice::auto_, "com.example.chat");
  // An application not seen before gets Bangla, which shows that the English choice was kept per
  // application and not as a general default.
  EXPECT_EQ(pipeline->finish().language, SpokenLanguage::bangla);
}

}  // namespace
}  // namespace nelva
