#pragma once

// What a TLS connection with pre-shared keys, and the TCP connection under it, is made with:
// the keys by identity, the one cipher suite offered and accepted, the protocol version bounds and
// the TCP options. A listener holds several keys and picks one by the identity the peer offers; a
// client offers its first key.
//
//   TlsPskParameters parameters{.keys = {{.identity = "phone-1", .secret = psk}}};
//   parameters.tcp.keepAliveIdleSeconds = 5;
//
// Plain values. The secrets are the keys themselves: they are never logged, and the TLS layer
// wipes its own copies when it is done with them.

#include <cstdint>
#include <string>
#include <vector>

namespace nelva {

struct TlsPskKey {
  std::string identity;  // sent as its UTF-8 bytes, no terminator or length prefix
  std::vector<std::uint8_t> secret;

  bool operator==(const TlsPskKey&) const = default;
};

struct TcpOptions {
  bool noDelay = true;  // Nagle off
  bool keepAlive = true;
  int keepAliveIdleSeconds = 7200;
  int keepAliveIntervalSeconds = 75;
  int keepAliveCount = 9;
  // How long an outgoing connection may take to reach the peer before it reports waiting with
  // ETIMEDOUT; 0 leaves it to the system.
  double connectionTimeoutSeconds = 0;
  // Latency-sensitive traffic: the socket gets the interactive priority of the local queueing
  // disciplines (SO_PRIORITY 6).
  bool interactive = false;

  bool operator==(const TcpOptions&) const = default;
};

struct TlsPskParameters {
  std::vector<TlsPskKey> keys;
  // The IANA number of the one suite offered and accepted (0xCCAC:
  // TLS_ECDHE_PSK_WITH_CHACHA20_POLY1305_SHA256).
  std::uint16_t cipherSuite = 0xCCAC;
  // Protocol versions as on the wire: 0x0303 is TLS 1.2.
  std::uint16_t minimumVersion = 0x0303;
  std::uint16_t maximumVersion = 0x0303;
  TcpOptions tcp;
  // A listener may bind its address and port again while old connections linger (SO_REUSEADDR).
  bool allowLocalReuse = false;

  bool operator==(const TlsPskParameters&) const = default;
};

}  // namespace nelva
