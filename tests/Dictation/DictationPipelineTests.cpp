// The dictation pipeline's lifecycle: the language a dictation starts in, the order of its
// outputs, missing and failing engines, finals replacing their text, switching language with and
// without replay, preparing engines only when what they were prepared with changed, cancelling,
// the recorded audio and the debug lines.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "NelvaCore/Dictation/DictationPipeline.hpp"
#include "NelvaCore/Foundation/Diagnostics.hpp"
#include "NelvaCore/Foundation/NelvaError.hpp"
#include "NelvaCore/Foundation/TaskPool.hpp"
#include "NelvaCore/Foundation/UUID.hpp"
#include "tests/Dictation/PipelineFixture.hpp"

namespace nelva {
namespace {

using testing::as;
using testing::ManualStreamingEngine;
using testing::OutputLog;
using testing::ScriptedBatchEngine;
using testing::ScriptedSegmentingEngine;
using testing::ScriptedStreamingEngine;
using testing::ScriptedTextModel;
using testing::testDeadline;
using testing::textsOf;
using testing::wordsOfAudio;

// Reduces a partial to its words' texts, so that it can be compared with `textsOf` of the
// transcript that follows it.
std::vector<std::string> partialTexts(const PipelineOutput::Partial& partial) {
  std::vector<std::string> texts;
  for (const auto& word : partial.words) texts.push_back(word.text);
  return texts;
}

DictionaryEntry entry(std::string written, std::vector<std::string> soundsLike = {}) {
  return testing::dictionaryEntry(std::move(written), std::move(soundsLike));
}

// Everything but the stack is fixed, so two calls with the same stack give vocabularies that count
// as unchanged. The stack is split into terms: "Kubernetes; Jira" becomes the two hints
// "Kubernetes" and "Jira".
ProfessionVocabulary vocabulary(std::string stack) {
  return ProfessionVocabulary(UserProfile{.uses = {NelvaUse::dictation},
                                          .sector = std::string(UserProfile::otherSector),
                                          .specialties = {},
                                          .otherProfession = "Engineer",
                                          .stack = std::move(stack)},
                              std::nullopt, std::nullopt);
}

// Keeps hold of the two live engines, so that a test can script them beforehand and read their
// counts after the pipeline has used them.
struct Engines {
  std::shared_ptr<ScriptedStreamingEngine> english =
      std::make_shared<ScriptedStreamingEngine>(SpokenLanguage::english);
  std::shared_ptr<ScriptedSegmentingEngine> bangla =
      std::make_shared<ScriptedSegmentingEngine>(SpokenLanguage::bangla);

