/*
 * Exercises AsyncStream, a queue between threads whose copies are handles of one stream, from
 * plain order checks up to contention. Producers call yield and then finish; a consumer drains the
 * stream with next, which hands out the buffered elements, then a stored error once if there is
 * one, and then nullopt. Tests of waking up first poll the count of blocked consumers and then
 * yield, finish or request a stop, so that the blocked path is what runs. Where a test's own
 * consumer threads write plain locals, the test reads them after joining those threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "NelvaCore/Foundation/AsyncStream.hpp"
#include "NelvaCore/Foundation/NelvaError.hpp"
#include "tests/Support/StreamRecorder.hpp"

namespace nelva {
namespace {

using testing::StreamRecorder;
using testing::testDeadline;

// Waits, with the suite's generous bound, until a consumer is blocked in next().
bool waitForConsumer(const AsyncStream<int>& stream) {
  // Polls the stream's own count of blocked consumers instead of sleeping for a fixed time. False
  // means that none arrived before the bound, which the callers turn into a fatal failure with
  // ASSERT_TRUE.
  const Deadline deadline = testDeadline();
  while (stream.waitingConsumers() == 0) {
    if (hasPassed(deadline)) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(AsyncStream, DeliversElementsInYieldOrderThenTheEnd) {
  AsyncStream<int> stream;
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(stream.yield(i));
  stream.finish();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(stream.next(), i);
  EXPECT_EQ(stream.next(), std::nullopt);
  EXPECT_EQ(stream.next(), std::nullopt) << "the end is reported again";
}

TEST(AsyncStream, CopiesAreHandlesOfOneStream) {
  AsyncStream<std::string> producer;
  // A const handle can still take elements, because next works on the shared stream and not on the
  // handle.
  const AsyncStream<std::string> consumer = producer;
  EXPECT_EQ(producer, consumer);
  // Equality means the same stream, not equal contents: both streams are empty and open here and
  // still differ.
  EXPECT_FALSE(producer == AsyncStream<std::string>());
  producer.yield("a");
  producer.finish();
  // Already true while "a" is still buffered: it says that finish was called, not that the stream
  // is drained.
  EXPECT_TRUE(consumer.isFinished());
  EXPECT_EQ(consumer.next(), "a");
  EXPECT_EQ(consumer.next(), std::nullopt);
}

TEST(AsyncStream, YieldsAfterTheEndAreDroppedAndTheFirstFinishWins) {
  AsyncStream<int> stream;
  stream.yield(1);
  stream.finish();
  // The result tells a producer whether its element was accepted. The 2 is dropped, so next gives
  // 1 and then the end.
  EXPECT_FALSE(stream.yield(2));
  stream.finish(std::runtime_error("too late"));
  EXPECT_EQ(stream.next(), 1);
  EXPECT_EQ(stream.next(), std::nullopt) << "a later error does not replace a normal end";

  AsyncStream<int> failed;
  // The same rule the other way round: the error came first, so the plain finish after it does not
  // clear it.
  failed.finish(NelvaError::engineNotReady());
  failed.finish();
  EXPECT_THROW(failed.next(), NelvaError);
}

TEST(AsyncStream, ThrowsItsErrorOnceAfterTheBufferedElements) {
  AsyncStream<int> stream;
  stream.yield(1);
  stream.yield(2);
  // The error queues behind the elements, so two calls of next succeed before the third one
  // throws.
  stream.finish(NelvaError::modelMissing("zipformer-bn"));
  EXPECT_EQ(stream.next(), 1);
  EXPECT_EQ(stream.next(), 2);
  try {
    stream.next();
    // Reached if next returns normally. A try block stands here instead of EXPECT_THROW because
    // the value of the caught error is compared too.
    ADD_FAILURE() << "the error was not thrown";
  } catch (const NelvaError& error) {
    EXPECT_EQ(error, NelvaError::modelMissing("zipformer-bn"));
  }
  EXPECT_EQ(stream.next(), std::nullopt) << "the error is thrown only once";
}

TEST(AsyncStream, FinishWithANullErrorIsANormalEnd) {
  AsyncStream<int> stream;
  // A null exception_ptr must not be rethrown, which would be undefined behaviour, so it has to
  // count as a plain finish.
  stream.finish(std::exception_ptr());
  EXPECT_EQ(stream.next(), std::nullopt);
}

TEST(AsyncStream, CarriesMoveOnlyElements) {
  // unique_ptr cannot be copied, so this test compiles only if yield and next move the element all
  // the way through.
  AsyncStream<std::unique_ptr<int>> stream;
  stream.yield(std::make_unique<int>(7));
  stream.finish();
  auto value = stream.next();
  ASSERT_TRUE(value.has_value());
  // The first star opens the optional, the second one the unique_ptr.
  EXPECT_EQ(**value, 7);
}

TEST(AsyncStream, FinishWakesAConsumerThatIsWaiting) {
  struct Case {
    const char* name;
    std::exception_ptr error;
  };
  const Case cases[] = {
      {"normal end", nullptr},
      {"end with an error", std::make_exception_ptr(NelvaError::deadlineExceeded())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own stream, since a finish cannot be taken back.
    AsyncStream<int> stream;
    StreamRecorder<int> recorder(stream);
    // Without this wait the finish could come before the recorder blocks, and the test would pass
    // without any wake-up having happened.
    ASSERT_TRUE(waitForConsumer(stream));
    stream.finish(c.error);
    ASSERT_TRUE(recorder.waitUntilEnded());
    EXPECT_TRUE(recorder.elements().empty());
    // Compares only whether there is an error, not which one arrived.
    EXPECT_EQ(static_cast<bool>(recorder.endError()), static_cast<bool>(c.error));
  }
}

TEST(AsyncStream, AYieldWakesAConsumerThatIsWaiting) {
  AsyncStream<int> stream;
  StreamRecorder<int> recorder(stream);
  ASSERT_TRUE(waitForConsumer(stream));
  stream.yield(42);
  ASSERT_TRUE(recorder.waitForCount(1));
  EXPECT_EQ(recorder.elements(), std::vector<int>{42});
  // An element must not end the recording; that takes the finish below.
  EXPECT_FALSE(recorder.ended());
  stream.finish();
  ASSERT_TRUE(recorder.waitUntilEnded());
}

TEST(AsyncStream, NextWithADeadlineThrowsDeadlineExceededOnlyWhenNothingIsThere) {
  AsyncStream<int> stream;
  // With a deadline that has already passed, next cannot wait, so its answer depends only on what
  // the stream holds.
  const Deadline past = MonotonicClock::now() - std::chrono::seconds(1);
  try {
    stream.next(past);
    ADD_FAILURE() << "an empty open stream answered";
  } catch (const NelvaError& error) {
    EXPECT_EQ(error, NelvaError::deadlineExceeded());
  }
  // This deadline still lies 20 ms ahead, so the call goes through a real wait before it throws.
  EXPECT_THROW(stream.next(deadlineAfter(0.02)), NelvaError);

  // What is already there is delivered even after the deadline.
  stream.yield(5);
  EXPECT_EQ(stream.next(past), 5);
  stream.finish(std::runtime_error("broken"));
  // A stored error counts as something that is there: it comes out in place of the deadline error,
  // and the end follows it.
  EXPECT_THROW(stream.next(past), std::runtime_error);
  EXPECT_EQ(stream.next(past), std::nullopt);
}

TEST(AsyncStream, NextWithADeadlineReturnsAnElementThatArrivesInTime) {
  AsyncStream<int> stream;
  std::optional<int> received;
  // The deadline also bounds this thread: if the ASSERT below returns early, the destructor of
  // jthread joins a consumer that ends by itself.
  std::jthread consumer([&] { received = stream.next(testDeadline()); });
  ASSERT_TRUE(waitForConsumer(stream));
  stream.yield(9);
  consumer.join();
  EXPECT_EQ(received, 9);
}

TEST(AsyncStream, AStopRequestedDuringTheWaitThrowsCancellationError) {
  AsyncStream<int> stream;
  std::stop_source stop;
  std::atomic<bool> cancelled = false;
  std::jthread consumer([&] {
    try {
      stream.next(stop.get_token(), testDeadline());
    } catch (const CancellationError&) {
      cancelled = true;
    }
  });
  ASSERT_TRUE(waitForConsumer(stream));
  stop.request_stop();
  consumer.join();
  EXPECT_TRUE(cancelled);
  // A cancelled wait must take itself off the count, or waitForConsumer would report a consumer
  // that has already left.
  EXPECT_EQ(stream.waitingConsumers(), 0u);
}

TEST(AsyncStream, AStopAlreadyRequestedWinsOverBufferedElements) {
  AsyncStream<int> stream;
  stream.yield(1);
  std::stop_source stop;
  stop.request_stop();
  EXPECT_THROW(stream.next(stop.get_token()), CancellationError);
  EXPECT_EQ(stream.next(), 1) << "the element stays for a consumer that was not cancelled";
}

// Several producers, one consumer: nothing is lost, nothing is duplicated, each producer's
// elements keep their order, and the consumer sees the end only after all of them.
TEST(AsyncStreamContention, ManyProducersOneConsumerLoseNothing) {
  constexpr int producers = 8;
  constexpr int perProducer = 5000;
  AsyncStream<std::pair<int, int>> stream;
  std::map<int, std::vector<int>> received;
  bool endSeen = false;
  std::jthread consumer([&] {
    while (auto element = stream.next()) received[element->first].push_back(element->second);
    endSeen = true;
  });
  {
    // Leaving this scope joins the producers, so finish comes after the last yield. An earlier
    // finish would make yields return false and fail the assertion in the threads.
    std::vector<std::jthread> threads;
    for (int p = 0; p < producers; ++p) {
      // p is captured by value because the loop goes on changing it while the threads run.
      threads.emplace_back([&stream, p] {
        for (int i = 0; i < perProducer; ++i) ASSERT_TRUE(stream.yield({p, i}));
      });
    }
  }
  stream.finish();
  consumer.join();
  EXPECT_TRUE(endSeen);
  ASSERT_EQ(received.size(), static_cast<std::size_t>(producers));
  for (const auto& [producer, values] : received) {
    SCOPED_TRACE("producer " + std::to_string(producer));
    ASSERT_EQ(values.size(), static_cast<std::size_t>(perProducer));
    // Each producer yields 0, 1, 2 and so on, so together with the size check above, values[i] ==
    // i rules out loss, duplicates and reordering at once.
    for (int i = 0; i < perProducer; ++i) ASSERT_EQ(values[i], i);
  }
}

// Finishing while producers are still yielding: exactly the elements whose yield said true are
// delivered, and then the error.
TEST(AsyncStreamContention, FinishingDuringYieldsDeliversExactlyTheAcceptedElements) {
  constexpr int producers = 6;
  AsyncStream<int> stream;
  std::atomic<long> accepted = 0;
  std::atomic<bool> go = false;
  std::vector<int> received;
  bool failed = false;
  std::jthread consumer([&] {
    try {
      while (auto element = stream.next()) received.push_back(*element);
    } catch (const NelvaError&) {
      failed = true;
    }
  });
  std::vector<std::jthread> threads;
  for (int p = 0; p < producers; ++p) {
    threads.emplace_back([&] {
      while (!go) std::this_thread::yield();
      // The loop has no limit of its own: a producer leaves when yield refuses, so the finish
      // below is what ends these threads.
      for (int i = 0;; ++i) {
        if (!stream.yield(i)) return;
        // Raised after the yield, so the consumer may already hold an element that is not counted
        // yet. The two numbers can be compared only once the threads are joined.
        ++accepted;
      }
    });
  }
  go = true;
  // Let the producers get going before the end cuts them off.
  const Deadline deadline = testDeadline();
  while (accepted < 2000 && !hasPassed(deadline)) std::this_thread::yield();
  stream.finish(NelvaError::engineNotReady());
  // Clearing the vector joins the producers, which makes accepted final.
  threads.clear();
  consumer.join();
  EXPECT_TRUE(failed);
  EXPECT_EQ(static_cast<long>(received.size()), accepted.load());
}

// Several consumers share one stream: every element goes to exactly one of them.
TEST(AsyncStreamContention, ConsumersShareTheElementsWithoutDuplicates) {
  constexpr int total = 20000;
  AsyncStream<int> stream;
  // Sized before the threads start, because each consumer keeps a reference to its own vector.
  std::vector<std::vector<int>> taken(3);
  {
    std::vector<std::jthread> consumers;
    for (auto& mine : taken) {
      consumers.emplace_back([&stream, &mine] {
        while (auto element = stream.next()) mine.push_back(*element);
      });
    }
    for (int i = 0; i < total; ++i) stream.yield(i);
    // Must come before the scope ends: the consumers loop until they see the end, and the joins
    // would otherwise wait forever.
    stream.finish();
  }
  std::vector<bool> seen(total, false);
  std::size_t count = 0;
  for (const auto& mine : taken) {
    // One producer yields rising numbers, so each consumer's share must rise too: 0, 3, 4 is
    // possible, 3, 0 is not.
    for (std::size_t i = 1; i < mine.size(); ++i) ASSERT_LT(mine[i - 1], mine[i]);
    for (int value : mine) {
      ASSERT_FALSE(seen[value]) << value << " delivered twice";
      seen[value] = true;
      ++count;
    }
  }
  // With duplicates ruled out above, a full count also proves that nothing was lost.
  EXPECT_EQ(count, static_cast<std::size_t>(total));
}

}  // namespace
}  // namespace nelva
