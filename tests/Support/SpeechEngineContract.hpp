#pragma once

// The contract checks of the engine classes, written once and run against every engine: the
// scripted ones here and the real ones in their own suites. A suite includes this header in one
// of its files (the checks are defined here) and instantiates them with its subjects:
//
//   INSTANTIATE_TEST_SUITE_P(Zipformer, StreamingEngineContract,
//                            ::testing::Values(zipformerSubject()), subjectName);
//
// A subject says how to make a fresh engine and what audio it recognises as speech; the checks
// only look at the shape of what comes back (ids, kinds, languages, ends), never at the words.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "NelvaCore/Foundation/NelvaError.hpp"
#include "NelvaCore/Foundation/RecognitionContext.hpp"
#include "NelvaCore/Foundation/SpeechEngines.hpp"
#include "NelvaCore/Foundation/TextModel.hpp"
#include "NelvaCore/Foundation/UUID.hpp"
#include "tests/Support/StreamRecorder.hpp"

namespace nelva::testing {

struct StreamingEngineSubject {
  std::string name;  // letters, digits and underscores: it names the instantiated tests
  // A fresh engine that was never prepared; every check makes its own.
  std::function<std::shared_ptr<StreamingSpeechEngine>()> make;
  // Buffers of audio in which the engine hears at least one word; each call gives one stretch.
  std::function<std::vector<std::vector<float>>()> speech;
  RecognitionContext context;
};

struct BatchEngineSubject {
  std::string name;
  // A fresh engine, ready to recognise `speech` (at least) twice.
  std::function<std::shared_ptr<BatchSpeechEngine>()> make;
  SpokenLanguage language = SpokenLanguage::english;
  std::function<std::vector<float>()> speech;
  RecognitionContext context;
};

struct TextModelSubject {
  std::string name;
  // A fresh model, ready to answer a prompt.
  std::function<std::shared_ptr<TextModel>()> make;
};

template <class Subject>
std::string subjectName(const ::testing::TestParamInfo<Subject>& info) {
  return info.param.name;
}

// Test output names a subject instead of dumping its bytes.
inline void PrintTo(const StreamingEngineSubject& subject, std::ostream* out) {
  *out << subject.name;
}
inline void PrintTo(const BatchEngineSubject& subject, std::ostream* out) { *out << subject.name; }
inline void PrintTo(const TextModelSubject& subject, std::ostream* out) { *out << subject.name; }

// One utterance of the streaming contract: what the consumer does after start() and how the
// stream must end.
enum class ContractStep { speak, endSentence, finish, cancel };

struct StreamingContractCase {
  const char* name;
  std::vector<ContractStep> steps;  // the last one is finish or cancel
  bool cancelled;                   // the stream must end with CancellationError
  bool needsSegmenting;             // only for engines that are SentenceSegmenting
};

inline const std::vector<StreamingContractCase>& streamingContractCases() {
  using S = ContractStep;
  static const std::vector<StreamingContractCase> cases = {
      {"finish with no audio", {S::finish}, false, false},
      {"speech then finish", {S::speak, S::finish}, false, false},
      {"two stretches then finish", {S::speak, S::speak, S::finish}, false, false},
      {"speech then cancel", {S::speak, S::cancel}, true, false},
      {"cancel with no audio", {S::cancel}, true, false},
      {"sentence cut then more speech",
       {S::speak, S::endSentence, S::speak, S::finish},
       false,
       true},
      {"sentence cut then finish", {S::speak, S::endSentence, S::finish}, false, true},
      {"two cuts in a row", {S::speak, S::endSentence, S::endSentence, S::finish}, false, true},
      {"sentence cut then cancel", {S::speak, S::endSentence, S::speak, S::cancel}, true, true},
  };
  return cases;
}

class StreamingEngineContract : public ::testing::TestWithParam<StreamingEngineSubject> {
 protected:
  std::shared_ptr<StreamingSpeechEngine> preparedEngine() {
    auto engine = GetParam().make();
    engine->prepare(GetParam().context);
    return engine;
  }

