/*
 * Builds a configured SSL_CTX from pre-shared-key parameters and answers OpenSSL's requests for
 * keys during handshakes. make checks the parameters, sets up the SSL_CTX, copies the keys and
 * stores the object's raw pointer in the SSL_CTX; the two static callbacks read that pointer back
 * to reach the keys. The object therefore has to outlive every handshake run on its SSL_CTX. Two
 * helpers stand apart: one sets TCP options on a socket, the other drains OpenSSL's error queue
 * into readable text.
 */
#include "NelvaCore/Platform/Network/TlsPskContext.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <cstring>
#include <stdexcept>

namespace nelva {

namespace {

struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};
struct SslContextFree {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};

// OpenSSL's own name of a suite, looked up by its IANA number in OpenSSL's table of every suite
// it knows (not only the ones a default context would offer).
std::string cipherName(SSL_CTX* context, std::uint16_t suite) {
  // SSL_CIPHER_find wants an SSL object, not a context, so a throwaway one is made and freed on
  // return.
  std::unique_ptr<SSL, SslFree> probe(SSL_new(context));
  if (!probe) throw std::runtime_error(takeTlsErrorText("TLS: cannot make a TLS object"));
  // The suite number goes in network byte order, high byte first: 0x1234 becomes {0x12, 0x34}.
  const unsigned char wire[2] = {static_cast<unsigned char>(suite >> 8),
                                 static_cast<unsigned char>(suite & 0xFF)};
  const SSL_CIPHER* cipher = SSL_CIPHER_find(probe.get(), wire);
  if (cipher == nullptr) throw std::invalid_argument("TLS: unknown cipher suite");
  return SSL_CIPHER_get_name(cipher);
}

// The text in `what` reaches the exception only when OpenSSL queued no reason of its own; queued
// reasons replace it.
void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(takeTlsErrorText(std::string("TLS: ") + what));
}

}  // namespace

std::shared_ptr<const TlsPskContext> TlsPskContext::make(const TlsPskParameters& parameters,
                                                         TlsRole role) {
  if (parameters.keys.empty()) throw std::invalid_argument("TLS: no pre-shared key");
  for (const TlsPskKey& key : parameters.keys) {
    // Identities pass through the callbacks as C strings, so one with an embedded NUL would be cut
    // short there and would no longer match its entry in byID_.
    if (key.identity.empty() || key.identity.size() > PSK_MAX_IDENTITY_LEN ||
        key.identity.find('\0') != std::string::npos) {
      throw std::invalid_argument("TLS: a pre-shared-key identity is empty, too long or holds NUL");
    }
    if (key.secret.empty() || key.secret.size() > PSK_MAX_PSK_LEN) {
      throw std::invalid_argument("TLS: a pre-shared key is empty or too long");
    }
  }
  // Pre-shared keys are set up here through the TLS 1.2 callbacks; TLS 1.3 would need the
  // session-based ones.
  if (parameters.minimumVersion < TLS1_VERSION || parameters.maximumVersion > TLS1_2_VERSION ||
      parameters.minimumVersion > parameters.maximumVersion) {
    // A bound of 0, which OpenSSL would read as no limit, ends here too: as the minimum it lies
    // below TLS1_VERSION, as the maximum it lies below any minimum that passed the first test.
    throw std::invalid_argument("TLS: version bounds outside TLS 1.0 to TLS 1.2");
  }

  // Owns the SSL_CTX until release below, so a check that throws on the way still frees it.
  std::unique_ptr<SSL_CTX, SslContextFree> context(
      SSL_CTX_new(role == TlsRole::server ? TLS_server_method() : TLS_client_method()));
  check(context != nullptr, "cannot make a TLS context");
  check(SSL_CTX_set_min_proto_version(context.get(), parameters.minimumVersion) == 1,
        "cannot set the lowest version");
  check(SSL_CTX_set_max_proto_version(context.get(), parameters.maximumVersion) == 1,
        "cannot set the highest version");
  const std::string name = cipherName(context.get(), parameters.cipherSuite);
  check(SSL_CTX_set_cipher_list(context.get(), name.c_str()) == 1, "cannot restrict the suites");
  check(SSL_CTX_set_ciphersuites(context.get(), "") == 1, "cannot turn off TLS 1.3 suites");
  SSL_CTX_set_options(context.get(),
                      SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_TICKET | SSL_OP_NO_COMPRESSION);
  SSL_CTX_set_session_cache_mode(context.get(), SSL_SESS_CACHE_OFF);

  std::shared_ptr<TlsPskContext> made(new TlsPskContext());
  made->role_ = role;
  made->tcp_ = parameters.tcp;
  made->cipherSuite_ = parameters.cipherSuite;
  made->minimumVersion_ = parameters.minimumVersion;
  made->maximumVersion_ = parameters.maximumVersion;
  made->keys_ = parameters.keys;
  // emplace keeps the first entry of a repeated identity: for "a", "b", "a" the map holds a -> 0
  // and b -> 1, and a server never uses the third key.
  for (std::size_t i = 0; i < made->keys_.size(); ++i)
    made->byID_.emplace(made->keys_[i].identity, i);
  // The callbacks receive only an SSL, so this pointer is their way back to the keys. It holds no
  // reference.
  SSL_CTX_set_app_data(context.get(), made.get());
  if (role == TlsRole::server) {
    SSL_CTX_set_psk_server_callback(context.get(), &TlsPskContext::serverCallback);
  } else {
    SSL_CTX_set_psk_client_callback(context.get(), &TlsPskContext::clientCallback);
  }
  // Nothing after this can throw. Until here context_ is null, so an exception frees the SSL_CTX
  // once, through the unique_ptr, and the destructor's SSL_CTX_free does nothing.
  made->context_ = context.release();
  return made;
}

