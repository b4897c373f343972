/*
 * Checks how pairings become TLS settings, without opening a connection. The parameters are built
 * from fixed keys and compared with secrets derived by the same function the code uses, so these
 * tests cover the order, names and settings, not the derivation itself. The last test reads the
 * text that describes a session from a scripted connection.
 */
#include <gtest/gtest.h>

#include <vector>

#include "NelvaCore/Offload/OffloadTLS.hpp"
#include "tests/Support/ScriptedConnection.hpp"

namespace nelva {
namespace {

// Each key is 32 copies of the fill byte, so different fills give pairings whose derived secrets
// can be told apart.
OffloadPairing pairingWith(std::string deviceID, std::uint8_t fill) {
  return OffloadPairing{.macID = "MAC",
                        .macName = "Studio Mac",
                        .deviceID = std::move(deviceID),
                        .key = std::vector<std::uint8_t>(32, fill),
                        .created = Date{0}};
}

// Copies the derived key into a vector, the form in which TlsPskKey holds its secret.
std::vector<std::uint8_t> secretOf(const std::vector<std::uint8_t>& key) {
  const auto derived = OffloadTLS::psk(key);
  return {derived.begin(), derived.end()};
}

TEST(OffloadTLSParameters, CarryOneDerivedKeyPerPairInOrderAndTheProtocolsSettings) {
  // B comes before A on purpose: if the keys were sorted by name, the order checks below would
  // fail.
  const std::vector<OffloadTLS::IdentityKey> keys = {{"B", std::vector<std::uint8_t>(32, 2)},
                                                     {"A", std::vector<std::uint8_t>(32, 1)}};
  const TlsPskParameters parameters = OffloadTLS::parameters(keys);
  ASSERT_EQ(parameters.keys.size(), 2u);
  EXPECT_EQ(parameters.keys[0], (TlsPskKey{"B", secretOf(keys[0].second)}));
  EXPECT_EQ(parameters.keys[1], (TlsPskKey{"A", secretOf(keys[1].second)}));
  // The raw pairing key never goes into TLS.
  EXPECT_NE(parameters.keys[0].secret, keys[0].second);
  EXPECT_EQ(parameters.cipherSuite, 0xCCAC);
  // The minimum and maximum are equal, which pins TLS 1.2 and rules out negotiating another
  // version.
  EXPECT_EQ(parameters.minimumVersion, 0x0303);
  EXPECT_EQ(parameters.maximumVersion, 0x0303);
  EXPECT_EQ(parameters.tcp, (TcpOptions{.noDelay = true,
                                        .keepAlive = true,
                                        .keepAliveIdleSeconds = 5,
                                        .keepAliveIntervalSeconds = 2,
                                        .keepAliveCount = 3,
                                        .connectionTimeoutSeconds = 3,
                                        .interactive = true}));
}

TEST(OffloadTLSParameters, TheServerCarriesEveryPairingUnderItsDeviceIDAndTheClientItsOwn) {
  const std::vector<OffloadPairing> pairings = {pairingWith("D-1", 1), pairingWith("D-2", 2),
                                                pairingWith("D-3", 3)};
  const TlsPskParameters server = OffloadTLS::serverParameters(pairings);
  ASSERT_EQ(server.keys.size(), 3u);
  for (std::size_t i = 0; i < pairings.size(); ++i) {
    EXPECT_EQ(server.keys[i], (TlsPskKey{pairings[i].deviceID, secretOf(pairings[i].key)}));
  }
  const TlsPskParameters client = OffloadTLS::clientParameters(pairings[1]);
  ASSERT_EQ(client.keys.size(), 1u);
  // The client must hold the same name and secret as the server's entry for that pairing, here the
  // second of three, or the two could not agree on a key.
  EXPECT_EQ(client.keys[0], server.keys[1]);
  EXPECT_EQ(client.tcp, server.tcp);
}

TEST(OffloadTLSDescribe, NamesTheVersionAndSuiteOfTheSession) {
  struct Case {
    std::optional<TlsMetadata> metadata;
    std::string text;
  };
  // Versions 1.2 and 1.3 are named and others are shown as hex. Leading zeros are dropped, so
  // suite 0x00AE becomes 0xae. A connection without metadata counts as having no TLS.
  const std::vector<Case> cases = {
      {TlsMetadata{.version = 0x0303, .cipherSuite = 0xCCAC}, "TLS 1.2, suite 0xccac"},
      {TlsMetadata{.version = 0x0304, .cipherSuite = 0x1303}, "TLS 1.3, suite 0x1303"},
      {TlsMetadata{.version = 0x0302, .cipherSuite = 0x00AE}, "TLS 0x302, suite 0xae"},
      {std::nullopt, "no TLS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    testing::ScriptedConnection connection;
    connection.setMetadata(c.metadata);
    EXPECT_EQ(OffloadTLS::describe(connection), c.text);
  }
}

}  // namespace
}  // namespace nelva
