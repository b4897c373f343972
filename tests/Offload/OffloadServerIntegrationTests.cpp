/*
 * Exercises a running offload server over loopback TLS: how it starts, advertises, stops and drops
 * connections, and how it creates, activates, prunes and saves pairings. A test usually puts
 * pairings in the in-memory store, builds the server, starts it and connects phones to the
 * returned port. Results come back three ways: frames on the phone's connection, events in the
 * log, and the contents of the store. The server reports from its own threads, so tests wait for
 * an event or a reply before reading shared state. Expiry follows the harness clock, which moves
 * only when a test sets it.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>

#include "tests/Offload/OffloadServerHarness.hpp"
#include "tests/Support/LoopbackSockets.hpp"
#include "tests/Support/PrivateAvahi.hpp"

namespace nelva {
namespace {

using namespace std::chrono_literals;
using testing::Phone;
using Event = OffloadServerEvent;

// Adds nothing to the harness; TEST_F takes the suite name from the fixture class, so a separate
// class gives these tests their own suite.
class OffloadServerLifecycle : public testing::OffloadServerHarness {};

TEST_F(OffloadServerLifecycle, StartReturnsTheBoundPortThatTheListeningEventCarries) {
  makeServer();
  const std::uint16_t port = server->start();
  EXPECT_NE(port, 0);
  const auto listening = events.waitFor<Event::Listening>();
  ASSERT_TRUE(listening.has_value());
  EXPECT_EQ(listening->port, port);
  // A phone can reach it.
  const auto pairing = pairPhone();
  // The first start ran with an empty store, so its listener knows no key for this phone. The port
  // must be taken again because the second start may bind another one.
  const std::uint16_t again = server->start();  // the new pairing's key takes effect
  // This reads the log without waiting, so it also requires that the second event is recorded
  // before start returns.
  EXPECT_EQ(events.all<Event::Listening>().back().port, again);
  Phone phone(again, pairing);
  phone.hello("Rafi's phone");
  EXPECT_TRUE(phone.welcome().has_value());
}

TEST_F(OffloadServerLifecycle, WithoutAnActivePairingNoPhoneCompletesTheHandshake) {
  // The harness clock stands at 800,000,000 seconds, so this pairing ended at 799,999,999 and is
  // already over when the server starts.
  const auto expired = pairPhone(now() + -1);
  const auto otherMac = pairPhone(std::nullopt, "0C0C0C0C-0000-4000-8000-000000000000");
  makeServer();
  const std::uint16_t port = server->start();
  for (const auto& pairing : {expired, otherMac}) {
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    // The constructor opens the channel, so a failed handshake surfaces as its exception.
    EXPECT_THROW((Phone{port, pairing}), OffloadChannelError);
  }
  // The phone's exception can arrive before the server has reported its side, so both events are
  // awaited before the log is copied.
  ASSERT_TRUE(events.waitForCount<Event::Refused>(2));
  for (const auto& refused : events.all<Event::Refused>()) {
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(refused.text.rfind("handshake: TLS: ", 0), 0u) << refused.text;
  }
}

TEST_F(OffloadServerLifecycle, ASecondStartReplacesTheFirstListener) {
  const auto pairing = pairPhone();
  makeServer();
  const std::uint16_t first = server->start();
  const std::uint16_t second = server->start();
  EXPECT_NE(second, 0);
  ASSERT_TRUE(events.waitForCount<Event::Listening>(2));
  EXPECT_EQ(events.all<Event::Listening>()[1].port, second);
  // The second start may get the same port number again. Connecting to it would then reach the new
  // listener and prove nothing about the old one.
  if (first != second) {
    // The first listener is gone: nothing answers on its port any more.
    try {
      Phone stale(first, pairing);
      ADD_FAILURE() << "the replaced listener still accepts";
    } catch (const OffloadChannelError& error) {
      EXPECT_EQ(error.text().rfind("waiting: ", 0), 0u) << error.what();
    }
  }
  Phone phone(second, pairing);
  phone.hello("Rafi's phone");
  EXPECT_TRUE(phone.welcome().has_value());
}

TEST_F(OffloadServerLifecycle, APortInUseFailsTheStartAndIsReported) {
  const auto taken = testing::listenOnLoopback(1);
  ASSERT_NE(taken.port, 0);
  makeServer([&](OffloadServerOptions& options) { options.port = taken.port; });
  // The expected text comes from the same errno conversion, so the test does not depend on the
  // platform's wording.
  const std::string inUse = NetworkError::posix(EADDRINUSE).description;
  try {
    server->start();
    ADD_FAILURE() << "start succeeded on a port in use";
  } catch (const OffloadChannelError& error) {
    EXPECT_EQ(error, OffloadChannelError::failed(inUse));
  }
  const auto failed = events.waitFor<Event::ListenerFailed>();
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->text, inUse);
  EXPECT_TRUE(events.all<Event::Listening>().empty());
}

TEST_F(OffloadServerLifecycle, TheAdvertSaysWhoTheMacIsAndTheNameItWasRegisteredUnder) {
  // The advertiser answers with a different name than it was asked for, as happens when a name is
  // already taken on the network. The event must carry this name, while the published description
  // keeps the requested one.
  advertiser->setRegisteredName("Studio Mac (2)");
  makeServer([](OffloadServerOptions& options) { options.advertise = true; });
  const std::uint16_t port = server->start();
  const auto advertising = events.waitFor<Event::Advertising>();
  ASSERT_TRUE(advertising.has_value());
  EXPECT_EQ(advertising->name, "Studio Mac (2)");
  const auto published = advertiser->published();
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0], (ServiceDescription{.name = "Studio Mac",
                                              .type = "_nelva._tcp",
                                              .port = port,
                                              .txt = {{"mac", macID}, {"v", "1"}}}));
}

TEST_F(OffloadServerLifecycle, TheMacIsFoundOnTheLocalNetworkThroughAvahi) {
  testing::PrivateAvahi avahi;
  if (auto why = avahi.start()) GTEST_SKIP() << "no private Avahi daemon: " << *why;
  // The variable has to be set before the server starts advertising. TearDown runs only after this
  // body has left scope, so the stop at the end is what ends the advert while the private daemon
  // is still in scope.
  testing::ScopedEnvironment bus("DBUS_SYSTEM_BUS_ADDRESS", avahi.busAddress());
  makeServer([](OffloadServerOptions& options) {
    options.advertise = true;
    options.advertiser = nullptr;  // the system's Avahi daemon: here the private one
  });
  const std::uint16_t port = server->start();
  const auto advertising = events.waitFor<Event::Advertising>({}, 30s);
  ASSERT_TRUE(advertising.has_value());
  EXPECT_EQ(advertising->name, "Studio Mac");

  std::optional<testing::BrowsedService> found;
  // Browsing may not show the service at once. Up to 100 tries with 100 ms pauses allow about 10
  // seconds, plus the time the browsing itself takes.
  for (int attempt = 0; attempt < 100 && !found; ++attempt) {
    for (const auto& service : avahi.browse("_nelva._tcp")) {
      if (service.name == "Studio Mac") found = service;
    }
    if (!found) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->port, port);
  EXPECT_EQ(found->txt, (std::map<std::string, std::string>{{"mac", macID}, {"v", "1"}}));
  // The advert goes with the listener.
  server->stop();
}

TEST_F(OffloadServerLifecycle, WithoutAdvertisingNothingIsPublished) {
  makeServer();
  server->start();
  ASSERT_TRUE(events.waitFor<Event::Listening>().has_value());
  server->stop();
  // The harness still hands the server an advertiser here, so an empty list shows that the
  // advertise option alone keeps it unused.
  EXPECT_TRUE(advertiser->published().empty());
  EXPECT_TRUE(events.all<Event::Advertising>().empty());
}

TEST_F(OffloadServerLifecycle, StopLeavesConnectionsAloneAndShutdownEndsThemAll) {
  const auto a = pairPhone();
  const auto b = pairPhone();
  makeServer();
  const std::uint16_t port = server->start();
  // Two connections share one pairing and the third uses another, so the test covers several
  // connections of one phone as well as several phones.
  Phone first(port, a), second(port, a), sync(port, b);
  first.hello("A");
  ASSERT_TRUE(first.welcome());
  second.hello("A");
  ASSERT_TRUE(second.welcome());
  sync.hello("B", "sync");
  ASSERT_TRUE(sync.welcome());

  server->stop();
  // stop() returns before the listener has closed; a phone that slipped in before that is served
  // like the others, and soon nothing more gets in.
  bool refused = false;
  // Each late phone that does connect is closed at the end of its try block, before the next
  // attempt. The first failed handshake or connection ends the loop.
  for (int attempt = 0; attempt < 100 && !refused; ++attempt) {
    try {
      Phone late(port, a);
    } catch (const OffloadChannelError&) {
      refused = true;
    }
  }
  EXPECT_TRUE(refused);
  // A pong on a connection opened earlier shows that its session is still being served, not merely
  // that the socket is open.
  first.send(OffloadFrame{OffloadFrameType::ping, {}});
  const auto pong = first.next();
  ASSERT_TRUE(pong.has_value());
  EXPECT_EQ(pong->type, OffloadFrameType::pong);

  server->shutdown();
  // Frames still on their way are read and dropped first; only running out of time counts as not
  // ended.
  EXPECT_TRUE(first.endsWithin());
  EXPECT_TRUE(second.endsWithin());
  EXPECT_TRUE(sync.endsWithin());
  ASSERT_TRUE(events.waitForCount<Event::Disconnected>(3));
}

TEST_F(OffloadServerLifecycle, DisconnectEndsEveryConnectionOfThatPhoneOnly) {
  const auto a = pairPhone();
  const auto b = pairPhone();
  makeServer();
  const std::uint16_t port = server->start();
  Phone a1(port, a), a2(port, a), b1(port, b);
  a1.hello("A");
  ASSERT_TRUE(a1.welcome());
  a2.hello("A");
  ASSERT_TRUE(a2.welcome());
  b1.hello("B", "sync");
  ASSERT_TRUE(b1.welcome());

  server->disconnect(a.deviceID);
  EXPECT_TRUE(a1.endsWithin());
  EXPECT_TRUE(a2.endsWithin());
  // Both connections of the other phone have ended by now, so this ping tests the state after the
  // disconnect took effect.
  b1.send(OffloadFrame{OffloadFrameType::ping, {}});
  const auto pong = b1.next();
  ASSERT_TRUE(pong.has_value());
  EXPECT_EQ(pong->type, OffloadFrameType::pong);
  // The pairing itself stays.
  EXPECT_EQ(server->activePairings().size(), 2u);
}

TEST_F(OffloadServerLifecycle, UnpairingAPhoneEndsItsConnectionsAndItsNextHelloIsRefused) {
  const auto a = pairPhone();
  const auto b = pairPhone();
  makeServer();
  const std::uint16_t port = server->start();
  Phone a1(port, a), b1(port, b);
  a1.hello("A");
  ASSERT_TRUE(a1.welcome());
  b1.hello("B", "sync");
  ASSERT_TRUE(b1.welcome());

  server->unpair(a.deviceID);
  EXPECT_TRUE(a1.endsWithin());
  // Only the unpaired phone's entry is gone from the store, whereas a plain disconnect leaves the
  // pairing in place.
  ASSERT_EQ(store->load().size(), 1u);
  EXPECT_EQ(store->load()[0].deviceID, b.deviceID);

  // The running listener still carries the old key until the next start; the hello is what
  // refuses the phone.
  Phone again(port, a);
  // The phone keeps its own copy of the pairing, so it can still complete the handshake and send
  // the removed device ID.
  again.hello("A");
  const auto refusal = again.next();
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(refusal->decode<OffloadErrorMessage>().code, OffloadErrorMessage::Code::notPaired);
  EXPECT_TRUE(events.waitFor<Event::Refused>(
      [&](const auto& r) { return r.text == "not paired: " + a.deviceID; }));
  b1.send(OffloadFrame{OffloadFrameType::ping, {}});
  const auto pong = b1.next();
  ASSERT_TRUE(pong.has_value());
  EXPECT_EQ(pong->type, OffloadFrameType::pong);
}

class OffloadServerPairings : public testing::OffloadServerHarness {};

TEST_F(OffloadServerPairings, ANewPairingIsPendingAndPrunesExpiredOnesOfAnyMac) {
  const auto expiredMine = pairPhone(now() + -1);
  // Expiry equal to the current time already counts as expired, so this one is pruned too.
  const auto expiringNow = pairPhone(now());
  const auto otherMacPermanent = pairPhone(std::nullopt, "0C0C0C0C-0000-4000-8000-000000000000");
  const auto otherMacExpired = pairPhone(now() + -5, "0C0C0C0C-0000-4000-8000-000000000000");
  const auto pendingMine = pairPhone(now() + 60);
  makeServer();
  const OffloadPairing made = server->newPairing("192.168.1.20", 52000, 300);

  EXPECT_EQ(made.macID, macID);
  EXPECT_EQ(made.macName, "Studio Mac");
  EXPECT_EQ(made.deviceID.size(), 36u);
  EXPECT_EQ(canonicalUUID(made.deviceID), made.deviceID);
  EXPECT_EQ(made.key.size(), 32u);
  EXPECT_EQ(made.created, now());
  EXPECT_EQ(made.expires, now() + 300);
  EXPECT_EQ(made.host, "192.168.1.20");
  EXPECT_EQ(made.port, 52000);
  EXPECT_EQ(made.deviceName, std::nullopt);
  // Pruning ignores which computer made a pairing, keeps the survivors in order and appends the
  // new one. Of the five stored, the two unexpired ones remain.
  EXPECT_EQ(store->load(), (std::vector<OffloadPairing>{otherMacPermanent, pendingMine, made}));
  // The other computer's permanent pairing stays in the store but is not active for this server.
  EXPECT_EQ(server->activePairings(), (std::vector<OffloadPairing>{pendingMine, made}));

  // Two pairings never share an id or a key.
  const OffloadPairing next = server->newPairing(std::nullopt, std::nullopt, 300);
  EXPECT_NE(next.deviceID, made.deviceID);
  EXPECT_NE(next.key, made.key);
}

TEST_F(OffloadServerPairings, APairingIsActiveOnlyStrictlyBeforeItExpires) {
  const auto pending = pairPhone(now() + 10);
  makeServer();
  EXPECT_EQ(server->activePairings().size(), 1u);
  // The clock now equals the expiry exactly: 800,000,010 on both sides. One second less would
  // still be active.
  clockSeconds = clockSeconds.load() + 10;
  EXPECT_TRUE(server->activePairings().empty());
  // Asking for the active pairings filters the list but removes nothing from the store.
  EXPECT_EQ(store->load(), std::vector<OffloadPairing>{pending});
}

TEST_F(OffloadServerPairings, AFailedSaveFailsTheNewPairingAndTheUnpairing) {
  const auto kept = pairPhone();
  makeServer();
  // Set only after the pairing was stored, because the harness writes through the same store.
  store->failWrites("read-only folder");
  EXPECT_THROW(server->newPairing(std::nullopt, std::nullopt, 300), std::runtime_error);
  EXPECT_THROW(OffloadServer::unpair(*store, kept.deviceID), std::runtime_error);
  EXPECT_EQ(store->load(), std::vector<OffloadPairing>{kept});
  // Writes still fail here, yet the exception is a different type, so the lifetime is checked
  // before any save is tried.
  EXPECT_THROW(server->newPairing(std::nullopt, std::nullopt, std::nan("")), std::invalid_argument);
}

TEST_F(OffloadServerPairings, UnpairingAnUnknownPhoneSavesTheListUnchanged) {
  const auto a = pairPhone();
  const auto b = pairPhone(std::nullopt, "0C0C0C0C-0000-4000-8000-000000000000");
  const int writes = store->writes();
  OffloadServer::unpair(*store, "not-a-paired-phone");
  // The save happens even though no entry matched, so the write count rises by one.
  EXPECT_EQ(store->writes(), writes + 1);
  EXPECT_EQ(store->load(), (std::vector<OffloadPairing>{a, b}));
  // Every pairing of the phone goes, whichever computer made it.
  const auto sameOnOther = [&] {
    // The copy shares the device ID and differs only in the computer's ID, so a removal that also
    // compared computers would leave it behind.
    OffloadPairing copy = a;
    copy.macID = "0C0C0C0C-0000-4000-8000-000000000000";
    return copy;
  }();
  store->update([&](auto& pairings) { pairings.push_back(sameOnOther); });
  OffloadServer::unpair(*store, a.deviceID);
  EXPECT_EQ(store->load(), std::vector<OffloadPairing>{b});
}

TEST_F(OffloadServerPairings, AFirstConnectionNamesThePairingAndMakesItPermanent) {
  const auto pending = pairPhone(now() + 300);
  makeServer();
  const std::uint16_t port = server->start();
  {
    Phone phone(port, pending);
    phone.hello("Rafi's phone");
    ASSERT_TRUE(phone.welcome());
  }
  // Reading right after the welcome requires the server to save the name and clear the expiry
  // before it sends that welcome.
  auto stored = store->load();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].deviceName, "Rafi's phone");
  EXPECT_EQ(stored[0].expires, std::nullopt);
  ASSERT_TRUE(events.waitForCount<Event::Disconnected>(1));

  // The same name again writes nothing; a new name is written.
  const int writes = store->writes();
  {
    Phone phone(port, pending);
    phone.hello("Rafi's phone");
    ASSERT_TRUE(phone.welcome());
  }
  // The count is cumulative, so 2 means this second connection has ended too, and a write made
  // during it would already be counted.
  ASSERT_TRUE(events.waitForCount<Event::Disconnected>(2));
  EXPECT_EQ(store->writes(), writes);
  {
    Phone phone(port, pending);
    phone.hello("Rafi's new phone");
    ASSERT_TRUE(phone.welcome());
  }
  EXPECT_EQ(store->writes(), writes + 1);
  EXPECT_EQ(store->load()[0].deviceName, "Rafi's new phone");
}

TEST_F(OffloadServerPairings, AFailedSaveOfTheFirstConnectionStillAdmitsThePhone) {
  const auto pending = pairPhone(now() + 300);
  makeServer();
  const std::uint16_t port = server->start();
  store->failWrites("read-only folder");
  Phone phone(port, pending);
  phone.hello("Rafi's phone");
  EXPECT_TRUE(phone.welcome().has_value());
  // The phone was admitted, but the stored pairing keeps its 300-second limit because making it
  // permanent could not be saved.
  EXPECT_EQ(store->load()[0].expires, now() + 300);
}

}  // namespace
}  // namespace nelva