  // Shares the engines with the pipeline and leaves the second pass and the text model unset.
  PipelineEngines set() const { return PipelineEngines{.english = english, .bangla = bangla}; }
};

TEST(DictationPipeline, AutoWithoutMemoryPicksBanglaAndSaysSoBeforeAnyLiveOutput) {
  Engines engines;
  engines.bangla->hear({"ami", "bhat", "khai"});
  auto pipeline = testing::makePipeline(engines.set());
  OutputLog log(*pipeline);

  // No application is given, so there is no memory to consult and the automatic choice falls back
  // to Bangla.
  pipeline->begin(LanguageChoice::auto_, std::nullopt);
  pipeline->append(wordsOfAudio(3));
  const PipelineReport report = pipeline->finish();
  ASSERT_TRUE(log.waitFor<PipelineOutput::Final>(1));

  EXPECT_EQ(report.language, SpokenLanguage::bangla);
  EXPECT_EQ(engines.bangla->counts().starts, 1);
  EXPECT_EQ(engines.english->counts().starts, 0);
  const std::vector<PipelineOutput> outputs = log.all();
  ASSERT_FALSE(outputs.empty());
  ASSERT_NE(as<PipelineOutput::LanguageDecided>(outputs.front()), nullptr);
  EXPECT_EQ(as<PipelineOutput::LanguageDecided>(outputs.front())->language, SpokenLanguage::bangla);
  // Every engine event gives a partial immediately followed by the transcript it shows.
  std::size_t partials = 0;
  // Starts at 1 because the first output was checked above; from there on a second decision would
  // be an error.
  for (std::size_t i = 1; i < outputs.size(); ++i) {
    EXPECT_EQ(as<PipelineOutput::LanguageDecided>(outputs[i]), nullptr);
    const auto* partial = as<PipelineOutput::Partial>(outputs[i]);
    if (!partial) continue;
    ++partials;
    // A partial as the last output would have no transcript after it, and the next line would read
    // past the end.
    ASSERT_LT(i + 1, outputs.size());
    const auto* transcript = as<PipelineOutput::Transcript>(outputs[i + 1]);
    ASSERT_NE(transcript, nullptr) << "output " << i + 1;
    EXPECT_EQ(partialTexts(*partial), textsOf(transcript->transcript));
    for (const Word& word : partial->words) {
      // The words of a partial carry text alone here: times stay zero and the confidence stays
      // empty.
      EXPECT_EQ(word.start, 0);
      EXPECT_EQ(word.end, 0);
      EXPECT_FALSE(word.confidence);
    }
  }
  // Three volatile events and the final one.
  EXPECT_EQ(partials, 4u);
  EXPECT_EQ(partialTexts(log.only<PipelineOutput::Partial>().back()),
            (std::vector<std::string>{"ami", "bhat", "khai"}));
  EXPECT_EQ(log.count<PipelineOutput::Final>(), 1u);
}

TEST(DictationPipeline, TheLanguageComesFromTheChoiceOrTheApplicationsMemory) {
  Engines engines;
  auto pipeline = testing::makePipeline(engines.set());
  OutputLog log(*pipeline);

  pipeline->begin(LanguageChoice::english, "x");
  pipeline->finish();  // remembers English for "x"
  pipeline->begin(LanguageChoice::auto_, "x");
  pipeline->finish();
  // The memory says English for "x" by now, but an explicit choice goes before it.
  pipeline->begin(LanguageChoice::bangla, "x");
  EXPECT_EQ(pipeline->finish().language, SpokenLanguage::bangla);
  // Nothing was remembered for "y", so what was learned for "x" must not carry over and the
  // default, Bangla, applies.
  pipeline->begin(LanguageChoice::auto_, "y");
  EXPECT_EQ(pipeline->finish().language, SpokenLanguage::bangla);
  // Four dictations have ended by then, so both decisions are in the log before they are counted.
  ASSERT_TRUE(log.waitFor<PipelineOutput::Final>(4));

  // Only the automatic choices say which language was picked.
  const auto decided = log.only<PipelineOutput::LanguageDecided>();
  ASSERT_EQ(decided.size(), 2u);
  EXPECT_EQ(decided[0].language, SpokenLanguage::english);
  EXPECT_EQ(decided[1].language, SpokenLanguage::bangla);
  // English ran for the explicit choice and for the remembered one, Bangla for the explicit choice
  // and for "y".
  EXPECT_EQ(engines.english->counts().starts, 2);
  EXPECT_EQ(engines.bangla->counts().starts, 2);
}

TEST(DictationPipeline, AMissingEngineFailsTheStartAndTheDictationStillFinishes) {
  struct Case {
    LanguageChoice choice;
    bool withEnglish;
    bool withBangla;
    std::string missing;
  };
  // With neither engine present the automatic choice still settles on Bangla first, so that is the
  // one reported missing.
  const Case cases[] = {
      {LanguageChoice::bangla, true, false, "bangla"},
      {LanguageChoice::english, false, true, "english"},
      {LanguageChoice::auto_, false, false, "bangla"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.missing);
    Engines engines;
    auto pipeline =
        testing::makePipeline(PipelineEngines{.english = c.withEnglish ? engines.english : nullptr,
                                              .bangla = c.withBangla ? engines.bangla : nullptr});
    OutputLog log(*pipeline);
    pipeline->begin(c.choice, std::nullopt);
    // Audio and a sentence end must be accepted without a running engine, and neither may add a
    // second failure or count as a sentence.
    pipeline->append(wordsOfAudio(2));
    pipeline->sentenceEnded(AudioRange{.start = 0, .end = 0.2});
    const PipelineReport report = pipeline->finish();
    ASSERT_TRUE(log.waitFor<PipelineOutput::Final>(1));

    const auto failed = log.only<PipelineOutput::Failed>();
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].error, NelvaError::modelMissing(c.missing));
    EXPECT_EQ(log.count<PipelineOutput::Partial>(), 0u);
    EXPECT_EQ(report.final, "");
    EXPECT_EQ(report.sentences, 0);
    // A final still comes out, with empty text, so a reader waiting for the end of the dictation
    // is not left waiting.
    EXPECT_EQ(log.only<PipelineOutput::Final>().front().text, "");
  }
}