TlsPskContext::~TlsPskContext() {
  // The wipe has to come before the vector releases its memory; OPENSSL_cleanse is used because a
  // plain memset on dying memory may be optimized away.
  for (TlsPskKey& key : keys_) OPENSSL_cleanse(key.secret.data(), key.secret.size());
  SSL_CTX_free(context_);
}

// OpenSSL calls this during a server handshake. The key goes into psk and its length is the return
// value, which is why 0 can stand for "no key".
unsigned int TlsPskContext::serverCallback(SSL* ssl, const char* identity, unsigned char* psk,
                                           unsigned int maxLength) {
  const auto* self = static_cast<const TlsPskContext*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
  if (self == nullptr || identity == nullptr) return 0;
  auto found = self->byID_.find(identity);
  // 0 refuses the identity: the handshake ends with an unknown_psk_identity alert.
  if (found == self->byID_.end()) return 0;
  const auto& secret = self->keys_[found->second].secret;
  if (secret.size() > maxLength) return 0;
  std::memcpy(psk, secret.data(), secret.size());
  return static_cast<unsigned int>(secret.size());
}

unsigned int TlsPskContext::clientCallback(SSL* ssl, const char*, char* identity,
                                           unsigned int maxIdentityLength, unsigned char* psk,
                                           unsigned int maxLength) {
  const auto* self = static_cast<const TlsPskContext*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
  if (self == nullptr) return 0;
  // make refuses an empty key list, so front() exists. The server's identity hint is ignored.
  const TlsPskKey& key = self->keys_.front();
  // The identity buffer has room for maxIdentityLength characters and the terminator.
  if (key.identity.size() > maxIdentityLength || key.secret.size() > maxLength) return 0;
  std::memcpy(identity, key.identity.data(), key.identity.size());
  identity[key.identity.size()] = '\0';
  std::memcpy(psk, key.secret.data(), key.secret.size());
  return static_cast<unsigned int>(key.secret.size());
}

// Stops at the first refused option, leaving errno from that call; options set before it stay in
// force and later ones are not tried.
bool applyTcpOptions(int fd, const TcpOptions& options) {
  const auto set = [fd](int level, int name, int value) {
    return ::setsockopt(fd, level, name, &value, sizeof value) == 0;
  };
  if (!set(IPPROTO_TCP, TCP_NODELAY, options.noDelay ? 1 : 0)) return false;
  if (!set(SOL_SOCKET, SO_KEEPALIVE, options.keepAlive ? 1 : 0)) return false;
  // The idle time, interval and count matter only with keep-alive on, so their values are not even
  // passed to the system otherwise.
  if (options.keepAlive) {
    if (!set(IPPROTO_TCP, TCP_KEEPIDLE, options.keepAliveIdleSeconds)) return false;
    if (!set(IPPROTO_TCP, TCP_KEEPINTVL, options.keepAliveIntervalSeconds)) return false;
    if (!set(IPPROTO_TCP, TCP_KEEPCNT, options.keepAliveCount)) return false;
  }
  if (options.interactive && !set(SOL_SOCKET, SO_PRIORITY, 6)) return false;
  return true;
}

// ERR_get_error removes the oldest error at each call and returns 0 when the queue is empty.
// Queued reasons "x" and "y" give "TLS: x; y"; the fallback is returned as it is, so callers put
// their own prefix in it.
std::string takeTlsErrorText(const std::string& fallback) {
  std::string reasons;
  while (unsigned long code = ERR_get_error()) {
    const char* reason = ERR_reason_error_string(code);
    if (!reasons.empty()) reasons += "; ";
    if (reason != nullptr) {
      reasons += reason;
    } else {
      char text[256];
      ERR_error_string_n(code, text, sizeof text);
      reasons += text;
    }
  }
  return reasons.empty() ? fallback : "TLS: " + reasons;
}

}  // namespace nelva
