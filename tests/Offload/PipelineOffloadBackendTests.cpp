// The phone dictation backend over a real dictation pipeline. The speech models cannot run here,
// so the pipeline's engines are the scripted ones the dictation tests use: a live engine the test
// drives event by event, and scripted engines that count what they were asked.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>
#include <thread>

#include "NelvaCore/Offload/PipelineOffloadBackend.hpp"
#include "tests/Dictation/PipelineFixture.hpp"

namespace nelva {
namespace {

using testing::ManualStreamingEngine;
using testing::ScriptedSegmentingEngine;

// The partial texts a backend handed on, from whatever thread.
class PartialLog {
 public:
  OffloadDictationBackend::PartialText sink() {
    return [this](const std::string& text) {
      std::lock_guard guard(lock_);
      texts_.push_back(text);
    };
  }
  std::vector<std::string> texts() const {
    std::lock_guard guard(lock_);
    return texts_;
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::string> texts_;
};

OffloadStart start(std::string language, std::optional<std::string> app = std::nullopt) {
  return OffloadStart{.session = makeUUID(),
                      .mode = OffloadMode::dictation,
                      .language = std::move(language),
                      .sampleRate = 16000,
                      .codec = "pcm16le",
                      .appBundleID = std::move(app)};
}

// Speech-loud tone (RMS about 0.07) for that many seconds.
std::vector<float> tone(double seconds) {
  std::vector<float> samples(static_cast<std::size_t>(seconds * 16000));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = 0.1f * static_cast<float>(std::sin(2 * std::numbers::pi * 220 * i / 16000.0));
  }
  return samples;
}

// Feeds the audio in blocks of an audio frame, as the session loop does.
void feed(OffloadDictationBackend& backend, const std::vector<float>& audio) {
  for (std::size_t at = 0; at < audio.size(); at += 1600) {
    backend.append(
        std::span<const float>(audio).subspan(at, std::min<std::size_t>(1600, audio.size() - at)));
  }
}

// A backend over a pipeline of its own; when it goes, the backend goes first, then the pipeline,
// and every thread of theirs has ended before the test goes on.
struct Rig {
  Rig(PipelineEngines engines, std::vector<std::string> languages)
      : pipeline(DictationPipeline::make(std::move(engines))),
        backend(PipelineOffloadBackend::make(pipeline, std::move(languages))) {}
  ~Rig() {
    backend.reset();
    std::weak_ptr<DictationPipeline> weak = pipeline;
    pipeline.reset();
    const Deadline deadline = testing::testDeadline();
    while (!weak.expired() && !hasPassed(deadline)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(weak.expired());
    EXPECT_TRUE(TaskPool::shared().waitUntilIdle(testing::testDeadline()));
  }
  std::shared_ptr<DictationPipeline> pipeline;
  std::shared_ptr<PipelineOffloadBackend> backend;
};

class PipelineBackend : public ::testing::Test {
 protected:
  std::shared_ptr<ManualStreamingEngine> english =
      std::make_shared<ManualStreamingEngine>(SpokenLanguage::english);
  std::shared_ptr<ManualStreamingEngine> bangla =
      std::make_shared<ManualStreamingEngine>(SpokenLanguage::bangla);
  Rig rig{PipelineEngines{.english = english, .bangla = bangla}, {"english", "bangla"}};
  std::shared_ptr<DictationPipeline>& pipeline = rig.pipeline;
  std::shared_ptr<PipelineOffloadBackend>& backend = rig.backend;
  PartialLog partials;
};

TEST_F(PipelineBackend, HandsOnTheLiveWordsAsOneTextOnlyWhenItChanged) {
  backend->begin(start("english"), partials.sink());
  english->emitVolatile("A", {});
  english->emitVolatile("A", {"send"});
  english->emitVolatile("A", {"send"});
  english->emitVolatile("A", {"send", "the", "report"});
  english->emitFinal("A", {"send", "the", "report"});
  backend->finish();
  EXPECT_EQ(partials.texts(), (std::vector<std::string>{"send", "send the report"}));
}

TEST_F(PipelineBackend, TheFinalCarriesTheReportsTextsAndTimings) {
  backend->begin(start("english"), partials.sink());
  english->emitFinal("A", {"um", "send", "the", "report"});
  const OffloadFinal final = backend->finish();
  const PipelineReport report = pipeline->lastReport();
  EXPECT_FALSE(report.final.empty());
  EXPECT_EQ(final.text, report.final);
  EXPECT_EQ(final.raw, report.merged);
  EXPECT_EQ(final.language, "english");
  EXPECT_EQ(final.macFinishMs, report.finishMs);
  EXPECT_EQ(final.macFlushMs, report.flushMs);
  EXPECT_EQ(final.secondPassWaitMs, report.secondPassWaitMs);
  EXPECT_EQ(final.llmUsed, report.llmUsed);
  EXPECT_EQ(final.samplesReceived, 0);
  EXPECT_EQ(final.saved, std::nullopt);
  EXPECT_EQ(canonicalUUID(final.session), final.session);
}

TEST_F(PipelineBackend, StartLanguagesMapExactlyAndTheDefaultApplicationIsNelvaLan) {
  // The pipeline remembers the language last used per application: English for the notes app and
  // for dictations that name none, Bangla for the chat app.
  const auto remember = [&](const std::string& language, std::optional<std::string> app) {
    backend->begin(start(language, std::move(app)), nullptr);
    backend->finish();
  };
  remember("english", "com.example.notes");
  remember("bangla", "com.example.chat");
  remember("english", std::nullopt);

  struct Case {
    std::string language;
    std::optional<std::string> app;
    SpokenLanguage heard;
  };
  const std::vector<Case> cases = {
      {"english", "com.example.chat", SpokenLanguage::english},
      {"bangla", "com.example.notes", SpokenLanguage::bangla},
      {"auto", "com.example.notes", SpokenLanguage::english},
      {"auto", "com.example.chat", SpokenLanguage::bangla},
      {"English", "com.example.chat", SpokenLanguage::bangla},
      {"", "com.example.notes", SpokenLanguage::english},
      {"hindi", "com.example.chat", SpokenLanguage::bangla},
      {"auto", "nelva-lan", SpokenLanguage::english},
      {"auto", std::nullopt, SpokenLanguage::english},
      {"auto", "com.example.unknown", SpokenLanguage::bangla},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language + " in " + c.app.value_or("(none)"));
    const int englishStarts = english->starts();
    const int banglaStarts = bangla->starts();
    backend->begin(start(c.language, c.app), nullptr);
    EXPECT_EQ(english->starts() - englishStarts, c.heard == SpokenLanguage::english ? 1 : 0);
    EXPECT_EQ(bangla->starts() - banglaStarts, c.heard == SpokenLanguage::bangla ? 1 : 0);
    backend->cancel();
  }
}

TEST_F(PipelineBackend, AFailureWhileBeginningIsThrownByBeginAndNeverChargedToTheNext) {
  // No English engine: the pipeline reports modelMissing on its stream while it begins.
  Rig only{PipelineEngines{.bangla = bangla}, {"bangla"}};
  auto& banglaOnly = only.backend;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    try {
      banglaOnly->begin(start("english"), partials.sink());
      ADD_FAILURE() << "begin did not throw";
    } catch (const NelvaError& error) {
      EXPECT_EQ(error, NelvaError::modelMissing("english"));
    }
    banglaOnly->cancel();
    EXPECT_NO_THROW(banglaOnly->begin(start("bangla"), partials.sink()));
    // With no text, a failure charged to this dictation would be thrown here.
    EXPECT_NO_THROW(banglaOnly->finish());
  }
}

TEST_F(PipelineBackend, AFinishWithoutTextThrowsTheRecordedFailureAndOtherwiseReturnsTheFinal) {
  // Without a failure an empty dictation is a normal, empty final.
  backend->begin(start("english"), partials.sink());
  EXPECT_EQ(backend->finish().text, "");

  // A begin that failed leaves its failure for a finish that has no text either.
  Rig only{PipelineEngines{.bangla = bangla}, {"bangla"}};
  auto& banglaOnly = only.backend;
  EXPECT_THROW(banglaOnly->begin(start("english"), nullptr), NelvaError);
  try {
    banglaOnly->finish();
    ADD_FAILURE() << "finish did not throw";
  } catch (const NelvaError& error) {
    EXPECT_EQ(error, NelvaError::modelMissing("english"));
  }
}

TEST(PipelineBackendFailures, AFailureDuringFinishLosesToATextButNotToSilence) {
  // An engine whose stream stays open after finish: the pipeline reports deadlineExceeded once
  // its wait for the stream runs out.
  struct Case {
    std::vector<std::string> words;
    bool throws;
  };
  for (const Case& c : {Case{{"see", "you", "soon"}, false}, Case{{}, true}}) {
    SCOPED_TRACE(c.words.size());
    auto engine = std::make_shared<ManualStreamingEngine>(
        SpokenLanguage::english, ManualStreamingEngine::Behaviour{.finishEndsStream = false});
    Rig rig{PipelineEngines{.english = engine}, {"english"}};
    auto& pipeline = rig.pipeline;
    auto& backend = rig.backend;
    backend->begin(start("english"), nullptr);
    if (!c.words.empty()) engine->emitFinal("A", c.words);
    if (c.throws) {
      EXPECT_THROW(backend->finish(), NelvaError);
    } else {
      const OffloadFinal final = backend->finish();
      EXPECT_EQ(final.text, pipeline->lastReport().final);
      EXPECT_FALSE(final.text.empty());
    }
  }
}

TEST_F(PipelineBackend, ACancelledDictationIsFollowedByAWorkingOneOnTheSameReader) {
  backend->begin(start("english"), partials.sink());
  english->emitVolatile("A", {"never", "mind"});
  backend->cancel();
  backend->begin(start("english"), partials.sink());
  english->emitVolatile("B", {"hello"});
  english->emitFinal("B", {"hello", "there"});
  const OffloadFinal final = backend->finish();
  EXPECT_FALSE(final.text.empty());
  // The cancelled dictation's words may have gone out before its cancel, never after it.
  auto texts = partials.texts();
  if (!texts.empty() && texts.front() == "never mind") texts.erase(texts.begin());
  EXPECT_EQ(texts, (std::vector<std::string>{"hello", "hello there"}));
}

TEST(PipelineBackendSentences, OnlyBanglaDictationsGetSentenceCutsFromTheDetector) {
  std::vector<float> talk = tone(1.0);
  const auto pause = std::vector<float>(16000 * 6 / 10, 0.0f);
  talk.insert(talk.end(), pause.begin(), pause.end());
  const auto second = tone(0.5);
  talk.insert(talk.end(), second.begin(), second.end());
  talk.insert(talk.end(), pause.begin(), pause.end());

  struct Case {
    std::string language;
    int cuts;
  };
  for (const Case& c : {Case{"bangla", 2}, Case{"english", 0}}) {
    SCOPED_TRACE(c.language);
    auto english = std::make_shared<ScriptedSegmentingEngine>(SpokenLanguage::english);
    auto bangla = std::make_shared<ScriptedSegmentingEngine>(SpokenLanguage::bangla);
    Rig rig{PipelineEngines{.english = english, .bangla = bangla}, {"english", "bangla"}};
    auto& backend = rig.backend;
    backend->prewarm();
    backend->begin(start(c.language), nullptr);
    feed(*backend, talk);
    EXPECT_EQ(english->counts().endSentences + bangla->counts().endSentences, c.cuts);
    backend->finish();
  }
}

// A live engine that notes when it is prepared, and a text model whose loading waits at a gate.
class NotingEngine final : public ScriptedSegmentingEngine {
 public:
  NotingEngine(SpokenLanguage language, std::shared_ptr<std::vector<std::string>> notes,
               std::shared_ptr<std::mutex> lock)
      : ScriptedSegmentingEngine(language), notes_(std::move(notes)), lock_(std::move(lock)) {}
  void prepare(const RecognitionContext& context) override {
    {
      std::lock_guard guard(*lock_);
      notes_->emplace_back(toString(language()));
    }
    ScriptedSegmentingEngine::prepare(context);
  }

