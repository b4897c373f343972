#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "NelvaCore/Platform/Secrets/SecretStore.hpp"

namespace nelva {
namespace {

SecretBytes bytesOf(const std::string& text) { return SecretBytes(text.begin(), text.end()); }

TEST(MemorySecretStore, AbsentKeyReadsAsNoneAndDeletesWithoutError) {
  MemorySecretStore store;
  EXPECT_FALSE(store.read("connector.gmail").has_value());
  EXPECT_NO_THROW(store.delete_("connector.gmail"));
  EXPECT_TRUE(store.keys().empty());
}

TEST(MemorySecretStore, WriteReplacesAndDeleteRemoves) {
  MemorySecretStore store;
  store.write(bytesOf("first"), "k");
  store.write(bytesOf("second\0with zero"), "k");
  EXPECT_EQ(store.read("k"), bytesOf("second\0with zero"));
  store.delete_("k");
  EXPECT_FALSE(store.read("k").has_value());
}

TEST(MemorySecretStore, ReadGivesACopyTheCallerMayChange) {
  MemorySecretStore store;
  store.write(bytesOf("token"), "k");
  auto copy = *store.read("k");
  copy[0] = 'X';
  EXPECT_EQ(store.read("k"), bytesOf("token"));
}

TEST(MemorySecretStore, KeysAreSortedAscending) {
  MemorySecretStore store;
  for (const char* key : {"connector.slack", "connector.gmail", "connector.notion"}) {
    store.write(bytesOf(key), key);
  }
  EXPECT_EQ(store.keys(),
            (std::vector<std::string>{"connector.gmail", "connector.notion", "connector.slack"}));
}

TEST(MemorySecretStore, ConcurrentWritersLoseNothing) {
  MemorySecretStore store;
  std::vector<std::jthread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&store, t] {
      for (int i = 0; i < 200; ++i) {
        const std::string key = std::to_string(t) + "-" + std::to_string(i);
        store.write(bytesOf(key), key);
        store.read(key);
      }
    });
  }
  writers.clear();
  EXPECT_EQ(store.keys().size(), 800u);
  EXPECT_EQ(store.read("3-199"), bytesOf("3-199"));
}

}  // namespace
}  // namespace nelva