  void speak(StreamingSpeechEngine& engine) {
    for (const auto& buffer : GetParam().speech()) engine.append(buffer);
  }
};

// Checks the shape of one stream: kinds match the final flags, every segment has the engine's
// language, an open segment keeps its id until a final event settles it, and a settled id never
// comes back.
inline void expectWellFormed(const std::vector<TranscriptEvent>& events, SpokenLanguage language) {
  std::set<std::string> settled;
  std::optional<std::string> open;
  for (std::size_t i = 0; i < events.size(); ++i) {
    SCOPED_TRACE("event " + std::to_string(i));
    const TranscriptEvent& event = events[i];
    EXPECT_EQ(event.segment.isFinal, event.isFinal());
    EXPECT_EQ(event.segment.language, language);
    EXPECT_EQ(canonicalUUID(event.segment.id), event.segment.id) << "segment ids are UUIDs";
    EXPECT_FALSE(settled.contains(event.segment.id)) << "a settled id came back";
    if (open) {
      EXPECT_EQ(event.segment.id, *open) << "the open segment changed its id";
    }
    if (event.isFinal()) {
      settled.insert(event.segment.id);
      open.reset();
    } else {
      open = event.segment.id;
    }
  }
}

TEST_P(StreamingEngineContract, StartBeforePrepareThrowsEngineNotReady) {
  auto engine = GetParam().make();
  try {
    engine->start();
    ADD_FAILURE() << "start() returned a stream on an unprepared engine";
  } catch (const NelvaError& error) {
    EXPECT_EQ(error, NelvaError::engineNotReady());
  }
}

TEST_P(StreamingEngineContract, FinishAndCancelWithoutAStreamReturnAtOnce) {
  auto engine = preparedEngine();
  engine->finish();
  engine->cancel();
  // The engine is still usable afterwards.
  StreamRecorder<TranscriptEvent> recorder(engine->start());
  engine->finish();
  ASSERT_TRUE(recorder.waitUntilEnded());
  EXPECT_FALSE(recorder.endError());
}

TEST_P(StreamingEngineContract, FollowsTheStreamRulesInEveryCase) {
  const auto segmenting = std::dynamic_pointer_cast<SentenceSegmenting>(GetParam().make());
  for (const StreamingContractCase& c : streamingContractCases()) {
    SCOPED_TRACE(c.name);
    if (c.needsSegmenting && !segmenting) continue;
    auto engine = preparedEngine();
    AsyncStream<TranscriptEvent> stream = engine->start();
    StreamRecorder<TranscriptEvent> recorder(stream);
    std::vector<Segment> cuts;
    bool spoke = false;
    for (ContractStep step : c.steps) {
      switch (step) {
        case ContractStep::speak:
          speak(*engine);
          spoke = true;
          break;
        case ContractStep::endSentence: {
          auto cut = std::dynamic_pointer_cast<SentenceSegmenting>(engine)->endSentence();
          ASSERT_TRUE(cut.has_value()) << "endSentence() with an open stream gave nothing";
          cuts.push_back(*cut);
          break;
        }
        case ContractStep::finish:
          engine->finish();
          EXPECT_TRUE(stream.isFinished()) << "finish() returned before the stream ended";
          break;
        case ContractStep::cancel: engine->cancel(); break;
      }
    }
    ASSERT_TRUE(recorder.waitUntilEnded());
    const auto events = recorder.elements();
    expectWellFormed(events, engine->language());

    std::vector<TranscriptEvent> finals;
    for (const auto& event : events) {
      if (event.isFinal()) finals.push_back(event);
    }
    // Every cut arrives on the stream as the same final segment, in order.
    for (const Segment& cut : cuts) {
      EXPECT_TRUE(cut.isFinal);
      EXPECT_EQ(cut.language, engine->language());
      bool found = false;
      for (const auto& final : finals) found = found || final.segment == cut;
      EXPECT_TRUE(found) << "the segment endSentence() returned was not yielded as final";
    }
    if (c.cancelled) {
      EXPECT_TRUE(recorder.endedByCancellation());
      EXPECT_EQ(finals.size(), cuts.size()) << "cancel() yielded a final event";
    } else {
      EXPECT_FALSE(recorder.endError());
      // Nothing heard stays unsettled after finish.
      if (!events.empty() && !events.back().isFinal()) {
        EXPECT_TRUE(events.back().segment.words.empty())
            << "finish() left words of the open segment unsettled";
      }
      bool finalWords = false;
      for (const auto& final : finals) finalWords = finalWords || !final.segment.words.empty();
      if (spoke) {
        EXPECT_TRUE(finalWords) << "speech led to no final words";
      }
    }
    if (!spoke) {
      for (const auto& event : events) EXPECT_TRUE(event.segment.words.empty());
    }
  }
}

TEST_P(StreamingEngineContract, AudioWithoutAnOpenStreamIsDropped) {
  auto engine = preparedEngine();
  speak(*engine);  // before any stream
  {
    StreamRecorder<TranscriptEvent> first(engine->start());
    engine->finish();
    ASSERT_TRUE(first.waitUntilEnded());
    for (const auto& event : first.elements()) EXPECT_TRUE(event.segment.words.empty());
  }
  speak(*engine);  // between two streams
  StreamRecorder<TranscriptEvent> second(engine->start());
  engine->finish();
  ASSERT_TRUE(second.waitUntilEnded());
  for (const auto& event : second.elements()) EXPECT_TRUE(event.segment.words.empty());
}

TEST_P(StreamingEngineContract, EachUtteranceGetsFreshSegmentIds) {
  auto engine = preparedEngine();
  std::set<std::string> firstIDs;
  {
    StreamRecorder<TranscriptEvent> first(engine->start());
    speak(*engine);
    engine->finish();
    ASSERT_TRUE(first.waitUntilEnded());
    for (const auto& event : first.elements()) firstIDs.insert(event.segment.id);
    ASSERT_FALSE(firstIDs.empty());
  }
  engine->prepare(GetParam().context);  // a second prepare replaces the context; still usable
  StreamRecorder<TranscriptEvent> second(engine->start());
  speak(*engine);
  engine->finish();
  ASSERT_TRUE(second.waitUntilEnded());
  EXPECT_FALSE(second.endError());
  ASSERT_FALSE(second.elements().empty());
  for (const auto& event : second.elements()) {
    EXPECT_FALSE(firstIDs.contains(event.segment.id)) << "an id of the last utterance came back";
  }
}

TEST_P(StreamingEngineContract, EndSentenceWithoutAnOpenStreamGivesNothing) {
  auto engine = preparedEngine();
  auto segmenting = std::dynamic_pointer_cast<SentenceSegmenting>(engine);
  if (!segmenting) GTEST_SKIP() << "not a sentence-segmenting engine";
  EXPECT_FALSE(segmenting->endSentence().has_value());
  {
    StreamRecorder<TranscriptEvent> recorder(engine->start());
    speak(*engine);
    engine->finish();
    ASSERT_TRUE(recorder.waitUntilEnded());
  }
  EXPECT_FALSE(segmenting->endSentence().has_value()) << "after finish() no stream is open";
}

class BatchEngineContract : public ::testing::TestWithParam<BatchEngineSubject> {};

TEST_P(BatchEngineContract, EachTranscriptionIsOneNewFinalSegmentInTheEnginesLanguage) {
  auto engine = GetParam().make();
  if (auto preparable = std::dynamic_pointer_cast<PreparableBatchEngine>(engine)) {
    preparable->prepare();
  }
  const auto speech = GetParam().speech();
  const Segment first = engine->transcribe(speech, GetParam().context);
  const Segment second = engine->transcribe(speech, GetParam().context);
  for (const Segment& segment : {first, second}) {
    EXPECT_TRUE(segment.isFinal);
    EXPECT_EQ(segment.language, GetParam().language);
    EXPECT_EQ(canonicalUUID(segment.id), segment.id);
    EXPECT_FALSE(segment.words.empty());
  }
  EXPECT_NE(first.id, second.id);
}

TEST_P(BatchEngineContract, PreparingALoadedEngineAgainIsHarmless) {
  auto engine = std::dynamic_pointer_cast<PreparableBatchEngine>(GetParam().make());
  if (!engine) GTEST_SKIP() << "not a preparable engine";
  engine->prepare();
  engine->prepare();
  EXPECT_TRUE(engine->transcribe(GetParam().speech(), GetParam().context).isFinal);
}

class TextModelContract : public ::testing::TestWithParam<TextModelSubject> {};

TEST_P(TextModelContract, ADeadlineAlreadyPassedThrowsDeadlineExceeded) {
  auto model = GetParam().make();
  const TextPrompt prompt{.prefix = "Answer briefly.", .body = "hello", .maxTokens = 16};
  for (const Deadline deadline :
       {MonotonicClock::now() - std::chrono::seconds(1), MonotonicClock::now(), Deadline::min()}) {
    try {
      model->complete(prompt, deadline);
      ADD_FAILURE() << "complete() answered after its deadline";
    } catch (const NelvaError& error) {
      EXPECT_EQ(error, NelvaError::deadlineExceeded());
    }
  }
}

TEST_P(TextModelContract, AnswersWithinAGenerousDeadline) {
  auto model = GetParam().make();
  model->prepare();
  EXPECT_NO_THROW(model->complete(
      TextPrompt{.prefix = "Answer briefly.", .body = "hello", .maxTokens = 16}, testDeadline()));
}

}  // namespace nelva::testing