 private:
  std::shared_ptr<std::vector<std::string>> notes_;
  std::shared_ptr<std::mutex> lock_;
};

class GatedTextModel final : public TextModel {
 public:
  void prepare() override { gate.pass(testing::testDeadline()); }
  std::string complete(const TextPrompt&, Deadline) override { return {}; }
  testing::CallGate gate;
};

TEST(PipelineBackendPrewarm, PreparesTheOfferedLanguagesInOrderAndWaitsForTheTextModelForBangla) {
  struct Case {
    std::vector<std::string> languages;
    std::vector<std::string> prepared;
    bool waitsForTextModel;
  };
  const std::vector<Case> cases = {
      {{"english", "bangla"}, {"english", "bangla"}, true},
      {{"bangla", "english"}, {"english", "bangla"}, true},
      {{"bangla"}, {"bangla"}, true},
      {{"english"}, {"english"}, false},
      {{"hindi", "English"}, {}, false},
      {{}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.languages));
    auto notes = std::make_shared<std::vector<std::string>>();
    auto lock = std::make_shared<std::mutex>();
    auto model = std::make_shared<GatedTextModel>();
    model->gate.close();
    Rig rig{PipelineEngines{
                .english = std::make_shared<NotingEngine>(SpokenLanguage::english, notes, lock),
                .bangla = std::make_shared<NotingEngine>(SpokenLanguage::bangla, notes, lock),
                .textModel = model},
            c.languages};
    auto& backend = rig.backend;
    EXPECT_FALSE(backend->isWarm());
    std::jthread prewarm([&] { backend->prewarm(); });
    if (c.waitsForTextModel) {
      ASSERT_TRUE(model->gate.waitForArrivals(1, testing::testDeadline()));
      EXPECT_FALSE(backend->isWarm());
      model->gate.open();
    }
    prewarm.join();
    model->gate.open();
    EXPECT_TRUE(backend->isWarm());
    std::lock_guard guard(*lock);
    EXPECT_EQ(*notes, c.prepared);
  }
}

}  // namespace
}  // namespace nelva