TEST(DictationPipeline, APrepareOrStartFailureIsAFailedOutputAndTheStartIsStillTried) {
  struct Case {
    std::string name;
    bool failPrepare;
    std::exception_ptr error;
    // A `NelvaError` is passed on as it is; another exception, such as the `runtime_error` below,
    // shows up as `engineNotReady`.
    NelvaError expected;
  };
  const Case cases[] = {
      {"prepare, library error", true,
       std::make_exception_ptr(NelvaError::modelMissing("zipformer-bn")),
       NelvaError::modelMissing("zipformer-bn")},
      {"start, library error", false,
       std::make_exception_ptr(NelvaError::modelMissing("zipformer-bn")),
       NelvaError::modelMissing("zipformer-bn")},
      {"start, other error", false, std::make_exception_ptr(std::runtime_error("boom")),
       NelvaError::engineNotReady()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engines engines;
    if (c.failPrepare) {
      engines.bangla->failPrepare(c.error);
    } else {
      engines.bangla->failStart(c.error);
    }
    auto pipeline = testing::makePipeline(engines.set());
    OutputLog log(*pipeline);
    pipeline->begin(LanguageChoice::bangla, std::nullopt);
    pipeline->finish();
    ASSERT_TRUE(log.waitFor<PipelineOutput::Final>(1));
    // A start after a failed preparation fails too (never prepared), so both show.
    const auto failed = log.only<PipelineOutput::Failed>();
    ASSERT_EQ(failed.size(), c.failPrepare ? 2u : 1u);
    // Outputs keep their order, so after a failed preparation the first failure is its own error
    // and the one of the start follows.
    EXPECT_EQ(failed.front().error, c.expected);
    // The start is counted as an attempt even though it failed, which shows that a failed
    // preparation does not skip it.
    EXPECT_EQ(engines.bangla->counts().starts, 1);
  }
}

TEST(DictationPipeline, AFinalForAKnownSegmentReplacesItsTextAndANewOneIsAppended) {
  auto engine = std::make_shared<ManualStreamingEngine>(SpokenLanguage::english);
  auto pipeline = testing::makePipeline(PipelineEngines{.english = engine});
  OutputLog log(*pipeline);
  pipeline->begin(LanguageChoice::english, std::nullopt);

  const std::string first = makeUUID();
  const std::string second = makeUUID();
  // The segments arrive as first, second, first again. The third final has to replace "send it"
  // where it stood, ahead of "to Rahim", and not be added at the end.
  ASSERT_TRUE(engine->emitFinal(first, {"send", "it"}));
  ASSERT_TRUE(engine->emitFinal(second, {"to", "Rahim"}));
  ASSERT_TRUE(engine->emitFinal(first, {"send", "the", "report"}));
  // Each final gives one partial, so after three of them the replacement has been applied.
  ASSERT_TRUE(log.waitFor<PipelineOutput::Partial>(3));
  const PipelineReport report = pipeline->finish();
  ASSERT_TRUE(log.waitFor<PipelineOutput::Final>(1));

  EXPECT_EQ(report.live, "send the report to Rahim");
  EXPECT_EQ(report.merged, "send the report to Rahim");
  EXPECT_EQ(textsOf(log.only<PipelineOutput::Transcript>().back().transcript),
            (std::vector<std::string>{"send", "the", "report", "to", "Rahim"}));
}

TEST(DictationPipeline, EventsOfAnEngineThatIsNoLongerRunningGiveNoOutput) {
  // An engine that goes on after its cancel, as a faulty one might.
  auto bangla = std::make_shared<ManualStreamingEngine>(
      SpokenLanguage::bangla, ManualStreamingEngine::Behaviour{.cancelEndsStream = false});
  auto english = std::make_shared<ManualStreamingEngine>(SpokenLanguage::english);
  auto pipeline = testing::makePipeline(PipelineEngines{.english = english, .bangla = bangla});
  OutputLog log(*pipeline);
  pipeline->begin(LanguageChoice::bangla, std::nullopt);
  ASSERT_TRUE(bangla->emitVolatile(makeUUID(), {"ami"}));
  ASSERT_TRUE(log.waitFor<PipelineOutput::Partial>(1));

  pipeline->switchLanguage(SpokenLanguage::english, false);
  // The cancel did reach the engine; its stream is left open on purpose, which lets it emit once
  // more below.
  EXPECT_EQ(bangla->cancels(), 1);
  // True means that the stream still took the event, so its absence from the outputs is the
  // pipeline's doing.
  ASSERT_TRUE(bangla->emitVolatile(makeUUID(), {"ami", "jabo"}));
  ASSERT_TRUE(english->emitVolatile(makeUUID(), {"hello"}));
  // The late Bangla event was emitted before the English one. If it got through it would take the
  // place of the second partial, or add a third.
  ASSERT_TRUE(log.waitFor<PipelineOutput::Partial>(2));
  pipeline->finish();
  ASSERT_TRUE(log.waitFor<PipelineOutput::Final>(1));

  const auto partials = log.only<PipelineOutput::Partial>();
  ASSERT_EQ(partials.size(), 2u);
  EXPECT_EQ(partialTexts(partials[1]), std::vector<std::string>{"hello"});
  // The language was chosen explicitly and then switched by hand, and neither of these is
  // announced as a decision.
  EXPECT_EQ(log.count<PipelineOutput::LanguageDecided>(), 0u);
}

TEST(DictationPipeline, SwitchingWithReplayFeedsTheNewEngineTheWholeRecordingInOneAppend) {
  Engines engines;
  engines.bangla->hear({"ami", "bhat", "khai"});
  auto pipeline = testing::makePipeline(engines.set());
  OutputLog log(*pipeline);
  pipeline->begin(LanguageChoice::bangla, "x");
  pipeline->append(wordsOfAudio(2));
  // 700 samples more, in a separate append, so the replay is checked to the sample and is seen to
  // join several appends into one.
  pipeline->append(std::vector<float>(700, 0.25f));
  ASSERT_TRUE(log.waitFor<PipelineOutput::Partial>(2));

  pipeline->switchLanguage(SpokenLanguage::english, true);
  EXPECT_EQ(engines.bangla->counts().cancels, 1);
  EXPECT_FALSE(engines.bangla->isStreamOpen());
  // A copy of the counts as they are right after the switch; the checks further down ask the
  // engine again.
  const auto english = engines.english->counts();
  EXPECT_EQ(english.starts, 1);
  EXPECT_EQ(english.appends, 1);
  EXPECT_EQ(english.samplesHeard, 2 * ScriptedStreamingEngine::defaultSamplesPerWord + 700);
  // The live words are gone with the Bangla engine; the English one heard nothing yet.
  EXPECT_EQ(pipeline->draft(), "");

  // The Bangla second pass went with the switch: a sentence end does nothing in English.
  pipeline->sentenceEnded(AudioRange{.start = 0, .end = 0.2});
  EXPECT_EQ(engines.bangla->counts().endSentences, 0);
  // New audio goes on to the English engine after the replay: three words and the 700 samples,
  // with nothing lost or fed twice.
  pipeline->append(wordsOfAudio(1));
  EXPECT_EQ(engines.english->counts().samplesHeard,
            3 * ScriptedStreamingEngine::defaultSamplesPerWord + 700);
  const PipelineReport report = pipeline->finish();
  EXPECT_EQ(report.language, SpokenLanguage::english);
  EXPECT_EQ(report.sentences, 0);
  EXPECT_EQ(log.count<PipelineOutput::LanguageDecided>(), 0u);

  // The switch taught the router: "x" is English now.
  pipeline->begin(LanguageChoice::auto_, "x");
  EXPECT_EQ(pipeline->finish().language, SpokenLanguage::english);
}

TEST(DictationPipeline, SwitchingToTheRunningLanguageWithoutReplayOnlyRemembersIt) {
  Engines engines;
  engines.bangla->hear({"ami"});
  auto pipeline = testing::makePipeline(engines.set());
  OutputLog log(*pipeline);
  pipeline->begin(LanguageChoice::bangla, "x");
  pipeline->append(wordsOfAudio(1));
  ASSERT_TRUE(log.waitFor<PipelineOutput::Partial>(1));

  pipeline->switchLanguage(SpokenLanguage::bangla, false);
  // No cancel and no second start, so the words heard so far stay in the draft.
  EXPECT_EQ(engines.bangla->counts().cancels, 0);
  EXPECT_EQ(engines.bangla->counts().starts, 1);
  EXPECT_EQ(pipeline->draft(), "ami");
  pipeline->finish();

  pipeline->begin(LanguageChoice::english, "x");
  // The running language is English already, so what this call changes is the memory for "x",
  // which the dictation above had left at Bangla.
  pipeline->switchLanguage(SpokenLanguage::english, false);
  EXPECT_EQ(engines.english->counts().starts, 1);
  EXPECT_EQ(engines.english->counts().cancels, 0);
  pipeline->cancel();
  // A cancelled dictation leaves the memory as the switch set it.
  pipeline->begin(LanguageChoice::auto_, "x");
  EXPECT_EQ(pipeline->finish().language, SpokenLanguage::english);
}

TEST(DictationPipeline, EnginesArePreparedAgainOnlyWhenTheirDictionaryOrVocabularyChanged) {
  Engines engines;
  auto pipeline = testing::makePipeline(engines.set());
  // Asks the engine anew on each call, and counts the English one alone.
  const auto prepares = [&] { return engines.english->counts().prepares; };

  pipeline->prewarm(LanguageChoice::english, false);
  pipeline->prewarm(LanguageChoice::english, false);
  EXPECT_EQ(prepares(), 1);
  pipeline->begin(LanguageChoice::english, std::nullopt);
  pipeline->finish();
  EXPECT_EQ(prepares(), 1);

  // The same (absent) vocabulary, and settings alone, change nothing.
  pipeline->update(std::nullopt);
  // The cleanup level is not among the things an engine is prepared with, and the dictionary given
  // here is as empty as before.
  pipeline->update(PipelineSettings{.cleanup = CleanupLevel::verbatim}, PersonalDictionary{});
  pipeline->prewarm(LanguageChoice::english, false);
  EXPECT_EQ(prepares(), 1);

  // A new dictionary: a plain begin keeps the engine as it is, a prewarm prepares it again.
  const PersonalDictionary dictionary({entry("Quennavale")});
  pipeline->update(PipelineSettings{}, dictionary);
  // A changed dictionary does not hold up the start of a dictation with a new preparation. The
  // prewarm below is what brings it to the engine.
  pipeline->begin(LanguageChoice::english, std::nullopt);
  pipeline->finish();
  EXPECT_EQ(prepares(), 1);
  pipeline->prewarm(LanguageChoice::english, false);
  EXPECT_EQ(prepares(), 2);
  EXPECT_EQ(engines.english->contexts().back().dictionary, dictionary.entries);

  // A new vocabulary: the next start prepares again, with its terms as hints.
  pipeline->update(vocabulary("Kubernetes; Jira"));
  // Unlike the dictionary, a changed vocabulary makes `begin` itself prepare the engine again.
  pipeline->begin(LanguageChoice::english, "org.gnome.TextEditor");
  pipeline->finish();
  EXPECT_EQ(prepares(), 3);
  EXPECT_EQ(engines.english->contexts().back().hints,
            (std::vector<std::string>{"Kubernetes", "Jira"}));
  // The application passed to `begin` does not appear in the context the engine is prepared with.
  EXPECT_FALSE(engines.english->contexts().back().appBundleID);
  // A vocabulary built anew with the same content counts as unchanged, so it is compared by value.
  pipeline->update(vocabulary("Kubernetes; Jira"));
  pipeline->prewarm(LanguageChoice::auto_, false);
  EXPECT_EQ(prepares(), 3);
  // The Bangla engine had not been used until the automatic prewarm, which gives it its first
  // preparation.
  EXPECT_EQ(engines.bangla->counts().prepares, 1);
}

TEST(DictationPipeline, PrewarmPreparesTheSecondPassOnceAndTheTextModelInTheBackground) {
  Engines engines;
  auto batch = std::make_shared<ScriptedBatchEngine>(SpokenLanguage::bangla);
  auto model = std::make_shared<ScriptedTextModel>();
  // The failure stays inside the pipeline: `prewarm` returns normally below and the attempt is
  // still counted.
  model->failPrepare(std::make_exception_ptr(std::runtime_error("no server")));
  auto pipeline = testing::makePipeline(PipelineEngines{.english = engines.english,
                                                        .bangla = engines.bangla,
                                                        .banglaSecondPass = batch,
                                                        .textModel = model});
  pipeline->prewarm(LanguageChoice::english, true);
  // The second pass is for Bangla, so a prewarm for English leaves it alone.
  EXPECT_EQ(batch->prepares(), 0);
  EXPECT_EQ(model->prepares(), 1);

  // The failed preparation is tried again by the next prewarm, and a good one is kept.
  model->failPrepare(nullptr);
  pipeline->prewarm(LanguageChoice::bangla, true);
  EXPECT_EQ(model->prepares(), 2);
  EXPECT_EQ(batch->prepares(), 1);
  // The automatic choice covers Bangla too, yet both are ready by now and neither is prepared a
  // second time.
  pipeline->prewarm(LanguageChoice::auto_, true);
  EXPECT_EQ(model->prepares(), 2);
  EXPECT_EQ(batch->prepares(), 1);
}

TEST(DictationPipeline, CancelStopsTheEnginesAndLeavesNoOutputAndNoReport) {
  Engines engines;
  engines.english->hear({"hello", "there"});
  auto pipeline = testing::makePipeline(engines.set());
  OutputLog log(*pipeline);
  pipeline->begin(LanguageChoice::english, "x");
  // A dictation that is finished normally leaves a report, which the cancelled one must not
  // replace.
  const PipelineReport before = pipeline->finish();
  ASSERT_TRUE(log.waitFor<PipelineOutput::Final>(1));

  pipeline->begin(LanguageChoice::english, "x");
  pipeline->append(wordsOfAudio(2));
  // The cancelled dictation has to have shown words first, otherwise there would be nothing for
  // `cancel` to clear.
  ASSERT_TRUE(log.waitFor<PipelineOutput::Partial>(2));
  pipeline->cancel();
  EXPECT_EQ(engines.english->counts().cancels, 1);
  EXPECT_EQ(pipeline->lastReport(), before);
  EXPECT_TRUE(pipeline->recordedAudio().empty());
  EXPECT_EQ(pipeline->draft(), "");
  // The next dictation shows that nothing of the cancelled one came after its words.
  pipeline->begin(LanguageChoice::english, "x");
  pipeline->finish();
  // The absence of an output cannot be waited for. Outputs keep their order, so once the second
  // final has arrived, a final or a failure of the cancelled dictation would stand before it in
  // the log.
  ASSERT_TRUE(log.waitFor<PipelineOutput::Final>(2));
  const auto outputs = log.all();
  std::size_t finals = 0;
  for (const auto& output : outputs) finals += as<PipelineOutput::Final>(output) ? 1 : 0;
  EXPECT_EQ(finals, 2u);
  EXPECT_EQ(log.count<PipelineOutput::Failed>(), 0u);
}

TEST(DictationPipeline, ANewBeginLeavesAnEngineThatWasNeverFinishedRunning) {
  Engines engines;
  auto pipeline = testing::makePipeline(engines.set());
  pipeline->begin(LanguageChoice::bangla, std::nullopt);
  // A `begin` on its own neither cancels nor finishes what ran before, so a caller that wants the
  // earlier engine stopped calls `finish` or `cancel` first.
  pipeline->begin(LanguageChoice::english, std::nullopt);
  EXPECT_EQ(engines.bangla->counts().cancels, 0);
  EXPECT_EQ(engines.bangla->counts().finishes, 0);
  EXPECT_TRUE(engines.bangla->isStreamOpen());
  pipeline->finish();
  // `finish` reaches the engine that the latest `begin` started and not the earlier one.
  EXPECT_EQ(engines.bangla->counts().finishes, 0);
}

TEST(DictationPipeline, RecordedAudioIsTheDictationsAudioUpToItsLastThirtyMinutes) {
  // Recording does not depend on an engine, so none is given and the audio goes into the ring
  // alone.
  auto pipeline = testing::makePipeline(PipelineEngines{});
  pipeline->begin(LanguageChoice::english, std::nullopt);
  // Each sample tells its own index, modulo a power of two that float holds exactly.
  constexpr std::int64_t period = 1 << 20;
  const auto mark = [](std::int64_t index) { return static_cast<float>(index % period); };
  // 200 seconds of audio at a time, so the recording is fed in a few large appends, and the ring
  // has to wrap within the run.
  std::vector<float> chunk(3'200'000);
  std::int64_t appended = 0;
  // One minute more than the thirty the ring is meant to keep: 29,760,000 samples, so that the
  // oldest ones are pushed out.
  const std::int64_t total = 31LL * 60 * 16000;
  while (appended < total) {
    // Nine full chunks make 28,800,000 samples, and the tenth is cut to the 960,000 that remain.
    const auto n = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(chunk.size()), total - appended));
    for (std::size_t i = 0; i < n; ++i) chunk[i] = mark(appended + static_cast<std::int64_t>(i));
    pipeline->append(std::span<const float>(chunk.data(), n));
    appended += static_cast<std::int64_t>(n);
  }
  const std::vector<float> recorded = pipeline->recordedAudio();
  ASSERT_EQ(static_cast<std::int64_t>(recorded.size()), DictationPipeline::ringCapacity);
  // Index of the oldest sample still held, which has to come first in the returned audio.
  const std::int64_t first = total - DictationPipeline::ringCapacity;
  // Both ends, the second sample and one deep inside: enough to notice a shift or a wrong order
  // without comparing millions of values.
  for (std::int64_t offset : {std::int64_t{0}, std::int64_t{1}, std::int64_t{12'345'678},
                              DictationPipeline::ringCapacity - 1}) {
    SCOPED_TRACE(offset);
    EXPECT_EQ(recorded[static_cast<std::size_t>(offset)], mark(first + offset));
  }

  pipeline->begin(LanguageChoice::english, std::nullopt);
  EXPECT_TRUE(pipeline->recordedAudio().empty());
  // After a full ring, a short recording must come back alone, with no samples left from the
  // dictation before.
  pipeline->append(std::vector<float>{1, 2, 3});
  EXPECT_EQ(pipeline->recordedAudio(), (std::vector<float>{1, 2, 3}));
}

