/*
 * Turns pairings into the TLS and TCP settings a connection is made with, and names what a
 * connection negotiated. The server and client functions both reduce their input to identity and
 * key pairs and pass them to one shared builder, which derives a secret for each pair. Both ends
 * therefore reach the same secret from the same pairing.
 */
#include "NelvaCore/Offload/OffloadTLS.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <charconv>
#include <climits>
#include <stdexcept>

namespace nelva::OffloadTLS {

std::array<std::uint8_t, 32> psk(std::span<const std::uint8_t> pairingKey) {
  std::array<std::uint8_t, 32> mac{};
  unsigned int length = 0;
  // HMAC wants a key pointer even for an empty key.
  static const std::uint8_t noKey = 0;
  const std::uint8_t* key = pairingKey.empty() ? &noKey : pairingKey.data();
  const unsigned char* made = nullptr;
  // HMAC takes the key length as an int. A longer key skips the call and ends in the throw below,
  // instead of being hashed with a wrong length.
  if (pairingKey.size() <= static_cast<std::size_t>(INT_MAX)) {
    made = HMAC(EVP_sha256(), key, static_cast<int>(pairingKey.size()),
                reinterpret_cast<const unsigned char*>(pskLabel.data()), pskLabel.size(),
                mac.data(), &length);
  }
  // Only a broken OpenSSL fails here; a made-up secret would be worse than an error.
  if (made == nullptr || length != mac.size()) {
    throw std::runtime_error("HMAC-SHA256 of the pre-shared-key label failed");
  }
  return mac;
}

namespace {

// Writes no leading zeros: 0x00ff gives "ff". Sixteen bits need four digits at most, so the buffer
// always suffices and the error needs no check.
std::string lowerHex(std::uint16_t value) {
  char text[8];
  auto [end, error] = std::to_chars(text, text + sizeof text, value, 16);
  return std::string(text, end);
}

}  // namespace

TlsPskParameters parameters(const std::vector<IdentityKey>& keys) {
  TlsPskParameters made;
  made.keys.reserve(keys.size());
  for (const auto& [identity, key] : keys) {
    auto secret = psk(key);
    made.keys.push_back(
        TlsPskKey{identity, std::vector<std::uint8_t>(secret.begin(), secret.end())});
    // The vector in made.keys keeps the secret; this wipes the local copy, with a call the
    // compiler does not drop as it may a plain memset.
    OPENSSL_cleanse(secret.data(), secret.size());
  }
  made.cipherSuite = cipherSuite;
  // Equal bounds rule out TLS 1.3, which has its own suites and cannot use this one.
  made.minimumVersion = 0x0303;
  made.maximumVersion = 0x0303;
  // A silent peer on an idle connection is noticed after about 5 + 3 * 2 = 11 seconds.
  made.tcp = TcpOptions{.noDelay = true,
                        .keepAlive = true,
                        .keepAliveIdleSeconds = 5,
                        .keepAliveIntervalSeconds = 2,
                        .keepAliveCount = 3,
                        .connectionTimeoutSeconds = 3,
                        .interactive = true};
  return made;
}

TlsPskParameters serverParameters(const std::vector<OffloadPairing>& pairings) {
  std::vector<IdentityKey> keys;
  keys.reserve(pairings.size());
  for (const auto& pairing : pairings) keys.emplace_back(pairing.deviceID, pairing.key);
  return parameters(keys);
}

TlsPskParameters clientParameters(const OffloadPairing& pairing) {
  return parameters({IdentityKey{pairing.deviceID, pairing.key}});
}

std::string describe(const NetworkConnection& connection) {
  const auto metadata = connection.tlsMetadata();
  if (!metadata) return "no TLS";
  std::string text;
  if (metadata->version == 0x0303) {
    text = "TLS 1.2";
  } else if (metadata->version == 0x0304) {
    text = "TLS 1.3";
  } else {
    text = "TLS 0x" + lowerHex(metadata->version);
  }
  return text + ", suite 0x" + lowerHex(metadata->cipherSuite);
}

}  // namespace nelva::OffloadTLS
