// The Bangla sentence second pass: what each batch's result is (the batch engine's reading, the
// merge, or the live text) and what it leaves in the report, sentences ending while a batch
// runs, where each sentence's audio is cut, the merge deadlines, and results that no longer
// belong to the transcript.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "NelvaCore/Dictation/DictationPipeline.hpp"
#include "NelvaCore/Foundation/Deadline.hpp"
#include "NelvaCore/Foundation/NelvaError.hpp"
#include "NelvaCore/Foundation/TaskPool.hpp"
#include "NelvaCore/Text/LLMCleaner.hpp"
#include "tests/Dictation/PipelineFixture.hpp"

namespace nelva {
namespace {

using testing::as;
using testing::FinalReadingBatchEngine;
using testing::OutputLog;
using testing::ScriptedBatchEngine;
using testing::ScriptedSegmentingEngine;
using testing::ScriptedStreamingEngine;
using testing::ScriptedTextModel;
using testing::silence;
using testing::testDeadline;
using testing::textsOf;
using testing::wordsOfAudio;

// Samples the scripted engine takes for one word, so request sizes below read as a number of
// words.
constexpr std::size_t perWord = ScriptedStreamingEngine::defaultSamplesPerWord;

// With `none` the batch pointer stays null. The reading of `scripted` goes on to the merge with
// the live text, while the reading of `finalReading` settles without asking the model.
enum class SecondPass { none, scripted, finalReading };
// `notReady` leaves out the prewarm, so the dictation begins without a prepared model. The other
// three do prewarm and differ in how the model behaves once asked.
enum class Merge { notReady, answers, fails, timesOut };

// One Bangla dictation of one sentence, "ami bhat", through a second pass set up as the case
// says; the report and the transcript once the sentence has settled.
struct SentenceCase {
  std::string name;
  SecondPass secondPass = SecondPass::scripted;
  std::optional<std::string> reading;  // none: the batch engine fails
  // The defaults describe the full path, a scripted reading followed by an answered merge, so a
  // case names just what differs from that.
  Merge merge = Merge::answers;
  std::string mergeAnswer;
  // Expected.
  std::string settled;
  // Expected size of both `secondPass` and `indicMs`. An empty reading still counts as 1, but a
  // merge that fails or times out leaves 0, although the batch engine had delivered its reading by
  // then.
  std::size_t secondPassEntries = 0;
  // 1 once the model has answered, even if the guard then empties that answer; a failed or late
  // merge adds no entry.
  std::size_t llmEntries = 0;
  bool llmUsed = false;
  // Counts the times the model was asked, not the answers: a failing merge has 1 here and 0 in
  // `llmEntries`.
  std::size_t modelRequests = 0;
};

struct SentenceRun {
  PipelineReport report;
  std::string settled;
  std::size_t modelRequests = 0;
};

// Builds new engines, a new model and a new pipeline on each call, so scripted answers that one
// case leaves unused cannot reach the next.
SentenceRun runOneSentence(const SentenceCase& c) {
  auto live = std::make_shared<ScriptedSegmentingEngine>(SpokenLanguage::bangla,
                                                         std::vector<std::string>{"ami", "bhat"});
  std::shared_ptr<ScriptedBatchEngine> batch;
  if (c.secondPass == SecondPass::scripted) {
    batch = std::make_shared<ScriptedBatchEngine>(SpokenLanguage::bangla);
  } else if (c.secondPass == SecondPass::finalReading) {
    batch = std::make_shared<FinalReadingBatchEngine>();
  }
  // Without a batch engine there is nothing to script, and the case's `reading` is ignored.
  if (batch) {
    if (c.reading) {
      batch->answer(*c.reading);
    } else {
      batch->answerFailure(std::make_exception_ptr(NelvaError::engineNotReady()));
    }
  }
  auto model = std::make_shared<ScriptedTextModel>();
  if (c.merge == Merge::answers) model->answer(c.mergeAnswer);
  if (c.merge == Merge::fails) {
    model->answerFailure(std::make_exception_ptr(std::runtime_error("model crashed")));
  }
  // Nothing opens this gate again, so the model never answers and the merge has to run into its
  // deadline.
  if (c.merge == Merge::timesOut) model->answerGate().close();

  auto pipeline = testing::makePipeline(
      PipelineEngines{.bangla = live, .banglaSecondPass = batch, .textModel = model});
  OutputLog log(*pipeline);
  // Has to come before `begin`: a dictation does not use a text model that became ready after it
  // began.
  if (c.merge != Merge::notReady) pipeline->prewarm(LanguageChoice::bangla, true);
  pipeline->begin(LanguageChoice::bangla, std::nullopt);
  pipeline->append(wordsOfAudio(2));
  // One partial arrives per word. Waiting for both makes sure the live text is "ami bhat" before
  // the sentence ends, since that is the text the merge and the fallback work from.
  EXPECT_TRUE(log.waitFor<PipelineOutput::Partial>(2));
  // Two words of 0.1 s each, hence an end at 0.2 s.
  pipeline->sentenceEnded(AudioRange{.start = 0, .end = 0.2});
  SentenceRun run;
  run.report = pipeline->finish();
  // The log receives outputs separately from `finish`, so the test waits for the draft before it
  // looks at the last transcript. A draft comes even when the live text is kept.
  EXPECT_TRUE(log.waitFor<PipelineOutput::Draft>(1));
  run.settled = log.only<PipelineOutput::Transcript>().back().transcript.text();
  EXPECT_TRUE(log.only<PipelineOutput::Transcript>().back().transcript.isAllDry());
  run.modelRequests = model->requests().size();
  return run;
}

TEST(DictationPipelineSecondPass, EachBatchGivesTheReadingTheMergeOrTheLiveText) {
  const SentenceCase cases[] = {
      {.name = "no second-pass engine", .secondPass = SecondPass::none, .settled = "ami bhat"},
      {.name = "the batch engine fails", .reading = std::nullopt, .settled = "ami bhat"},
      {.name = "a final reading stands without the model",
       .secondPass = SecondPass::finalReading,
       .reading = "aami bhaat",
       .settled = "aami bhaat",
       .secondPassEntries = 1},
      {.name = "an empty final reading keeps the live text",
       .secondPass = SecondPass::finalReading,
       .reading = "",
       .settled = "ami bhat",
       .secondPassEntries = 1},
      {.name = "no ready text model",
       .reading = "aami bhaat",
       .merge = Merge::notReady,
       .settled = "ami bhat",
       .secondPassEntries = 1},
      {.name = "the merge",
       .reading = "aami bhaat",
       .mergeAnswer = "ami bhaat",
       .settled = "ami bhaat",
       .secondPassEntries = 1,
       .llmEntries = 1,
       .llmUsed = true,
       .modelRequests = 1},
      {.name = "an empty reading is not merged",
       .reading = "",
       .mergeAnswer = "never asked",
       .settled = "ami bhat",
       .secondPassEntries = 1},
      {.name = "a merge the guard empties keeps the live text",
       .reading = "aami bhaat",
       .mergeAnswer = "Answer: The speaker most likely said this.",
       .settled = "ami bhat",
       .secondPassEntries = 1,
       .llmEntries = 1,
       .llmUsed = true,
       .modelRequests = 1},
      {.name = "a failing merge",
       .reading = "aami bhaat",
       .merge = Merge::fails,
       .settled = "ami bhat",
       .modelRequests = 1},
      {.name = "a merge past its 2 s",
       .reading = "aami bhaat",
       .merge = Merge::timesOut,
       .settled = "ami bhat",
       .modelRequests = 1},
  };
  for (const SentenceCase& c : cases) {
    SCOPED_TRACE(c.name);
    const SentenceRun run = runOneSentence(c);
    EXPECT_EQ(run.settled, c.settled);
    // The report and the transcript must agree on the settled text, whichever source it came from.
    EXPECT_EQ(run.report.merged, c.settled);
    EXPECT_EQ(run.report.live, "ami bhat");
    // The sentence counts even when there is no second-pass engine or its batch fails.
    EXPECT_EQ(run.report.sentences, 1);
    EXPECT_EQ(run.report.secondPass.size(), c.secondPassEntries);
    EXPECT_EQ(run.report.indicMs.size(), c.secondPassEntries);
    EXPECT_EQ(run.report.llmMs.size(), c.llmEntries);
    EXPECT_EQ(run.report.llmUsed, c.llmUsed);
    EXPECT_EQ(run.modelRequests, c.modelRequests);
    // `reading` is empty in the case where the batch engine fails, and there is no first entry to
    // compare with then either.
    if (c.secondPassEntries > 0) {
      EXPECT_EQ(run.report.secondPass[0], *c.reading);
    }
  }
}

// The engines belong to the fixture and not to a pipeline, so a test that calls `make` several
// times sees requests, counts and queued answers carry over from one pipeline to the next.
class DictationPipelineSecondPassFixture : public ::testing::Test {
 protected:
  std::shared_ptr<ScriptedSegmentingEngine> live = std::make_shared<ScriptedSegmentingEngine>(
      SpokenLanguage::bangla, std::vector<std::string>{"ami", "bhat", "khai"});
  std::shared_ptr<ScriptedStreamingEngine> english =
      std::make_shared<ScriptedStreamingEngine>(SpokenLanguage::english);
  std::shared_ptr<ScriptedBatchEngine> batch =
      std::make_shared<ScriptedBatchEngine>(SpokenLanguage::bangla);
  std::shared_ptr<ScriptedTextModel> model = std::make_shared<ScriptedTextModel>();

