// Browsing through a private Avahi daemon: services that other clients publish show up resolved
// (address, port, TXT record) and leave the results when withdrawn; without a daemon the browse
// fails at once.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "NelvaCore/Platform/Network/AvahiBrowser.hpp"
#include "NelvaCore/Platform/Network/NetworkQueue.hpp"
#include "tests/Support/PrivateAvahi.hpp"
#include "tests/Support/QueueDrain.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva {
namespace {

using namespace std::chrono_literals;

// What the handlers were given, on the queue, for the test thread to wait on.
class Seen {
 public:
  ServiceBrowser::Handlers handlers(const std::shared_ptr<NetworkQueue>& queue) {
    return {.resultsChanged =
                [this, queue](const std::vector<BrowseResult>& results) {
                  EXPECT_TRUE(queue->isCurrent());
                  std::lock_guard guard(lock_);
                  sets_.push_back(results);
                  changed_.notify_all();
                },
            .failed =
                [this](const std::string& why) {
                  std::lock_guard guard(lock_);
                  failure_ = why;
                  changed_.notify_all();
                }};
  }

  // The first result set that the predicate accepts, waiting for it.
  std::optional<std::vector<BrowseResult>> waitFor(
      const std::function<bool(const std::vector<BrowseResult>&)>& accept) {
    std::unique_lock guard(lock_);
    std::optional<std::vector<BrowseResult>> found;
    changed_.wait_for(guard, 30s, [&] {
      for (const auto& set : sets_) {
        if (accept(set)) {
          found = set;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  std::optional<std::string> failure(std::chrono::milliseconds timeout) {
    std::unique_lock guard(lock_);
    changed_.wait_for(guard, timeout, [&] { return failure_.has_value(); });
    return failure_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::vector<BrowseResult>> sets_;
  std::optional<std::string> failure_;
};

const BrowseResult* named(const std::vector<BrowseResult>& results, const std::string& name) {
  for (const auto& result : results) {
    if (result.endpoint.service && result.endpoint.service->name == name) return &result;
  }
  return nullptr;
}

TEST(AvahiBrowsing, PublishedServicesAreFoundResolvedAndLeaveWhenWithdrawn) {
  testing::PrivateAvahi avahi;
  if (auto why = avahi.start()) GTEST_SKIP() << "no private Avahi daemon: " << *why;
  testing::ScopedEnvironment bus("DBUS_SYSTEM_BUS_ADDRESS", avahi.busAddress());

  auto studio = avahi.run("/bin/sh", {"-c",
                                      "avahi-publish -s 'Studio Mac' _nelva._tcp 52123 "
                                      "mac=7E0C1D2A-0000-4000-8000-000000000001 v=1 & read line; "
                                      "kill $!"});
  auto office = avahi.run("/bin/sh", {"-c",
                                      "avahi-publish -s 'Office Mac' _nelva._tcp 52124 v=1 & "
                                      "read line; kill $!"});
  auto queue = std::make_shared<NetworkQueue>("nelva.offload.browse");
  Seen seen;
  AvahiBrowser browser;
  auto browsing = browser.browse("_nelva._tcp", queue, seen.handlers(queue));

  const auto both = seen.waitFor([](const auto& set) {
    return named(set, "Studio Mac") != nullptr && named(set, "Office Mac") != nullptr;
  });
  ASSERT_TRUE(both.has_value());
  const BrowseResult& found = *named(*both, "Studio Mac");
  EXPECT_EQ(found.endpoint.host, "127.0.0.1");
  EXPECT_EQ(found.endpoint.port, 52123);
  EXPECT_EQ(found.endpoint.service,
            (ServiceEndpoint{.name = "Studio Mac", .type = "_nelva._tcp", .domain = "local"}));
  EXPECT_EQ(found.txtValue("mac"), "7E0C1D2A-0000-4000-8000-000000000001");
  EXPECT_EQ(found.txtValue("v"), "1");
  EXPECT_EQ(named(*both, "Office Mac")->txtValue("mac"), std::nullopt);

  office->closeInput();
  const auto withdrawn = seen.waitFor([](const auto& set) {
    return named(set, "Studio Mac") != nullptr && named(set, "Office Mac") == nullptr;
  });
  EXPECT_TRUE(withdrawn.has_value());
  browsing.reset();
  studio->closeInput();
}

TEST(AvahiBrowsing, WithoutADaemonTheBrowseFailsAtOnce) {
  testing::TemporaryFolder folder;
  testing::ScopedEnvironment bus("DBUS_SYSTEM_BUS_ADDRESS",
                                 "unix:path=" + (folder.path() / "no-bus").string());
  auto queue = std::make_shared<NetworkQueue>("nelva.offload.browse");
  Seen seen;
  AvahiBrowser browser;
  auto browsing = browser.browse("_nelva._tcp", queue, seen.handlers(queue));
  const auto failure = seen.failure(5s);
  ASSERT_TRUE(failure.has_value());
  EXPECT_NE(failure->find("Avahi"), std::string::npos) << *failure;
}

}  // namespace
}  // namespace nelva
