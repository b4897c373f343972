#pragma once

// The OpenSSL context behind TLS connections with pre-shared keys: one per listener (serving
// every key it was made with) or per outgoing connection. It restricts the protocol to the
// parameters' version bounds and the one cipher suite, turns off renegotiation, session tickets
// and the session cache (so every handshake goes through the key lookup), and holds copies of
// the secrets that it wipes when it goes.
//
// Used by TlsPskConnection and TlsPskListener; immutable once made, so connections on different
// threads share it.

#include <openssl/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "NelvaCore/Platform/Network/TlsPskParameters.hpp"

namespace nelva {

enum class TlsRole { client, server };

class TlsPskContext {
 public:
  // Throws std::invalid_argument for parameters no TLS context can be made from (no key, an
  // empty identity or one with a NUL byte or longer than 256 bytes, an empty or over-long
  // secret, a suite OpenSSL does not know, version bounds beyond TLS 1.2) and
  // std::runtime_error when OpenSSL itself fails.
  static std::shared_ptr<const TlsPskContext> make(const TlsPskParameters& parameters,
                                                   TlsRole role);
  ~TlsPskContext();
  TlsPskContext(const TlsPskContext&) = delete;
  TlsPskContext& operator=(const TlsPskContext&) = delete;

  SSL_CTX* get() const { return context_; }
  TlsRole role() const { return role_; }
  const TcpOptions& tcp() const { return tcp_; }
  std::uint16_t cipherSuite() const { return cipherSuite_; }
  std::uint16_t minimumVersion() const { return minimumVersion_; }
  std::uint16_t maximumVersion() const { return maximumVersion_; }
  // The identity a client offers: its first key's.
  const std::string& clientIdentity() const { return keys_.front().identity; }

 private:
  TlsPskContext() = default;

  static unsigned int serverCallback(SSL* ssl, const char* identity, unsigned char* psk,
                                     unsigned int maxLength);
  static unsigned int clientCallback(SSL* ssl, const char* hint, char* identity,
                                     unsigned int maxIdentityLength, unsigned char* psk,
                                     unsigned int maxLength);

  SSL_CTX* context_ = nullptr;
  TlsRole role_ = TlsRole::client;
  TcpOptions tcp_;
  std::uint16_t cipherSuite_ = 0;
  std::uint16_t minimumVersion_ = 0;
  std::uint16_t maximumVersion_ = 0;
  std::vector<TlsPskKey> keys_;              // in parameter order
  std::map<std::string, std::size_t> byID_;  // identity -> index of its first key
};

// Sets the TCP options on a connected or accepted socket. Returns false (errno set) when the
// system refuses one of them.
bool applyTcpOptions(int fd, const TcpOptions& options);

// The text of the OpenSSL errors queued on this thread, "TLS: " first, and clears them; `fallback`
// when none is queued.
std::string takeTlsErrorText(const std::string& fallback);

}  // namespace nelva
