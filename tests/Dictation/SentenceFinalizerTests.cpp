// The sentence finalizer: one batch at a time, jobs submitted meanwhile forming the next batch,
// waiters resumed only when everything is processed, the live-text fallback, cancel and close.

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "NelvaCore/Dictation/SentenceFinalizer.hpp"
#include "NelvaCore/Foundation/Cancellation.hpp"
#include "NelvaCore/Foundation/UUID.hpp"
#include "tests/Support/CallGate.hpp"
#include "tests/Support/StreamRecorder.hpp"

namespace nelva {
namespace {

using testing::CallGate;
using testing::StreamRecorder;
using testing::testDeadline;

// Drives a finalizer through a processing function the test controls, so that batch boundaries are
// decided by gates and not by timing. The usual path is to submit one job, wait until its batch
// arrives at a closed gate, submit more while it is held, open the gate and wait until idle.
// Results are then checked by two routes: collected, which is read directly, and the results
// stream, which a recorder reads and which therefore needs a wait for the expected count first.
// Each job gets a fresh segment id, which ties a result to the jobs it came from.
SentenceJob job(std::string liveText) {
  return SentenceJob{.segmentID = makeUUID(),
                     .range = AudioRange{.start = 0, .end = 1},
                     .samples = std::vector<float>(160, 0.1f),
                     .liveText = std::move(liveText)};
}

// A processing function that records every batch, holds the n-th call at gate n when the test
// made one, and throws on the calls the test marks. It answers with the batch's live texts in
// upper case joined by "+", so a result shows which jobs it came from.
class Processor {
 public:
  // Each gate starts closed, so the first calls block until the test opens their gates; calls
  // beyond the number of gates run straight through. With one gate, call 0 is held and call 1 is
  // free.
  explicit Processor(std::size_t gates = 0) {
    for (std::size_t i = 0; i < gates; ++i) {
      gates_.push_back(std::make_unique<CallGate>());
      gates_.back()->close();
    }
  }

  // The returned function keeps a pointer to this Processor, which must therefore outlive the
  // finalizer. The tests declare it first, so it is destroyed last.
  SentenceFinalizer::Process function() {
    return [this](const std::vector<SentenceJob>& batch, std::stop_token) {
      std::size_t call;
      {
        std::lock_guard lock(mutex_);
        // The index is the number of batches recorded so far, so the first call is 0. It is read
        // under the same lock as the push below, which keeps index and record in step.
        call = batches_.size();
        std::vector<std::string> texts;
        for (const auto& j : batch) texts.push_back(j.liveText);
        batches_.push_back(texts);
      }
      // The lock is released before this wait, so a test can read batches() while a call is held.
      // A gate that stays closed past the deadline ends in an exception instead of a hang.
      if (call < gates_.size() && !gates_[call]->pass(testDeadline())) {
        throw std::runtime_error("gate never opened");
      }
      // Read without the lock, so failing calls have to be marked before the first job is
      // submitted.
      if (failing_.count(call) > 0) throw std::runtime_error("second pass failed");
      std::string text;
      for (const auto& j : batch) {
        // The separator goes in only once there is text: "bhat" and "khai" give "BHAT+KHAI".
        if (!text.empty()) text += "+";
        for (char c : j.liveText) text += static_cast<char>(std::toupper(c));
      }
      return text;
    };
  }

