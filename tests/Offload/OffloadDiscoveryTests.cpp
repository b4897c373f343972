#include <gtest/gtest.h>

#include <chrono>

#include "NelvaCore/Offload/OffloadDiscovery.hpp"
#include "tests/Offload/ScriptedServiceBrowser.hpp"
#include "tests/Support/QueueDrain.hpp"

namespace nelva {
namespace {

using namespace std::chrono_literals;
using testing::advert;
using Step = testing::ScriptedServiceBrowser::Step;

const std::string macID = "3F2504E0-4F89-41D3-9A0C-0305E82C3301";
const std::string otherMac = "9A1B2C3D-0000-4000-8000-00000000AB12";

OffloadPairing pairing(std::optional<std::string> host = std::nullopt,
                       std::optional<std::uint16_t> port = std::nullopt) {
  return OffloadPairing{.macID = macID,
                        .macName = "Studio Mac",
                        .deviceID = "6B1E2D3C-0000-4000-8000-000000000001",
                        .key = std::vector<std::uint8_t>(32, 1),
                        .host = std::move(host),
                        .port = port};
}

const BrowseResult paired =
    advert("Studio Mac", "192.168.1.20", 52000, {{{"v", "1"}, {"mac", macID}}});

TEST(OffloadDiscovery, BrowsingPicksTheAdvertOfThePairedMac) {
  const auto lowerCased = [] {
    std::string text = macID;
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  }();
  struct Case {
    const char* what;
    std::vector<Step> script;
    std::optional<NetworkEndpoint> expected;
  };
  const std::vector<Case> cases{
      {"among other Macs' adverts",
       {{.results = {advert("Office Mac", "192.168.1.30", 52001, {{{"mac", otherMac}}}),
                     advert("Printer", "192.168.1.40", 52002, std::nullopt),
                     advert("Old Mac", "192.168.1.50", 52003, {{{"v", "1"}}}), paired}}},
       paired.endpoint},
      {"after several changes",
       {{.after = 10ms, .results = {}},
        {.after = 20ms,
         .results = {advert("Office Mac", "192.168.1.30", 52001, {{{"mac", otherMac}}})}},
        {.after = 40ms,
         .results = {advert("Office Mac", "192.168.1.30", 52001, {{{"mac", otherMac}}}), paired}}},
       paired.endpoint},
      {"the id in another letter case",
       {{.results = {advert("Studio Mac", "192.168.1.20", 52000, {{{"mac", lowerCased}}})}}},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto browser = std::make_shared<testing::ScriptedServiceBrowser>(c.script);
    EXPECT_EQ(OffloadDiscovery::browse(macID, 300ms, browser), c.expected);
    EXPECT_EQ(browser->types(), std::vector<std::string>{"_nelva._tcp"});
    EXPECT_TRUE(browser->allCancelled());
  }
}

TEST(OffloadDiscovery, FindSaysWhichWayTheMacWasFound) {
  struct Case {
    const char* what;
    std::vector<Step> script;
    OffloadPairing pairing;
    std::optional<OffloadDiscovery::Found> expected;
    bool waitsTheWholeTimeOut;
  };
  const NetworkEndpoint stored{.host = "10.0.0.7", .port = 52010};
  const std::vector<Case> cases{
      {"advertised",
       {{.results = {paired}}},
       pairing("10.0.0.7", 52010),
       OffloadDiscovery::Found{paired.endpoint, "bonjour"},
       false},
      {"not advertised",
       {},
       pairing("10.0.0.7", 52010),
       OffloadDiscovery::Found{stored, "stored address"},
       true},
      {"the browser failing",
       {{.failure = "cannot reach the Avahi daemon"}},
       pairing("10.0.0.7", 52010),
       OffloadDiscovery::Found{stored, "stored address"},
       false},
      {"a failure after the match",
       {{.results = {paired}}, {.after = 5ms, .failure = "gone"}},
       pairing(),
       OffloadDiscovery::Found{paired.endpoint, "bonjour"},
       false},
      {"a host without a port", {}, pairing("10.0.0.7"), std::nullopt, true},
      {"a port without a host", {}, pairing(std::nullopt, 52010), std::nullopt, true},
      {"failing without a stored address",
       {{.failure = "no daemon"}},
       pairing(),
       std::nullopt,
       false},
  };
  const auto timeout = 400ms;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto browser = std::make_shared<testing::ScriptedServiceBrowser>(c.script);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(OffloadDiscovery::find(c.pairing, timeout, browser), c.expected);
    const auto took = std::chrono::steady_clock::now() - started;
    if (c.waitsTheWholeTimeOut) {
      EXPECT_GE(took, timeout);
    } else {
      EXPECT_LT(took, timeout);
    }
  }
}

}  // namespace
}  // namespace nelva
