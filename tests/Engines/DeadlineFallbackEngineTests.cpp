// The deadline fallback between two batch engines, over engines whose readings, failures and
// durations are scripted and a clock that only moves when a scripted engine takes its time.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "NelvaCore/Engines/DeadlineFallbackEngine.hpp"
#include "NelvaCore/Engines/LargeModelGate.hpp"
#include "NelvaCore/Foundation/NelvaError.hpp"
#include "NelvaCore/Foundation/TaskPool.hpp"
#include "tests/Support/CallGate.hpp"

namespace nelva {
namespace {

using namespace std::chrono_literals;

// A clock that stands still until an engine moves it.
class TestClock {
 public:
  void advance(std::chrono::nanoseconds step) { offset_ += step.count(); }
  Deadline now() const { return Deadline{} + std::chrono::nanoseconds(offset_.load()); }

 private:
  std::atomic<std::int64_t> offset_{0};
};

// What one sentence does in a scripted engine.
struct Step {
  enum class Kind { reads, fails, busy, missing } kind = Kind::reads;
  double ms = 0;      // how long the sentence takes on the test clock
  std::string text;   // the failure's text, or the missing model's name
  bool held = false;  // waits at the engine's gate before it ends
};

Step takes(double ms) { return {Step::Kind::reads, ms, {}}; }
Step failsWith(std::string text) { return {Step::Kind::fails, 0, std::move(text)}; }
Step refusedByTheGate() { return {Step::Kind::busy, 0, {}}; }
Step modelMissing(std::string name) { return {Step::Kind::missing, 0, std::move(name)}; }

class ScriptedEngine : public PreparableBatchEngine,
                       public FinalReadingEngine,
                       public UnloadableEngine {
 public:
  ScriptedEngine(std::string name, TestClock& clock, bool final)
      : name_(std::move(name)), clock_(clock), final_(final) {}

  void script(std::vector<Step> steps) {
    std::lock_guard guard(lock_);
    steps_.insert(steps_.end(), steps.begin(), steps.end());
  }
  void failPrepare(std::optional<Step> step) {
    std::lock_guard guard(lock_);
    prepareFailure_ = std::move(step);
  }

  Segment transcribe(std::span<const float> samples, const RecognitionContext& context) override {
    Step step;
    {
      std::lock_guard guard(lock_);
      ++transcribes_;
      samples_.assign(samples.begin(), samples.end());
      contexts_.push_back(context);
      if (!steps_.empty()) {
        step = steps_.front();
        steps_.pop_front();
      }
    }
    if (step.held) gate.pass(deadlineAfter(20));
    clock_.advance(std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double, std::milli>(step.ms)));
    throwFor(step);
    return Segment{.id = "s", .words = {Word{.text = name_}}, .isFinal = true};
  }
  void prepare() override {
    std::optional<Step> failure;
    {
      std::lock_guard guard(lock_);
      ++prepares_;
      failure = prepareFailure_;
    }
    if (failure) throwFor(*failure);
  }
  bool readingIsFinal() override { return final_; }
  void shutdown() override {
    std::lock_guard guard(lock_);
    ++shutdowns_;
  }

  int transcribes() const {
    std::lock_guard guard(lock_);
    return transcribes_;
  }
  int prepares() const {
    std::lock_guard guard(lock_);
    return prepares_;
  }
  int shutdowns() const {
    std::lock_guard guard(lock_);
    return shutdowns_;
  }
  std::vector<float> lastSamples() const {
    std::lock_guard guard(lock_);
    return samples_;
  }
  std::vector<RecognitionContext> contexts() const {
    std::lock_guard guard(lock_);
    return contexts_;
  }

  testing::CallGate gate;

 private:
  static void throwFor(const Step& step) {
    switch (step.kind) {
      case Step::Kind::reads: return;
      case Step::Kind::fails: throw std::runtime_error(step.text);
      case Step::Kind::busy: throw LargeModelGate::Busy();
      case Step::Kind::missing: throw NelvaError::modelMissing(step.text);
    }
  }

