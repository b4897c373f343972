/*
 * Publishes DNS-SD services through the advertiser under test and checks them from the outside by
 * browsing a private Avahi daemon. The fixture starts that daemon and points the system bus
 * address at it before a test body runs. Each test then hears from two independent sides: the
 * change handler, whose events are collected under a lock and awaited, and a polling browse that
 * shows what other clients of the daemon see. The handler's events come first in the tests,
 * because they tell under which name the service was really registered.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "NelvaCore/Platform/Network/AvahiServiceAdvertiser.hpp"
#include "tests/Support/PrivateAvahi.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva {
namespace {

using namespace std::chrono_literals;
using testing::BrowsedService;

class Registrations {
 public:
  // The returned handler keeps a plain pointer to this object, so the object must outlive the
  // advert that calls it. The tests declare it before the advert, which makes the advert go first.
  ServiceAdvertiser::ChangeHandler handler() {
    return [this](const ServiceRegistrationEvent& event) {
      std::lock_guard guard(lock_);
      events_.push_back(event);
      changed_.notify_all();
    };
  }

  // The endpoint of the first added registration, waiting for it.
  std::optional<ServiceEndpoint> firstAdded(std::chrono::milliseconds timeout = 30s) {
    std::unique_lock guard(lock_);
    std::optional<ServiceEndpoint> found;
    // The predicate runs once before any waiting and scans from the oldest event, so a
    // registration reported before this call is found too. On a time-out found stays empty.
    changed_.wait_for(guard, timeout, [&] {
      for (const auto& event : events_) {
        if (event.kind == ServiceRegistrationEvent::Kind::added) {
          found = event.endpoint;
          return true;
        }
      }
      return false;
    });
    return found;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<ServiceRegistrationEvent> events_;
};

std::optional<BrowsedService> find(const std::vector<BrowsedService>& services,
                                   const std::string& name) {
  for (const auto& service : services) {
    if (service.name == name) return service;
  }
  return std::nullopt;
}

class AvahiPublishing : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp and the test body is not run, so a machine without a usable
    // daemon reports a skip and not a failure.
    if (auto why = avahi.start()) GTEST_SKIP() << "no private Avahi daemon: " << *why;
    bus.emplace("DBUS_SYSTEM_BUS_ADDRESS", avahi.busAddress());
  }

  // Browses until the service with that name shows up (or not, after the bound).
  std::optional<BrowsedService> browseFor(const std::string& name, bool present = true) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    std::optional<BrowsedService> found;
    do {
      found = find(avahi.browse("_nelva._tcp"), name);
      // With present = false this returns empty as soon as the name is gone. After the deadline
      // the last browse result is returned, so a service that lingers shows up in the caller's
      // check.
      if (found.has_value() == present) return found;
      std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return found;
  }

  // Members are destroyed in reverse order: the advertiser first, then the bus address setting,
  // then the daemon both depend on.
  testing::PrivateAvahi avahi;
  std::optional<testing::ScopedEnvironment> bus;
  AvahiServiceAdvertiser advertiser;
};

TEST_F(AvahiPublishing, AServiceIsPublishedWithItsNameTypePortAndTxtRecord) {
  Registrations registrations;
  auto advert =
      advertiser.publish({.name = "Studio Mac",
                          .type = "_nelva._tcp",
                          .port = 52123,
                          .txt = {{"mac", "7E0C1D2A-0000-4000-8000-000000000001"}, {"v", "1"}}},
                         registrations.handler());
  const auto added = registrations.firstAdded();
  ASSERT_TRUE(added.has_value());
  EXPECT_EQ(*added,
            (ServiceEndpoint{.name = "Studio Mac", .type = "_nelva._tcp", .domain = "local"}));

  const auto browsed = browseFor("Studio Mac");
  ASSERT_TRUE(browsed.has_value());
  EXPECT_EQ(browsed->type, "_nelva._tcp");
  EXPECT_EQ(browsed->domain, "local");
  EXPECT_EQ(browsed->port, 52123);
  EXPECT_EQ(browsed->txt, (std::map<std::string, std::string>{
                              {"mac", "7E0C1D2A-0000-4000-8000-000000000001"}, {"v", "1"}}));

  // Dropping the advert must withdraw the service, so the browse now waits for the name to vanish.
  advert.reset();
  EXPECT_FALSE(browseFor("Studio Mac", /*present=*/false).has_value());
}

TEST_F(AvahiPublishing, ANameAlreadyTakenIsRegisteredUnderTheNextFreeOne) {
  // Another client of the daemon holds the name; it ends when its input closes.
  auto other = avahi.run("/bin/sh", {"-c",
                                     "avahi-publish -s 'Studio Mac' _nelva._tcp 4000 & read line; "
                                     "kill $!"});
  // The other client must be visible before we publish. Otherwise our own registration could take
  // the name first and there would be no collision.
  ASSERT_TRUE(browseFor("Studio Mac").has_value());

  Registrations registrations;
  auto advert = advertiser.publish(
      {.name = "Studio Mac", .type = "_nelva._tcp", .port = 4001, .txt = {{"v", "1"}}},
      registrations.handler());
  const auto added = registrations.firstAdded();
  ASSERT_TRUE(added.has_value());
  // The event carries the name actually registered, not the one asked for.
  EXPECT_EQ(added->name, "Studio Mac #2");
  const auto browsed = browseFor("Studio Mac #2");
  ASSERT_TRUE(browsed.has_value());
  // The holder of the original name uses port 4000, so 4001 shows that the renamed entry is ours.
  EXPECT_EQ(browsed->port, 4001);
}

}  // namespace
}  // namespace nelva
