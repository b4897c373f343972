#pragma once

// What TLS between a phone and the computer derives from a pairing: TLS 1.2 with a pre-shared key,
// one cipher suite, TLS_ECDHE_PSK_WITH_CHACHA20_POLY1305_SHA256 (RFC 7905). The pre-shared key
// is the HMAC-SHA256 (OpenSSL) of a fixed 24-character label under the 32-byte pairing key, so the
// raw pairing key itself never goes into TLS. Stateless; every function may run on any thread.
//
//   auto secret = OffloadTLS::psk(pairing.key);   // 32 bytes; identity: pairing.deviceID
//   auto listener = TlsPskListener::make(OffloadTLS::serverParameters(active), port);
//   auto connection = TlsPskConnection::client(host, port, OffloadTLS::clientParameters(mine));
//   OffloadTLS::describe(*connection);           // "TLS 1.2, suite 0xccac"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "NelvaCore/Offload/OffloadPairing.hpp"
#include "NelvaCore/Platform/Network/NetworkConnection.hpp"
#include "NelvaCore/Platform/Network/TlsPskParameters.hpp"

namespace nelva::OffloadTLS {

inline constexpr std::uint16_t cipherSuite = 0xCCAC;

// Mixed into every pre-shared key. The computer and the phone work together only while both use the
// same text: it never changes.
inline constexpr std::string_view pskLabel = "nelva offload pairing v1";
static_assert(pskLabel.size() == 24);

// HMAC-SHA256 of pskLabel under the pairing key. Throws std::runtime_error only when OpenSSL
// itself fails (it cannot for a key in memory).
std::array<std::uint8_t, 32> psk(std::span<const std::uint8_t> pairingKey);

// One (identity, pairing key) pair of a parameter set.
using IdentityKey = std::pair<std::string, std::vector<std::uint8_t>>;

// The TLS and TCP parameters of the offload protocol over the given pairs, in their order: one
// pre-shared key psk(key) per pair under the identity's UTF-8 bytes; only cipherSuite, TLS 1.2 as
// both the lowest and the highest version; Nagle off, keep-alive after 5 s idle with probes every
// 2 s and 3 probes, a TCP connection time-out of 3 s, and the interactive traffic priority.
// (Linux has no peer-to-peer links or cellular interface types to rule out.)
TlsPskParameters parameters(const std::vector<IdentityKey>& keys);

// The computer's listener: one pair (deviceID, key) per pairing, in list order; a phone offering
// any of them completes the handshake.
TlsPskParameters serverParameters(const std::vector<OffloadPairing>& pairings);

// The phone's connection: the one pair (deviceID, key) of its pairing.
TlsPskParameters clientParameters(const OffloadPairing& pairing);

// One line naming what the connection's TLS negotiated: "TLS 1.2, suite 0xccac" ("TLS 1.3" for
// 0x0304, "TLS 0x" and the number in lower-case hexadecimal otherwise); "no TLS" when the
// connection has no TLS session (yet).
std::string describe(const NetworkConnection& connection);

}  // namespace nelva::OffloadTLS