  const std::string name_;
  TestClock& clock_;
  const bool final_;
  mutable std::mutex lock_;
  std::deque<Step> steps_;
  std::optional<Step> prepareFailure_;
  int transcribes_ = 0;
  int prepares_ = 0;
  int shutdowns_ = 0;
  std::vector<float> samples_;
  std::vector<RecognitionContext> contexts_;
};

class DeadlineFallback : public ::testing::Test {
 protected:
  std::shared_ptr<DeadlineFallbackEngine> make(double budgetMs = 250, int strikes = 3) {
    return std::make_shared<DeadlineFallbackEngine>(DeadlineFallbackEngine::Configuration{
        .primary = primary,
        .fallback = fallback,
        .budgetMs = budgetMs,
        .strikes = strikes,
        .clock = [this] { return clock.now(); },
    });
  }
  // Which engine read the sentence: "primary" or "fallback".
  static std::string reader(const Segment& segment) { return segment.words.at(0).text; }
  static void drainThePool() { ASSERT_TRUE(TaskPool::shared().waitUntilIdle(deadlineAfter(20))); }

  TestClock clock;
  std::shared_ptr<ScriptedEngine> primary =
      std::make_shared<ScriptedEngine>("primary", clock, /*final=*/true);
  std::shared_ptr<ScriptedEngine> fallback =
      std::make_shared<ScriptedEngine>("fallback", clock, /*final=*/false);
  const std::vector<float> samples = std::vector<float>(160, 0.5f);
};

TEST_F(DeadlineFallback, StrikesAndSwitchesFollowTheSentencesInARow) {
  struct Case {
    const char* name;
    std::vector<Step> primarySteps;
    // Who answered each sentence; one sentence more than the primary's steps is sent.
    std::vector<std::string> readers;
    std::optional<std::string> reason;
  };
  const Case cases[] = {
      {"three late sentences switch after the third",
       {takes(300), takes(251), takes(260)},
       {"primary", "primary", "primary", "fallback"},
       "3 sentences over 250 ms"},
      {"an on-time sentence resets the count",
       {takes(300), takes(300), takes(100), takes(300), takes(300)},
       {"primary", "primary", "primary", "primary", "primary", "primary"},
       std::nullopt},
      {"exactly the budget is on time",
       {takes(250), takes(250), takes(250)},
       {"primary", "primary", "primary", "primary"},
       std::nullopt},
      {"late, failure, late switch with the lateness reason",
       {takes(300), failsWith("decoder crashed"), takes(300)},
       {"primary", "fallback", "primary", "fallback"},
       "3 sentences over 250 ms"},
      {"failure, late, failure switch with the last failure's text",
       {failsWith("first"), takes(300), failsWith("sidecar exited")},
       {"fallback", "primary", "fallback", "fallback"},
       "failed 3 times: sidecar exited"},
      {"three failures are each answered by the fallback",
       {failsWith("a"), failsWith("b"), failsWith("c")},
       {"fallback", "fallback", "fallback", "fallback"},
       "failed 3 times: c"},
      {"a gate refusal neither counts nor resets",
       {takes(300), takes(300), refusedByTheGate(), takes(300)},
       {"primary", "primary", "fallback", "primary", "fallback"},
       "3 sentences over 250 ms"},
      {"a missing model switches at once, without strikes",
       {modelMissing("indicconformer-600m")},
       {"fallback", "fallback"},
       "indicconformer-600m is not installed"},
      {"a missing model after strikes keeps the missing reason",
       {takes(300), takes(300), modelMissing("indic-transcribe-core")},
       {"primary", "primary", "fallback", "fallback"},
       "indic-transcribe-core is not installed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    primary = std::make_shared<ScriptedEngine>("primary", clock, true);
    fallback = std::make_shared<ScriptedEngine>("fallback", clock, false);
    primary->script(c.primarySteps);
    auto engine = make();
    std::vector<std::string> readers;
    for (std::size_t i = 0; i < c.readers.size(); ++i) {
      const Segment segment = engine->transcribe(samples, {});
      readers.push_back(reader(segment));
      EXPECT_EQ(engine->lastUsedFallback(), readers.back() == "fallback") << "sentence " << i;
    }
    EXPECT_EQ(readers, c.readers);
    EXPECT_EQ(engine->usingFallback(), c.reason.has_value());
    EXPECT_EQ(engine->reason(), c.reason);
    // After a switch the primary is never asked again; before it, every sentence went there.
    EXPECT_EQ(primary->transcribes(), static_cast<int>(c.primarySteps.size()) + (c.reason ? 0 : 1));
    drainThePool();
    EXPECT_EQ(primary->shutdowns(), c.reason ? 1 : 0);
    EXPECT_EQ(fallback->shutdowns(), 0);
  }
}

TEST_F(DeadlineFallback, TheReasonShowsTheBudgetAsWholeMillisecondsAndTheStrikeCount) {
  primary->script({takes(700), takes(700)});
  auto engine = make(/*budgetMs=*/650.9, /*strikes=*/2);
  engine->transcribe(samples, {});
  EXPECT_FALSE(engine->usingFallback());
  engine->transcribe(samples, {});
  EXPECT_EQ(engine->reason(), "2 sentences over 650 ms");
}

TEST_F(DeadlineFallback, BothEnginesGetTheSamplesAndContextUnchanged) {
  primary->script({failsWith("once")});
  auto engine = make();
  const RecognitionContext context{.appBundleID = "com.example.notes", .hints = {"Gulshan"}};
  engine->transcribe(samples, context);
  for (const auto& engineUsed : {primary, fallback}) {
    EXPECT_EQ(engineUsed->lastSamples(), samples);
    ASSERT_EQ(engineUsed->contexts().size(), 1u);
    EXPECT_EQ(engineUsed->contexts()[0], context);
  }
}

TEST_F(DeadlineFallback, OnlyTheFallbacksFailuresReachTheCaller) {
  primary->script({failsWith("primary broke")});
  fallback->script({failsWith("fallback broke")});
  auto engine = make();
  try {
    engine->transcribe(samples, {});
    FAIL() << "the fallback's failure should be thrown";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "fallback broke");
  }
  // The fallback's preparation comes before its sentence, and its failure is thrown too.
  fallback->failPrepare(failsWith("fallback cannot load"));
  primary->script({failsWith("again")});
  EXPECT_THROW(engine->transcribe(samples, {}), std::runtime_error);
  EXPECT_EQ(fallback->transcribes(), 1);
}

TEST_F(DeadlineFallback, PrepareLoadsTheFallbackOnlyWhenThePrimaryCannotServe) {
  struct Case {
    const char* name;
    std::optional<Step> primaryFailure;
    bool fallbackFails;
    int fallbackPrepares;
    std::optional<std::string> reason;
    bool throws;
  };
  const Case cases[] = {
      {"primary ready", std::nullopt, false, 0, std::nullopt, false},
      {"primary not installed", modelMissing("indic-transcribe-core"), false, 1,
       "indic-transcribe-core is not installed", false},
      {"primary fails otherwise", failsWith("load timed out"), false, 1, std::nullopt, false},
      {"primary refused by the gate", refusedByTheGate(), false, 1, std::nullopt, false},
      {"fallback fails after the primary", failsWith("load timed out"), true, 1, std::nullopt,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    primary = std::make_shared<ScriptedEngine>("primary", clock, true);
    fallback = std::make_shared<ScriptedEngine>("fallback", clock, false);
    primary->failPrepare(c.primaryFailure);
    if (c.fallbackFails) fallback->failPrepare(failsWith("fallback cannot load"));
    auto engine = make();
    if (c.throws) {
      EXPECT_THROW(engine->prepare(), std::runtime_error);
    } else {
      EXPECT_NO_THROW(engine->prepare());
    }
    EXPECT_EQ(primary->prepares(), 1);
    EXPECT_EQ(fallback->prepares(), c.fallbackPrepares);
    EXPECT_EQ(engine->reason(), c.reason);
    // Setting the primary aside at prepare is no strike: it still gets the next sentence.
    engine->transcribe(samples, {});
    EXPECT_EQ(primary->transcribes(), c.reason ? 0 : 1);
  }
}

TEST_F(DeadlineFallback, AfterTheSwitchPrepareAndSentencesGoToTheFallbackAlone) {
  primary->script({modelMissing("indicconformer-600m")});
  auto engine = make();
  engine->transcribe(samples, {});
  ASSERT_TRUE(engine->usingFallback());
  const int fallbackPrepares = fallback->prepares();
  engine->prepare();
  engine->transcribe(samples, {});
  EXPECT_EQ(primary->prepares(), 0);
  EXPECT_EQ(primary->transcribes(), 1);
  EXPECT_EQ(fallback->prepares(), fallbackPrepares + 2);
}

TEST_F(DeadlineFallback, ReadingIsFinalAsksTheEngineThatLastAnswered) {
  primary->script({refusedByTheGate(), takes(10), failsWith("x"), failsWith("y"), failsWith("z")});
  auto engine = make();
  EXPECT_TRUE(engine->readingIsFinal());  // nothing read yet: the primary's answer
  engine->transcribe(samples, {});
  EXPECT_FALSE(engine->readingIsFinal());  // the fallback read that one
  engine->transcribe(samples, {});
  EXPECT_TRUE(engine->readingIsFinal());  // the primary again, on time
  for (int i = 0; i < 3; ++i) engine->transcribe(samples, {});
  ASSERT_TRUE(engine->usingFallback());
  EXPECT_FALSE(engine->readingIsFinal());
}

TEST_F(DeadlineFallback, EnginesThatAreNotFinalReadersAreNeverFinal) {
  struct PlainEngine : BatchSpeechEngine {
    Segment transcribe(std::span<const float>, const RecognitionContext&) override { return {}; }
  };
  auto engine = std::make_shared<DeadlineFallbackEngine>(DeadlineFallbackEngine::Configuration{
      .primary = std::make_shared<PlainEngine>(), .fallback = fallback, .budgetMs = 250});
  EXPECT_FALSE(engine->readingIsFinal());
  // A primary that cannot be prepared leaves prepare to make the fallback ready; one that cannot
  // be unloaded leaves shutdown to the fallback.
  engine->prepare();
  EXPECT_EQ(fallback->prepares(), 1);
  engine->shutdown();
  EXPECT_EQ(fallback->shutdowns(), 1);
}

TEST_F(DeadlineFallback, ShutdownUnloadsBothEnginesWhateverTheState) {
  auto engine = make();
  engine->shutdown();
  EXPECT_EQ(primary->shutdowns(), 1);
  EXPECT_EQ(fallback->shutdowns(), 1);
  EXPECT_FALSE(engine->usingFallback());
}

TEST_F(DeadlineFallback, TheSwitchDoesNotWaitForThePrimaryToUnload) {
  // The primary's unload is held; the sentence that causes the switch returns meanwhile.
  struct SlowUnload : ScriptedEngine {
    using ScriptedEngine::ScriptedEngine;
    void shutdown() override {
      unloadGate.pass(deadlineAfter(20));
      ScriptedEngine::shutdown();
    }
    testing::CallGate unloadGate;
  };
  auto slow = std::make_shared<SlowUnload>("primary", clock, true);
  slow->unloadGate.close();
  primary = slow;
  primary->script({modelMissing("indic-transcribe-core-int4")});
  auto engine = make();
  EXPECT_EQ(reader(engine->transcribe(samples, {})), "fallback");
  EXPECT_EQ(reader(engine->transcribe(samples, {})), "fallback");
  ASSERT_TRUE(slow->unloadGate.waitForArrivals(1, deadlineAfter(20)));
  EXPECT_EQ(slow->shutdowns(), 0);
  slow->unloadGate.open();
  drainThePool();
  EXPECT_EQ(slow->shutdowns(), 1);
}

TEST_F(DeadlineFallback, OverlappingSentencesKeepTheFirstReason) {
  // Two sentences are in the primary at once: the one that comes back first (late) switches, and
  // the missing model the other reports afterwards changes nothing.
  Step held = modelMissing("indic-transcribe-core");
  held.held = true;
  primary->script({held, takes(300)});
  primary->gate.close();
  auto engine = make(/*budgetMs=*/250, /*strikes=*/1);
  std::optional<Segment> heldReading;
  std::thread waiting([&] { heldReading = engine->transcribe(samples, {}); });
  ASSERT_TRUE(primary->gate.waitForArrivals(1, deadlineAfter(20)));
  EXPECT_EQ(reader(engine->transcribe(samples, {})), "primary");
  EXPECT_EQ(engine->reason(), "1 sentences over 250 ms");
  primary->gate.open();
  waiting.join();
  ASSERT_TRUE(heldReading.has_value());
  EXPECT_EQ(reader(*heldReading), "fallback");
  EXPECT_EQ(engine->reason(), "1 sentences over 250 ms");
  drainThePool();
  EXPECT_EQ(primary->shutdowns(), 1);
}

TEST(DeadlineFallbackConfiguration, RefusesABudgetThatIsNotAFiniteNumberAndMissingEngines) {
  struct PlainEngine : BatchSpeechEngine {
    Segment transcribe(std::span<const float>, const RecognitionContext&) override { return {}; }
  };
  const auto plain = std::make_shared<PlainEngine>();
  for (double budget :
       {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    EXPECT_THROW(
        (DeadlineFallbackEngine({.primary = plain, .fallback = plain, .budgetMs = budget})),
        std::invalid_argument);
  }
  EXPECT_THROW((DeadlineFallbackEngine({.primary = nullptr, .fallback = plain, .budgetMs = 1})),
               std::invalid_argument);
  EXPECT_THROW((DeadlineFallbackEngine({.primary = plain, .fallback = nullptr, .budgetMs = 1})),
               std::invalid_argument);
}

}  // namespace
}  // namespace nelva
