// The large-model gate with fake holders: hand-over order, refusal, waiting (driven through the
// gate's pause, so no test sleeps), release actions that call back into the gate, and engine
// identities.

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <set>
#include <thread>

#include "NelvaCore/Engines/LargeModelGate.hpp"

namespace nelva {
namespace {

using namespace std::chrono_literals;
using Ids = std::vector<std::string>;

// Records what happened, in order, across threads.
class Journal {
 public:
  void add(std::string entry) {
    std::lock_guard guard(lock_);
    entries_.push_back(std::move(entry));
  }
  Ids entries() const {
    std::lock_guard guard(lock_);
    return entries_;
  }

 private:
  mutable std::mutex lock_;
  Ids entries_;
};

LargeModelGate::Release recording(Journal& journal, std::string name) {
  return [&journal, name] { journal.add("release " + name); };
}

TEST(LargeModelGate, EmptyGateTakesTheFirstHolderWithoutReleasingAnything) {
  LargeModelGate gate;
  Journal journal;
  EXPECT_TRUE(gate.acquire("A", false, recording(journal, "A")));
  EXPECT_EQ(gate.resident(), Ids{"A"});
  EXPECT_TRUE(journal.entries().empty());
}

TEST(LargeModelGate, IdleHolderIsReleasedExactlyOnceForANewcomer) {
  LargeModelGate gate;
  Journal journal;
  ASSERT_TRUE(gate.acquire("A", false, recording(journal, "A")));
  EXPECT_TRUE(gate.acquire("B", false, recording(journal, "B")));
  EXPECT_EQ(gate.resident(), Ids{"B"});
  EXPECT_EQ(journal.entries(), Ids{"release A"});
}

TEST(LargeModelGate, BusyHolderRefusesANewcomerThatDoesNotWait) {
  LargeModelGate gate;
  Journal journal;
  ASSERT_TRUE(gate.acquire("A", false, recording(journal, "A")));
  gate.setBusy("A", true);
  EXPECT_FALSE(gate.acquire("B", false, recording(journal, "B")));
  EXPECT_EQ(gate.resident(), Ids{"A"});
  EXPECT_TRUE(journal.entries().empty());
}

TEST(LargeModelGate, WaitingNewcomerChecksAfterEveryPauseUntilTheHolderIsIdle) {
  std::vector<std::chrono::milliseconds> pauses;
  LargeModelGate* self = nullptr;
  LargeModelGate gate([&](std::chrono::milliseconds interval) {
    pauses.push_back(interval);
    if (pauses.size() == 3) self->setBusy("A", false);
  });
  self = &gate;
  Journal journal;
  ASSERT_TRUE(gate.acquire("A", false, [&] {
    // A is out of the list before its action runs, and B is not in it yet.
    journal.add("release A, resident " + std::to_string(gate.resident().size()));
  }));
  gate.setBusy("A", true);
  EXPECT_TRUE(gate.acquire("B", true, recording(journal, "B")));
  EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{50ms, 50ms, 50ms}));
  EXPECT_EQ(journal.entries(), Ids{"release A, resident 0"});
  EXPECT_EQ(gate.resident(), Ids{"B"});
}

TEST(LargeModelGate, WaitEndsWithoutAReleaseWhenTheBusyHolderLeaves) {
  int pauses = 0;
  LargeModelGate* self = nullptr;
  LargeModelGate gate([&](std::chrono::milliseconds) {
    if (++pauses == 2) self->released("A");
  });
  self = &gate;
  Journal journal;
  ASSERT_TRUE(gate.acquire("A", false, recording(journal, "A")));
  gate.setBusy("A", true);
  EXPECT_TRUE(gate.acquire("B", true, recording(journal, "B")));
  EXPECT_EQ(pauses, 2);
  EXPECT_TRUE(journal.entries().empty());
  EXPECT_EQ(gate.resident(), Ids{"B"});
}

