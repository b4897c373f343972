// Discovery through a private Avahi daemon: the computer's own advertiser publishes the offload
// service among another computer's, and the phone's discovery finds the paired one by its TXT id.

#include <gtest/gtest.h>

#include "NelvaCore/Foundation/UUID.hpp"
#include "NelvaCore/Offload/OffloadDiscovery.hpp"
#include "NelvaCore/Platform/Network/AvahiServiceAdvertiser.hpp"
#include "tests/Support/PrivateAvahi.hpp"
#include "tests/Support/QueueDrain.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva {
namespace {

using namespace std::chrono_literals;

TEST(OffloadDiscoveryOverAvahi, ThePairedMacIsFoundAmongOthersAndTheStoredAddressIsTheFallback) {
  testing::PrivateAvahi avahi;
  if (auto why = avahi.start()) GTEST_SKIP() << "no private Avahi daemon: " << *why;
  testing::ScopedEnvironment bus("DBUS_SYSTEM_BUS_ADDRESS", avahi.busAddress());

  const std::string macID = makeUUID();
  auto other = avahi.run("/bin/sh", {"-c", "avahi-publish -s 'Office Mac' _nelva._tcp 52200 mac=" +
                                               makeUUID() + " v=1 & read line; kill $!"});
  AvahiServiceAdvertiser advertiser;
  auto advert = advertiser.publish({.name = "Studio Mac",
                                    .type = "_nelva._tcp",
                                    .port = 52201,
                                    .txt = {{"mac", macID}, {"v", "1"}}},
                                   [](const ServiceRegistrationEvent&) {});
  OffloadPairing pairing{.macID = macID, .deviceID = makeUUID(), .host = "10.0.0.7", .port = 52999};
  const auto found = OffloadDiscovery::find(pairing, 30s);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->via, "bonjour");
  EXPECT_EQ(found->endpoint.host, "127.0.0.1");
  EXPECT_EQ(found->endpoint.port, 52201);
  ASSERT_TRUE(found->endpoint.service.has_value());
  EXPECT_EQ(found->endpoint.service->name, "Studio Mac");

  advert.reset();
  pairing.macID = makeUUID();  // a computer that advertises nothing
  const auto fallback = OffloadDiscovery::find(pairing, 1s);
  EXPECT_EQ(fallback,
            (OffloadDiscovery::Found{{.host = "10.0.0.7", .port = 52999}, "stored address"}));
}

}  // namespace
}  // namespace nelva
