#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "NelvaCore/Foundation/OncePerKey.hpp"

namespace nelva {
namespace {

TEST(OncePerKey, EachKeyIsMadeOnceHoweverManyThreadsAskAtOnce) {
  OncePerKey<std::string> values;
  std::atomic<int> made{0};
  constexpr int threads = 8;
  std::vector<const std::string*> seen(threads * 2, nullptr);
  {
    std::vector<std::jthread> running;
    for (int t = 0; t < threads; ++t) {
      running.emplace_back([&, t] {
        for (int k = 0; k < 2; ++k) {
          const std::string key = k == 0 ? "first" : "second";
          seen[static_cast<std::size_t>(t * 2 + k)] = &values.get(key, [&](std::string& value) {
            ++made;
            value = "made for " + key;
          });
        }
      });
    }
  }
  EXPECT_EQ(made.load(), 2);
  for (int t = 0; t < threads; ++t) {
    EXPECT_EQ(*seen[static_cast<std::size_t>(t * 2)], "made for first");
    EXPECT_EQ(*seen[static_cast<std::size_t>(t * 2 + 1)], "made for second");
    // One value per key, the same object every time.
    EXPECT_EQ(seen[static_cast<std::size_t>(t * 2)], seen[0]);
  }
}

TEST(OncePerKey, AMakeThatThrowsLeavesTheKeyToTheNextCall) {
  OncePerKey<int> values;
  EXPECT_THROW(values.get("key", [](int&) { throw std::runtime_error("cannot make it"); }),
               std::runtime_error);
  EXPECT_EQ(values.get("key", [](int& value) { value = 7; }), 7);
  // Made now: a later make is not run.
  EXPECT_EQ(values.get("key", [](int& value) { value = 8; }), 7);
}

TEST(OncePerKey, AValueMadeAsNothingStaysSo) {
  // A make that decides there is nothing to share leaves the default, and is not asked again.
  OncePerKey<const int*> values;
  int calls = 0;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(values.get("unreadable", [&](const int*&) { ++calls; }), nullptr);
  }
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace nelva