TEST(DictationPipeline, ReleasingThePipelineWithAnEngineStillTalkingStopsItsReaders) {
  auto engine = std::make_shared<ManualStreamingEngine>(SpokenLanguage::english);
  // Declared outside the block so that the stream outlives the pipeline and can still be read
  // after it is gone.
  std::optional<AsyncStream<PipelineOutput>> outputs;
  {
    auto pipeline = testing::makePipeline(PipelineEngines{.english = engine});
    outputs = pipeline->outputs();
    // Neither `finish` nor `cancel` follows, so the pipeline is destroyed while the engine's
    // stream is open.
    pipeline->begin(LanguageChoice::english, std::nullopt);
  }
  // The stream is open still; nobody reads it any more, and the outputs stream has ended.
  EXPECT_TRUE(engine->emitVolatile(makeUUID(), {"late"}));
  std::size_t seen = 0;
  while (outputs->next(testDeadline())) ++seen;
  // The late word was emitted after the pipeline had gone, so the outputs have to end without it.
  // A reader still running would have passed it on.
  EXPECT_EQ(seen, 0u);
}

TEST(DictationPipeline, DebugLinesGoToStandardErrorOnlyWithNelvaDebug) {
  struct Case {
    // Unset and empty are different cases: an empty value switches the lines on just as "1" does.
    std::optional<std::string> value;
    std::string expected;
  };
  const Case cases[] = {
      {std::nullopt, ""},
      {"",
       "[pipeline] prepare bangla: modelMissing(zipformer-bn)\n"
       "[pipeline] start bangla: engineNotReady\n"},
      {"1",
       "[pipeline] prepare bangla: modelMissing(zipformer-bn)\n"
       "[pipeline] start bangla: engineNotReady\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("unset"));
    Engines engines;
    // One scripted failure gives two lines, because the start that follows fails as well with the
    // engine not prepared.
    engines.bangla->failPrepare(std::make_exception_ptr(NelvaError::modelMissing("zipformer-bn")));
    auto pipeline = testing::makePipeline(engines.set());
    // Set after the pipeline was made, and differently for each case within one process, so the
    // value must not be kept from construction or from an earlier dictation.
    if (c.value) {
      ::setenv("NELVA_DEBUG", c.value->c_str(), 1);
    } else {
      ::unsetenv("NELVA_DEBUG");
    }
    ::testing::internal::CaptureStderr();
    // Both lines come from the start of the dictation; the cancel ends it and must add none of its
    // own.
    pipeline->begin(LanguageChoice::bangla, std::nullopt);
    pipeline->cancel();
    const std::string written = ::testing::internal::GetCapturedStderr();
    ::unsetenv("NELVA_DEBUG");
    EXPECT_EQ(written, c.expected);
  }
}

}  // namespace
}  // namespace nelva