TEST(LargeModelGate, RealPauseSleepsOnTheMonotonicClock) {
  LargeModelGate gate;
  ASSERT_TRUE(gate.acquire("A", false, [] {}));
  gate.setBusy("A", true);
  std::thread idle([&] {
    std::this_thread::sleep_for(20ms);
    gate.setBusy("A", false);
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(gate.acquire("B", true, [] {}));
  idle.join();
  // At least one full pause passed: the first check was refused, the next came 50 ms later.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
}

TEST(LargeModelGate, AcquiringTwiceKeepsTheFirstActionAndTheBusyFlag) {
  LargeModelGate gate;
  Journal journal;
  ASSERT_TRUE(gate.acquire("A", false, recording(journal, "A first")));
  gate.setBusy("A", true);
  // A holder never blocks itself, and a repeat acquire calls no action, not even its own.
  EXPECT_TRUE(gate.acquire("A", false, recording(journal, "A second")));
  EXPECT_TRUE(journal.entries().empty());
  EXPECT_EQ(gate.resident(), Ids{"A"});
  EXPECT_FALSE(gate.acquire("B", false, recording(journal, "B"))) << "the busy flag was kept";
  gate.setBusy("A", false);
  EXPECT_TRUE(gate.acquire("B", false, recording(journal, "B")));
  EXPECT_EQ(journal.entries(), Ids{"release A first"});
}

TEST(LargeModelGate, NewcomerThatDoesNotWaitIsRefusedDuringAHandOver) {
  LargeModelGate gate;
  Journal journal;
  ASSERT_TRUE(gate.acquire("X", false, [&] {
    // Another engine asks while A's acquire is still unloading X: X's model is resident until
    // this action returns.
    EXPECT_FALSE(gate.acquire("B", false, recording(journal, "B")));
    journal.add("X unloaded");
  }));
  EXPECT_TRUE(gate.acquire("A", false, recording(journal, "A")));
  EXPECT_EQ(gate.resident(), Ids{"A"});
  EXPECT_EQ(journal.entries(), Ids{"X unloaded"});
  // Once the hand-over is over, B comes in as usual.
  EXPECT_TRUE(gate.acquire("B", false, recording(journal, "B")));
  EXPECT_EQ(gate.resident(), Ids{"B"});
}

TEST(LargeModelGate, WaitingNewcomerComesInOnlyAfterTheHandOverEnded) {
  std::atomic<bool> releasing{false};
  std::atomic<bool> finish{false};
  Journal journal;
  LargeModelGate gate([&](std::chrono::milliseconds) {
    journal.add("pause");
    finish = true;  // the hand-over may end once the newcomer has been held back once
    std::this_thread::yield();
  });
  ASSERT_TRUE(gate.acquire("X", false, [&] {
    releasing = true;
    while (!finish) std::this_thread::yield();
    journal.add("X unloaded");
  }));
  std::thread handOver([&] { EXPECT_TRUE(gate.acquire("A", false, recording(journal, "A"))); });
  while (!releasing) std::this_thread::yield();
  EXPECT_TRUE(gate.acquire("B", true, recording(journal, "B")));
  handOver.join();
  const Ids entries = journal.entries();
  ASSERT_GE(entries.size(), 3u);
  EXPECT_EQ(entries.front(), "pause") << "B came in during the hand-over";
  // B came in after A registered, so it unloaded A.
  EXPECT_EQ(entries.back(), "release A");
  EXPECT_EQ(gate.resident(), Ids{"B"});
}

TEST(LargeModelGate, ReleaseActionMayCallBackIntoTheGate) {
  LargeModelGate gate;
  Journal journal;
  // What an engine's shutdown does when the gate unloads it: it gives its place back itself.
  ASSERT_TRUE(gate.acquire("A", false, [&] {
    gate.setBusy("A", false);
    gate.released("A");
    journal.add("A resident " + std::to_string(gate.resident().size()));
  }));
  EXPECT_TRUE(gate.acquire("B", false, recording(journal, "B")));
  EXPECT_EQ(journal.entries(), Ids{"A resident 0"});
  EXPECT_EQ(gate.resident(), Ids{"B"});
}

TEST(LargeModelGate, UnknownIdsChangeNothing) {
  LargeModelGate gate;
  ASSERT_TRUE(gate.acquire("A", false, [] {}));
  gate.setBusy("nobody", true);
  gate.released("nobody");
  EXPECT_EQ(gate.resident(), Ids{"A"});
  EXPECT_TRUE(gate.acquire("B", false, [] {})) << "A was never marked busy";
}

TEST(LargeModelGate, ReleasedRemovesEveryHolderOfThatIdWithoutItsAction) {
  LargeModelGate gate;
  Journal journal;
  ASSERT_TRUE(gate.acquire("A", false, recording(journal, "A")));
  gate.released("A");
  EXPECT_TRUE(gate.resident().empty());
  EXPECT_TRUE(gate.acquire("B", false, recording(journal, "B")));
  EXPECT_TRUE(journal.entries().empty());
}

TEST(LargeModelGate, ConcurrentHoldersNeverLoseTheList) {
  LargeModelGate gate([](std::chrono::milliseconds) { std::this_thread::yield(); });
  constexpr int threads = 6;
  constexpr int rounds = 200;
  std::atomic<int> releases{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      const std::string id = "engine-" + std::to_string(t);
      for (int i = 0; i < rounds; ++i) {
        if (!gate.acquire(id, t % 2 == 0, [&] { releases.fetch_add(1); })) continue;
        gate.setBusy(id, true);
        gate.setBusy(id, false);
        if (i % 7 == 0) gate.released(id);
      }
    });
  }
  for (auto& w : workers) w.join();
  const Ids left = gate.resident();
  EXPECT_EQ(std::set<std::string>(left.begin(), left.end()).size(), left.size());
  EXPECT_LE(left.size(), static_cast<std::size_t>(threads));
  EXPECT_GT(releases.load(), 0);
}

