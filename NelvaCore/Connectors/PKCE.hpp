#pragma once

// The Proof Key for Code Exchange values of one sign-in (method S256): a random verifier that
// stays in the application and its challenge, the SHA-256 of the verifier in base64url, which
// goes into the authorization URL. The values are fixed at creation. Never log the verifier.
//
//   PKCE pkce(PKCE::randomVerifier());        // 64 characters; challenge() has 43
//   std::string state = PKCE::randomState();  // 32 characters
//
// Safe from any thread; the random bytes come from OpenSSL's secure generator.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nelva {

class PKCE {
 public:
  explicit PKCE(std::string verifier);

  const std::string& verifier() const { return verifier_; }
  const std::string& challenge() const { return challenge_; }
  // Always "S256".
  const std::string& method() const { return method_; }

  bool operator==(const PKCE&) const = default;

  // Bytes from the cryptographically secure generator; std::runtime_error when it fails.
  static std::vector<std::uint8_t> randomBytes(std::size_t count);
  // Standard base64 with "+" written "-", "/" written "_" and no "=".
  static std::string base64URL(std::span<const std::uint8_t> bytes);
  // The base64url of the SHA-256 digest of the verifier's UTF-8 bytes.
  static std::string challengeFor(std::string_view verifier);
  // base64url of 48 random bytes (64 characters) and of 24 (32 characters).
  static std::string randomVerifier();
  static std::string randomState();

 private:
  std::string verifier_;
  std::string challenge_;
  std::string method_ = "S256";
};

}  // namespace nelva