  // Reads the members at the time of the call, so a test can put another engine in place of one
  // before making its pipeline.
  testing::PipelineUnderTest make(PipelineSettings settings = {}) {
    return testing::makePipeline(
        PipelineEngines{
            .english = english, .bangla = live, .banglaSecondPass = batch, .textModel = model},
        settings);
  }
};

TEST_F(DictationPipelineSecondPassFixture,
       SentencesEndingDuringABatchGoTogetherAndSettleInTheFirstOnesPlace) {
  auto pipeline = make();
  OutputLog log(*pipeline);
  pipeline->prewarm(LanguageChoice::bangla, true);
  // Holds the first batch inside the engine while the other two sentences end.
  batch->transcribeGate().close();
  pipeline->begin(LanguageChoice::bangla, std::nullopt);

  pipeline->append(wordsOfAudio(1));
  ASSERT_TRUE(log.waitFor<PipelineOutput::Partial>(1));
  pipeline->sentenceEnded(AudioRange{.start = 0, .end = 0.1});
  // Without this wait the later ends could come before the first batch had started, and the split
  // into one sentence and then two would depend on timing.
  ASSERT_TRUE(batch->transcribeGate().waitForArrivals(1, testDeadline()));
  for (int sentence = 1; sentence <= 2; ++sentence) {
    pipeline->append(wordsOfAudio(1));
    pipeline->sentenceEnded(AudioRange{.start = 0.1 * sentence, .end = 0.1 * (sentence + 1)});
  }
  // Both readings and both merges are queued while the gate is shut, in the order the two batches
  // will ask for them.
  batch->answer("aami");
  batch->answer("bhaat khai");
  model->answer("ami");
  model->answer("bhaat khai");
  batch->transcribeGate().open();
  const PipelineReport report = pipeline->finish();
  ASSERT_TRUE(log.waitFor<PipelineOutput::Draft>(2));

  const auto requests = batch->requests();
  ASSERT_EQ(requests.size(), 2u);
  // The cut would lie a quarter second past 0.1 s, but one word was all that had been recorded
  // when the batch started, so the audio stops there.
  EXPECT_EQ(requests[0].samples.size(), perWord);
  // One call on both sentences' audio, and one merge.
  EXPECT_EQ(requests[1].samples.size(), 2 * perWord);
  ASSERT_EQ(model->requests().size(), 2u);
  EXPECT_EQ(model->requests()[1].prompt.body, LLMCleaner::mergeBody("bhat khai", "bhaat khai"));
  // Three sentence ends give 2, because the two that waited together count as one.
  EXPECT_EQ(report.sentences, 2);
  EXPECT_EQ(report.secondPass, (std::vector<std::string>{"aami", "bhaat khai"}));
  EXPECT_EQ(report.llmMs.size(), 2u);
  EXPECT_TRUE(report.llmUsed);
  EXPECT_EQ(report.merged, "ami bhaat khai");
  EXPECT_EQ(report.live, "ami bhat khai");

  // The segments as the live words showed them before anything settled.
  std::vector<std::string> segments;
  for (const auto& t : log.only<PipelineOutput::Transcript>()) {
    if (textsOf(t.transcript) != std::vector<std::string>{"ami", "bhat", "khai"}) continue;
    for (const auto& word : t.transcript.words()) segments.push_back(word.segment);
    // Stops at the first match. The first merge turns "ami" into "ami", so a later transcript can
    // show the same three words after a sentence has settled.
    break;
  }
  // The segments are indexed below, so the test stops here if no such transcript was seen.
  ASSERT_EQ(segments.size(), 3u);
  const LiveTranscript settled = log.only<PipelineOutput::Transcript>().back().transcript;
  ASSERT_EQ(textsOf(settled), (std::vector<std::string>{"ami", "bhaat", "khai"}));
  EXPECT_TRUE(settled.isAllDry());
  EXPECT_EQ(settled.words()[0].segment, segments[0]);
  // The joint result takes the segment of "bhat", the first of the two sentences, and "khai" moves
  // into it from its own.
  EXPECT_EQ(settled.words()[1].segment, segments[1]);
  EXPECT_EQ(settled.words()[2].segment, segments[1]);
  EXPECT_EQ(log.only<PipelineOutput::Draft>().back().text, "ami bhaat khai");
}

TEST_F(DictationPipelineSecondPassFixture,
       ASentencesAudioEndsAQuarterSecondAfterItsEndOrAtWhatWasRecorded) {
  struct Case {
    std::size_t recorded;
    double end;
    std::size_t expected;
  };
  // At 16,000 samples a second, 3.0 s is 48,000 samples and the quarter second adds 4,000, giving
  // 52,000. With 50,000 recorded the cut stops at the recording, and an infinite end takes all of
  // it.
  const Case cases[] = {
      {100'000, 3.0, 52'000},
      {50'000, 3.0, 50'000},
      {100'000, std::numeric_limits<double>::infinity(), 100'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recorded);
    auto pipeline = make();
    pipeline->begin(LanguageChoice::bangla, std::nullopt);
    pipeline->append(silence(c.recorded));
    pipeline->sentenceEnded(AudioRange{.start = 0, .end = c.end});
    // A second end within what was already sent has nothing new.
    pipeline->sentenceEnded(AudioRange{.start = 0, .end = c.end - 1.0});
    pipeline->finish();
    const auto requests = batch->requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().samples.size(), c.expected);
  }
  // The batch engine is shared by the three pipelines, so one request per case shows that the
  // second ends sent nothing.
  EXPECT_EQ(batch->requests().size(), std::size(cases));
}

TEST_F(DictationPipelineSecondPassFixture, ASentenceEndOutsideBanglaOrWithoutNewAudioSendsNothing) {
  auto pipeline = make();
  pipeline->begin(LanguageChoice::english, std::nullopt);
  pipeline->append(silence(20'000));
  pipeline->sentenceEnded(AudioRange{.start = 0, .end = 1.0});
  EXPECT_EQ(live->counts().endSentences, 0);
  pipeline->finish();

  pipeline->begin(LanguageChoice::bangla, std::nullopt);
  pipeline->sentenceEnded(AudioRange{.start = 0, .end = 1.0});  // nothing recorded yet
  pipeline->sentenceEnded(AudioRange{.start = 0, .end = std::nan("")});
  // The live engine is told about a sentence end in Bangla even when there is no audio for a
  // batch. The English one above did not reach it, so the count is 2 and not 3.
  EXPECT_EQ(live->counts().endSentences, 2);
  pipeline->finish();
  EXPECT_TRUE(batch->requests().empty());
}

TEST_F(DictationPipelineSecondPassFixture,
       TheMergeIsDueTwoSecondsAfterItStartsOrThreeWhenWaitingForFullCleanup) {
  for (bool full : {false, true}) {
    SCOPED_TRACE(full);
    auto pipeline = make(PipelineSettings{.waitForFullCleanup = full});
    pipeline->prewarm(LanguageChoice::bangla, true);
    pipeline->begin(LanguageChoice::bangla, std::nullopt);
    batch->answer("aami");
    model->answer("ami");
    pipeline->append(wordsOfAudio(1));
    // The moment the merge starts is not visible from here, so it is bracketed: it lies between
    // `before` and `after`, and its deadline must lie between those two times plus the allowance.
    const Deadline before = MonotonicClock::now();
    pipeline->sentenceEnded(AudioRange{.start = 0, .end = 0.1});
    pipeline->finish();
    const Deadline after = MonotonicClock::now();
    ASSERT_FALSE(model->requests().empty());
    // The model is shared by both rounds, so the last request is the one of this round.
    const Deadline due = model->requests().back().deadline;
    const double seconds = full ? 3.0 : 2.0;
    EXPECT_GE(due, deadlineAfter(seconds, before));
    EXPECT_LE(due, deadlineAfter(seconds, after));
  }
}

TEST_F(DictationPipelineSecondPassFixture, ATextModelReadyAfterBeginServesOnlyLaterDictations) {
  auto pipeline = make();
  pipeline->begin(LanguageChoice::bangla, std::nullopt);
  pipeline->prewarm(LanguageChoice::bangla, true);
  // No model answer is queued for this dictation, as the model must not be asked.
  batch->answer("aami");
  pipeline->append(wordsOfAudio(1));
  pipeline->sentenceEnded(AudioRange{.start = 0, .end = 0.1});
  PipelineReport report = pipeline->finish();
  EXPECT_TRUE(model->requests().empty());
  // The reading is kept in the report although, with no merge to weigh it, the live text settles.
  EXPECT_EQ(report.merged, "ami");
  EXPECT_EQ(report.secondPass, std::vector<std::string>{"aami"});
  EXPECT_TRUE(report.llmMs.empty());

  batch->answer("aami");
  model->answer("aami");
  pipeline->begin(LanguageChoice::bangla, std::nullopt);
  pipeline->append(wordsOfAudio(1));
  pipeline->sentenceEnded(AudioRange{.start = 0, .end = 0.1});
  report = pipeline->finish();
  // One request over both dictations, so it belongs to the second.
  EXPECT_EQ(model->requests().size(), 1u);
  EXPECT_EQ(report.merged, "aami");
  EXPECT_TRUE(report.llmUsed);
}

TEST_F(DictationPipelineSecondPassFixture, SettledSentencesAreCleanedAsBangla) {
  live = std::make_shared<ScriptedSegmentingEngine>(
      SpokenLanguage::bangla, std::vector<std::string>{"উম", "মিটিং", "৩টায়"});
  auto pipeline = make();
  OutputLog log(*pipeline);
  // There is no prewarm, so no merge runs and the live words themselves are what gets settled and
  // cleaned.
  pipeline->begin(LanguageChoice::bangla, std::nullopt);
  pipeline->append(wordsOfAudio(3));
  pipeline->sentenceEnded(AudioRange{.start = 0, .end = 0.3});
  pipeline->finish();
  ASSERT_TRUE(log.waitFor<PipelineOutput::Draft>(1));
  // The filler goes, the loanword comes back in Latin letters, and then the digit follows the
  // script the text ends up in.
  EXPECT_EQ(log.only<PipelineOutput::Transcript>().back().transcript.text(), "meeting 3টায়");
}

TEST_F(DictationPipelineSecondPassFixture, AResultOfAFinalizerASwitchReplacedDoesNotSettle) {
  auto pipeline = make();
  OutputLog log(*pipeline);
  batch->transcribeGate().close();
  batch->answer("aami");
  pipeline->begin(LanguageChoice::bangla, std::nullopt);
  pipeline->append(wordsOfAudio(1));
  pipeline->sentenceEnded(AudioRange{.start = 0, .end = 0.1});
  // The batch must already be running when the language changes, otherwise there would be no late
  // result to turn away.
  ASSERT_TRUE(batch->transcribeGate().waitForArrivals(1, testDeadline()));

  pipeline->switchLanguage(SpokenLanguage::english, false);
  // Opened after the switch, so the reading "aami" comes back to a finalizer that has been
  // replaced.
  batch->transcribeGate().open();
  // The replaced finalizer is let go on the shared pool once its batch is over.
  ASSERT_TRUE(TaskPool::shared().waitUntilIdle(testDeadline()));
  const PipelineReport report = pipeline->finish();
  ASSERT_TRUE(log.waitFor<PipelineOutput::Final>(1));
  EXPECT_EQ(log.count<PipelineOutput::Draft>(), 0u);
  EXPECT_EQ(report.final, "");
  EXPECT_EQ(report.sentences, 0);
  EXPECT_EQ(pipeline->draft(), "");
}

}  // namespace
}  // namespace nelva
