/*
 * Checks the derived TLS pre-shared key against a second implementation, the openssl command. For
 * each 32-byte key, the test passes the label to a new openssl process and compares its digest
 * with the derived key, both as hex text.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "NelvaCore/Offload/OffloadPairing.hpp"
#include "NelvaCore/Offload/OffloadTLS.hpp"
#include "tests/Support/OpensslPeer.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva {
namespace {

using namespace std::chrono_literals;

using testing::hexText;

// The HMAC-SHA256 of the label under the key, as the openssl command computes it.
std::string opensslHMAC(std::span<const std::uint8_t> key, std::string_view data) {
  testing::PipedProcess openssl(
      "/usr/bin/openssl", {"dgst", "-sha256", "-mac", "HMAC", "-macopt", "hexkey:" + hexText(key)},
      {});
  EXPECT_TRUE(openssl.write(std::string(data)));
  // openssl prints the digest only at the end of its input, so the pipe must be closed before the
  // output is read.
  openssl.closeInput();
  const std::string output = openssl.readToEnd(30s);
  EXPECT_EQ(openssl.wait(30s), 0) << output;
  // "HMAC-SHA2-256(stdin)= 5d2c..." (the name before "=" differs between OpenSSL versions).
  const std::size_t equals = output.rfind("= ");
  // The returned text can match no digest, so the comparison fails and shows what openssl printed.
  if (equals == std::string::npos) return "unreadable openssl output: " + output;
  std::string digest = output.substr(equals + 2);
  while (!digest.empty() && (digest.back() == '\n' || digest.back() == '\r')) digest.pop_back();
  return digest;
}

TEST(OffloadTLSWithOpenSSL, PreSharedKeyIsTheHMACOfTheLabelUnderThePairingKey) {
  std::vector<std::vector<std::uint8_t>> keys = {std::vector<std::uint8_t>(32, 0x00),
                                                 std::vector<std::uint8_t>(32, 0xFF)};
  std::vector<std::uint8_t> counting(32);
  for (std::size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<std::uint8_t>(i);
  keys.push_back(counting);
  // Random keys differ on each run. The trace below prints the key, so a failure can be repeated.
  for (int i = 0; i < 3; ++i) keys.push_back(OffloadPairing::randomKey());
  for (const auto& key : keys) {
    SCOPED_TRACE(hexText(key));
    EXPECT_EQ(hexText(OffloadTLS::psk(key)), opensslHMAC(key, OffloadTLS::pskLabel));
  }
}

}  // namespace
}  // namespace nelva
