/*
 * Checks that a turn passes from one caller to the next without holding the caller's mutex
 * meanwhile. Real threads contend for the turn, and a polling helper looks at the shared state
 * under that mutex until the wanted step is reached. A promise keeps the first holder in place, so
 * the order of events is fixed by the test and not by the scheduler.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "NelvaCore/Foundation/SerialTurn.hpp"

namespace nelva {
namespace {

using namespace std::chrono_literals;

// Waits with a generous bound for a condition another thread makes true.
template <class Condition>
bool eventually(std::mutex& mutex, Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    {
      // The lock ends with this block, before the sleep, so the thread being waited for can take
      // the mutex and change the state.
      std::lock_guard guard(mutex);
      if (condition()) return true;
    }
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

TEST(SerialTurn, SecondCallerWaitsUntilTheFirstGivesTheTurnBack) {
  std::mutex owner;
  SerialTurn turn;
  std::vector<std::string> order;
  std::promise<void> releaseFirst;

  std::thread first([&] {
    auto held = turn.take(owner, [&] { order.push_back("first released"); });
    {
      std::lock_guard guard(owner);
      order.push_back("first in");
    }
    releaseFirst.get_future().wait();
  });
  // The second thread may start only once the first holds the turn; otherwise either could win it.
  ASSERT_TRUE(eventually(owner, [&] { return !order.empty(); }));

  std::thread second([&] {
    auto held = turn.take(owner);
    std::lock_guard guard(owner);
    order.push_back("second in");
  });
  ASSERT_TRUE(eventually(owner, [&] { return turn.waiting() == 1; }));
  {
    std::lock_guard guard(owner);
    EXPECT_EQ(order, std::vector<std::string>{"first in"}) << "the owner's mutex is free meanwhile";
  }
  releaseFirst.set_value();
  first.join();
  second.join();
  EXPECT_EQ(order, (std::vector<std::string>{"first in", "first released", "second in"}));
  EXPECT_EQ(turn.waiting(), 0u);
}

TEST(SerialTurn, TurnIsFreeAgainAfterEachCaller) {
  std::mutex owner;
  SerialTurn turn;
  int releases = 0;
  for (int i = 0; i < 3; ++i) {
    // held dies at the end of each pass, which gives the turn back and runs the callback; a turn
    // still held would block the next take.
    auto held = turn.take(owner, [&] { ++releases; });
  }
  EXPECT_EQ(releases, 3);
}

}  // namespace
}  // namespace nelva