TEST(LargeModelGate, HolderWithSeveralRequestsStaysBusyUntilTheLastEnds) {
  LargeModelGate gate;
  Journal journal;
  ASSERT_TRUE(gate.acquire("A", false, recording(journal, "A")));
  gate.setBusy("A", true);   // a long request
  gate.setBusy("A", true);   // a short one beside it
  gate.setBusy("A", false);  // the short one ends
  EXPECT_FALSE(gate.acquire("B", false, recording(journal, "B")))
      << "the long request of A was left without its busy mark";
  gate.setBusy("A", false);
  gate.setBusy("A", false);  // one end too many counts below nothing: still idle
  EXPECT_TRUE(gate.acquire("B", false, recording(journal, "B")));
  EXPECT_EQ(journal.entries(), Ids{"release A"});
}

TEST(LargeModelGate, BusyMarkEndsOnlyTheRequestOfTheRegistrationItWasMadeFor) {
  LargeModelGate gate;
  Journal journal;
  ASSERT_TRUE(gate.acquire("A", false, recording(journal, "A")));
  std::optional<LargeModelGate::BusyMark> before = gate.markBusy("A");
  gate.released("A");  // A unloaded itself while that request was still on its way
  ASSERT_TRUE(gate.acquire("A", false, recording(journal, "A again")));
  LargeModelGate::BusyMark now = gate.markBusy("A");
  before.reset();
  EXPECT_FALSE(gate.acquire("B", false, recording(journal, "B")))
      << "the end of a request of the earlier registration cleared the current one";
  {
    LargeModelGate::BusyMark moved = std::move(now);
    EXPECT_FALSE(gate.acquire("B", false, recording(journal, "B")));
  }
  EXPECT_TRUE(gate.acquire("B", false, recording(journal, "B")));
  // A mark for nobody changes nothing when it ends.
  { LargeModelGate::BusyMark nobody = gate.markBusy("nobody"); }
  gate.setBusy("B", true);
  EXPECT_FALSE(gate.acquire("C", false, nullptr));
  EXPECT_EQ(journal.entries(), Ids{"release A again"});
}

TEST(LargeModelGate, SharedIsOneGate) {
  EXPECT_EQ(LargeModelGate::shared().get(), LargeModelGate::shared().get());
  EXPECT_NE(LargeModelGate::shared(), nullptr);
}

TEST(EngineIdentity, NumbersAreNeverHandedOutTwice) {
  std::vector<std::uint64_t> seen[4];
  std::vector<std::thread> workers;
  for (auto& list : seen) {
    workers.emplace_back([&list] {
      for (int i = 0; i < 1000; ++i) list.push_back(nextEngineIdentity());
    });
  }
  for (auto& w : workers) w.join();
  std::set<std::uint64_t> all;
  for (const auto& list : seen) {
    all.insert(list.begin(), list.end());
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
  }
  EXPECT_EQ(all.size(), 4000u);
  EXPECT_EQ(all.count(0), 0u);
}

}  // namespace
}  // namespace nelva
