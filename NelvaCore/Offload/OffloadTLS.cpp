#include "NelvaCore/Offload/OffloadTLS.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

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

}  // namespace nelva::OffloadTLS