  // An index without a gate throws from at(), so a test that made too few gates fails at once.
  CallGate& gate(std::size_t call) { return *gates_.at(call); }
  void failCall(std::size_t call) { failing_.insert(call); }
  std::vector<std::vector<std::string>> batches() const {
    std::lock_guard lock(mutex_);
    return batches_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::vector<std::string>> batches_;
  std::vector<std::unique_ptr<CallGate>> gates_;
  std::set<std::size_t> failing_;
};

TEST(SentenceFinalizer, AFreshFinalizerIsIdle) {
  Processor processor;
  SentenceFinalizer finalizer(processor.function());
  // The deadline has passed as soon as it is made, so true means that idleness was seen without
  // any waiting.
  EXPECT_TRUE(finalizer.waitUntilIdle(deadlineAfter(0)));
  finalizer.waitUntilIdle();
  EXPECT_TRUE(finalizer.collected().empty());
  EXPECT_TRUE(processor.batches().empty());
}

TEST(SentenceFinalizer, RefusesAnEmptyFunction) {
  // The refusal comes from the constructor, before any job could reach a function that cannot be
  // called.
  EXPECT_THROW(SentenceFinalizer(SentenceFinalizer::Process{}), std::invalid_argument);
}

TEST(SentenceFinalizer, JobsSubmittedDuringABatchFormTheNextBatchTogether) {
  Processor processor(1);
  SentenceFinalizer finalizer(processor.function());
  StreamRecorder<SentenceResult> results(finalizer.results());

  const SentenceJob first = job("ami");
  const SentenceJob second = job("bhat");
  const SentenceJob third = job("khai");
  finalizer.submit(first);
  // Without this wait the second job could still join the first batch. Once the call is at the
  // gate, its batch is fixed.
  ASSERT_TRUE(processor.gate(0).waitForArrivals(1, testDeadline()));
  finalizer.submit(second);
  finalizer.submit(third);
  processor.gate(0).open();
  ASSERT_TRUE(finalizer.waitUntilIdle(testDeadline()));

  // Both later jobs share one call, in the order they were submitted.
  EXPECT_EQ(processor.batches(),
            (std::vector<std::vector<std::string>>{{"ami"}, {"bhat", "khai"}}));
  const std::vector<SentenceResult> expected = {
      {{first.segmentID}, "AMI", true},
      {{second.segmentID, third.segmentID}, "BHAT+KHAI", true},
  };
  EXPECT_EQ(finalizer.collected(), expected);
  ASSERT_TRUE(results.waitForCount(2));
  EXPECT_EQ(results.elements(), expected);
}

TEST(SentenceFinalizer, AWaiterIsResumedOnlyAfterTheLastBatchAndResultsComeFirst) {
  Processor processor(2);
  SentenceFinalizer finalizer(processor.function());
  StreamRecorder<SentenceResult> results(finalizer.results());

  finalizer.submit(job("ami"));
  ASSERT_TRUE(processor.gate(0).waitForArrivals(1, testDeadline()));
  // Each waiter returns the number of results it sees on waking, which shows whether the results
  // were stored before it was resumed.
  auto firstWaiter = std::async(std::launch::async, [&] {
    finalizer.waitUntilIdle();
    return finalizer.collected().size();
  });
  auto secondWaiter = std::async(std::launch::async, [&] {
    finalizer.waitUntilIdle();
    return finalizer.collected().size();
  });
  // Both waiters must be registered before work goes on; one that started late could find the
  // finalizer idle and prove nothing.
  const Deadline bound = testDeadline();
  while (finalizer.idleWaiterCount() < 2 && !hasPassed(bound)) std::this_thread::yield();
  ASSERT_EQ(finalizer.idleWaiterCount(), 2u);

  // Submitted while the first batch is held, this job becomes call 1 and stops at the second gate,
  // leaving a moment between the batches in which to look at the waiters.
  finalizer.submit(job("bhat"));
  processor.gate(0).open();
  // The first batch is published and the second is held: the waiters still wait.
  ASSERT_TRUE(processor.gate(1).waitForArrivals(1, testDeadline()));
  ASSERT_TRUE(results.waitForCount(1));
  // A timeout is the wanted outcome: 50 ms after the first result was published, the waiter is
  // still blocked.
  EXPECT_EQ(firstWaiter.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  EXPECT_EQ(finalizer.idleWaiterCount(), 2u);

  processor.gate(1).open();
  // A waiter woken after the first batch would have returned 1.
  EXPECT_EQ(firstWaiter.get(), 2u);
  EXPECT_EQ(secondWaiter.get(), 2u);
  EXPECT_EQ(finalizer.idleWaiterCount(), 0u);
  // Published before the waiters were resumed; the recorder reads on a thread of its own.
  EXPECT_TRUE(results.waitForCount(2));
  EXPECT_EQ(results.elements().size(), 2u);
}

TEST(SentenceFinalizer, AFailingBatchStandsWithItsJoinedLiveTextsAndTheNextStillRuns) {
  struct Case {
    std::vector<std::string> live;
    std::string fallback;
  };
  // The fallback puts one space between the live texts and does not skip empty ones, so "ami", ""
  // and "khai" give two spaces, and a leading empty text gives a leading space.
  const Case cases[] = {
      {{"ami bhat", "khai"}, "ami bhat khai"},
      {{"ami", "", "khai"}, "ami  khai"},
      {{"", "ami"}, " ami"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fallback);
    Processor processor(1);
    // Call 0 is the "age" job held at the gate, so call 1 is the batch of the case's own jobs.
    processor.failCall(1);
    SentenceFinalizer finalizer(processor.function());
    finalizer.submit(job("age"));
    ASSERT_TRUE(processor.gate(0).waitForArrivals(1, testDeadline()));
    std::vector<std::string> ids;
    for (const auto& live : c.live) {
      SentenceJob j = job(live);
      // The id is noted before the job is moved into the finalizer.
      ids.push_back(j.segmentID);
      finalizer.submit(std::move(j));
    }
    processor.gate(0).open();
    ASSERT_TRUE(finalizer.waitUntilIdle(testDeadline()));
    // Submitted after the failure, this job shows that an exception from the function does not end
    // the processing.
    finalizer.submit(job("pore"));
    ASSERT_TRUE(finalizer.waitUntilIdle(testDeadline()));

    const auto collected = finalizer.collected();
    ASSERT_EQ(collected.size(), 3u);
    // The failed batch keeps its place and all its segment ids; only the false flag tells that the
    // text is the live one.
    EXPECT_EQ(collected[1], (SentenceResult{ids, c.fallback, false}));
    EXPECT_EQ(collected[2].text, "PORE");
    EXPECT_TRUE(collected[2].cleaned);
  }
}

TEST(SentenceFinalizer, CancelDropsThePendingJobsButTheRunningBatchStillPublishes) {
  Processor processor(1);
  SentenceFinalizer finalizer(processor.function());
  StreamRecorder<SentenceResult> results(finalizer.results());
  const SentenceJob first = job("ami");
  finalizer.submit(first);
  ASSERT_TRUE(processor.gate(0).waitForArrivals(1, testDeadline()));
  finalizer.submit(job("bhat"));
  finalizer.submit(job("khai"));
  // The waiter is in place before the cancel, so the test also covers that dropping the pending
  // jobs does not leave it blocked.
  auto waiter = std::async(std::launch::async, [&] { return finalizer.waitUntilIdle(); });
  const Deadline bound = testDeadline();
  while (finalizer.idleWaiterCount() < 1 && !hasPassed(bound)) std::this_thread::yield();

  // At this point "ami" is held inside the function and the two later jobs are pending, so only
  // those two can be dropped.
  finalizer.cancel();
  processor.gate(0).open();
  waiter.get();
  EXPECT_EQ(finalizer.collected(), (std::vector<SentenceResult>{{{first.segmentID}, "AMI", true}}));
  // One batch means that the dropped jobs never reached the function.
  EXPECT_EQ(processor.batches().size(), 1u);
  ASSERT_TRUE(results.waitForCount(1));

  // Cancel leaves the finalizer usable.
  finalizer.submit(job("abar"));
  ASSERT_TRUE(finalizer.waitUntilIdle(testDeadline()));
  EXPECT_EQ(finalizer.collected().back().text, "ABAR");
}

TEST(SentenceFinalizer, AfterCloseResultsAreCollectedButNotDelivered) {
  Processor processor;
  SentenceFinalizer finalizer(processor.function());
  StreamRecorder<SentenceResult> results(finalizer.results());
  finalizer.submit(job("ami"));
  ASSERT_TRUE(finalizer.waitUntilIdle(testDeadline()));
  finalizer.close();
  ASSERT_TRUE(results.waitUntilEnded());
  // Closing is a normal end of the stream, so the recorder sees no error.
  EXPECT_FALSE(results.endError());

  finalizer.submit(job("bhat"));
  ASSERT_TRUE(finalizer.waitUntilIdle(testDeadline()));
  EXPECT_EQ(finalizer.collected().size(), 2u);
  // The stream has already ended, so this count is final and needs no wait.
  EXPECT_EQ(results.elements().size(), 1u);
}

TEST(SentenceFinalizer, CollectedMatchesTheStreamOverSeveralBatches) {
  Processor processor;
  SentenceFinalizer finalizer(processor.function());
  StreamRecorder<SentenceResult> results(finalizer.results());
  for (const char* text : {"ek", "dui", "tin"}) {
    finalizer.submit(job(text));
    // Waiting after each submit gives every job a batch of its own; otherwise "dui" and "tin"
    // could be joined into one result.
    ASSERT_TRUE(finalizer.waitUntilIdle(testDeadline()));
  }
  ASSERT_TRUE(results.waitForCount(3));
  const auto collected = finalizer.collected();
  ASSERT_EQ(collected.size(), 3u);
  EXPECT_EQ(collected[0].text, "EK");
  EXPECT_EQ(collected[2].text, "TIN");
  EXPECT_EQ(results.elements(), collected);
}

TEST(SentenceFinalizer, AWaitWithADeadlineGivesUpAndLeavesNoWaiterBehind) {
  Processor processor(1);
  SentenceFinalizer finalizer(processor.function());
  finalizer.submit(job("ami"));
  ASSERT_TRUE(processor.gate(0).waitForArrivals(1, testDeadline()));
  // The batch is held at its gate, so the 50 ms run out and the call returns false.
  EXPECT_FALSE(finalizer.waitUntilIdle(deadlineAfter(0.05)));
  // A wait that gave up must take itself off the count.
  EXPECT_EQ(finalizer.idleWaiterCount(), 0u);
  processor.gate(0).open();
  // Giving up did not disturb the batch, and a later wait on the same finalizer succeeds.
  EXPECT_TRUE(finalizer.waitUntilIdle(testDeadline()));
}

TEST(SentenceFinalizer, GoingAwayStopsTheRunningBatchAndEndsTheStream) {
  std::atomic<bool> sawStop = false;
  CallGate started;
  started.close();
  // Held by pointer so that the test chooses the moment of destruction.
  auto finalizer = std::make_unique<SentenceFinalizer>(
      [&](const std::vector<SentenceJob>&, std::stop_token stop) -> std::string {
        // The gate serves only as a signal that the function has started: with a deadline already
        // passed, the call is counted as an arrival and goes on without being opened.
        started.pass(deadlineAfter(0));
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lock(m);
        // The predicate is never true, so the wait ends on a stop request or at the test's
        // deadline, and the next line tells which.
        cv.wait_until(lock, stop, testDeadline(), [] { return false; });
        sawStop = stop.stop_requested();
        throw CancellationError();
      });
  StreamRecorder<SentenceResult> results(finalizer->results());
  finalizer->submit(job("ami"));
  ASSERT_TRUE(started.waitForArrivals(1, testDeadline()));
  finalizer.reset();
  // Read straight after the destructor returns, so the destructor must both request the stop and
  // wait for the function, which uses this test's local variables.
  EXPECT_TRUE(sawStop);
  ASSERT_TRUE(results.waitUntilEnded());
}

TEST(SentenceFinalizer, NoSubmittedJobIsLostUnderConcurrentSubmitters) {
  Processor processor;
  SentenceFinalizer finalizer(processor.function());
  std::mutex idsMutex;
  std::set<std::string> submitted;
  {
    // The threads are joined at the end of this block, so all 200 jobs (4 times 50) are submitted
    // before the idle wait begins.
    std::vector<std::jthread> submitters;
    for (int t = 0; t < 4; ++t) {
      submitters.emplace_back([&] {
        for (int i = 0; i < 50; ++i) {
          SentenceJob j = job("w");
          {
            // The lock covers only the test's own set; submit is called outside it so that the
            // four threads really compete in the finalizer.
            std::lock_guard lock(idsMutex);
            submitted.insert(j.segmentID);
          }
          finalizer.submit(std::move(j));
        }
      });
    }
  }
  ASSERT_TRUE(finalizer.waitUntilIdle(testDeadline()));
  // A multiset keeps repeats: a job processed twice would make 201 ids against 200, which a plain
  // set would hide.
  std::multiset<std::string> seen;
  for (const auto& result : finalizer.collected()) {
    seen.insert(result.segmentIDs.begin(), result.segmentIDs.end());
  }
  EXPECT_EQ(seen.size(), submitted.size());
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()), submitted);
}

}  // namespace
}  // namespace nelva
