#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "NelvaCore/Foundation/Diagnostics.hpp"

namespace nelva {
namespace {

class DiagnosticsTest : public ::testing::Test {
 protected:
  void SetUp() override { Diagnostics::resetCounts(); }
  void TearDown() override { Diagnostics::setSink({}); }
};

TEST_F(DiagnosticsTest, CountsEachKindAndPassesItToTheSink) {
  std::vector<std::string> seen;
  Diagnostics::setSink([&](const Diagnostics::Event& event) {
    seen.push_back(std::string(event.component) + "|" + std::string(event.what) + "|" +
                   std::string(event.detail));
  });
  Diagnostics::report("Engine", "caption failed", "sidecar exited");
  Diagnostics::report("Engine", "caption failed");
  Diagnostics::report("Store", "clean-up failed", "disk full");
  EXPECT_EQ(Diagnostics::count("Engine", "caption failed"), 2u);
  EXPECT_EQ(Diagnostics::count("Store", "clean-up failed"), 1u);
  EXPECT_EQ(Diagnostics::count("Store", "caption failed"), 0u);
  EXPECT_EQ(Diagnostics::total(), 3u);
  EXPECT_EQ(seen, (std::vector<std::string>{"Engine|caption failed|sidecar exited",
                                            "Engine|caption failed|",
                                            "Store|clean-up failed|disk full"}));
}

TEST_F(DiagnosticsTest, WithoutASinkOrWithAThrowingSinkFailuresAreOnlyCounted) {
  Diagnostics::report("Engine", "late reply");
  Diagnostics::setSink([](const Diagnostics::Event&) { throw std::runtime_error("log broke"); });
  EXPECT_NO_THROW(Diagnostics::report("Engine", "late reply"));
  EXPECT_EQ(Diagnostics::count("Engine", "late reply"), 2u);
}

TEST_F(DiagnosticsTest, ReportsFromManyThreadsAreAllCounted) {
  std::mutex lock;
  int delivered = 0;
  Diagnostics::setSink([&](const Diagnostics::Event&) {
    std::lock_guard guard(lock);
    ++delivered;
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 500; ++i) Diagnostics::report("Pool", "job failed");
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(Diagnostics::count("Pool", "job failed"), 4000u);
  EXPECT_EQ(delivered, 4000);
}

}  // namespace
}  // namespace nelva
