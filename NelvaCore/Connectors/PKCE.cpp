/*
 * Makes the verifier, challenge and state of a sign-in: random bytes or a digest come from OpenSSL
 * and pass through base64URL, which yields text that needs no URL escaping.
 */
#include "NelvaCore/Connectors/PKCE.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <stdexcept>

#include "NelvaCore/Foundation/Base64.hpp"

namespace nelva {

// The challenge reads verifier_, not the moved-from parameter, which relies on verifier_ being
// declared before challenge_.
PKCE::PKCE(std::string verifier)
    : verifier_(std::move(verifier)), challenge_(challengeFor(verifier_)) {}

std::vector<std::uint8_t> PKCE::randomBytes(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  // RAND_bytes takes an int, so the cast would mangle a larger count. A count of zero gives an
  // empty vector without a call.
  if (count > static_cast<std::size_t>(INT_MAX) ||
      (count > 0 && RAND_bytes(bytes.data(), static_cast<int>(count)) != 1)) {
    throw std::runtime_error("the secure random generator failed");
  }
  return bytes;
}

std::string PKCE::base64URL(std::span<const std::uint8_t> bytes) {
  std::string text = Base64::encode(bytes);
  std::string url;
  url.reserve(text.size());
  for (char c : text) {
    if (c == '+') {
      url += '-';
    } else if (c == '/') {
      url += '_';
    } else if (c != '=') {
      url += c;
    }
  }
  return url;
}

std::string PKCE::challengeFor(std::string_view verifier) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(verifier.data(), verifier.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
  // The digest has 32 bytes, which base64 writes as 44 characters with one "="; 43 remain.
  return base64URL(std::span<const std::uint8_t>(digest, length));
}

std::string PKCE::randomVerifier() { return base64URL(randomBytes(48)); }

std::string PKCE::randomState() { return base64URL(randomBytes(24)); }

}  // namespace nelva
