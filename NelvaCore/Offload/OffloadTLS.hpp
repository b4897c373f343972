#pragma once

// What TLS between a phone and the Mac derives from a pairing: TLS 1.2 with a pre-shared key,
// one cipher suite, TLS_ECDHE_PSK_WITH_CHACHA20_POLY1305_SHA256 (RFC 7905). The pre-shared key
// is the HMAC-SHA256 of a fixed 24-character label under the 32-byte pairing key, so the raw
// pairing key itself never goes into TLS. Stateless; every function may run on any thread.
//
//   auto secret = OffloadTLS::psk(pairing.key);   // 32 bytes; identity: pairing.deviceID

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace nelva::OffloadTLS {

inline constexpr std::uint16_t cipherSuite = 0xCCAC;

// Mixed into every pre-shared key. The Mac and the phone work together only while both use the
// same text: it never changes.
inline constexpr std::string_view pskLabel = "nelva offload pairing v1";
static_assert(pskLabel.size() == 24);

// HMAC-SHA256 of pskLabel under the pairing key. Throws std::runtime_error only when OpenSSL
// itself fails (it cannot for a key in memory).
std::array<std::uint8_t, 32> psk(std::span<const std::uint8_t> pairingKey);

}  // namespace nelva::OffloadTLS
