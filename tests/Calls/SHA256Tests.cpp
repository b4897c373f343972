/*
 * Compares SHA256 with fixed digests and with OpenSSL, which serves as the independent reference
 * for inputs that have no listed answer. OpenSSL's digest is turned into lower-case hex first, so
 * results compare as plain strings. The last test ties the byte form and the hex form of the same
 * hash together.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

#include "NelvaCore/Calls/SHA256.hpp"

namespace nelva {
namespace {

std::string opensslHex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot stand
  // in a function that returns a string.
  EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr), 1);
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    // High four bits first: 0xba gives 'b', then 'a'.
    hex.push_back(digits[digest[i] >> 4]);
    hex.push_back(digits[digest[i] & 0x0f]);
  }
  return hex;
}

TEST(SHA256, PublishedVectors) {
  struct Case {
    const char* name;
    std::string input;
    const char* hex;
  };
  const Case cases[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"896 bits",
       "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmn"
       "opq"
       "rsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {"a million a", std::string(1'000'000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SHA256::hex(c.input), c.hex);
  }
}

// 119 and 120 repeat the first edge one block later: 119 + 1 marker byte + 8 length bytes is
// exactly 128.
TEST(SHA256, PaddingEdgesMatchOpenSSL) {
  // 55 bytes leave just room for the marker and the length in one block; 56 need a second
  // block; 64 fill a block exactly.
  for (std::size_t size : {55, 56, 57, 63, 64, 65, 119, 120, 127, 128}) {
    SCOPED_TRACE(size);
    const std::string input(size, 'x');
    EXPECT_EQ(SHA256::hex(input), opensslHex(input));
  }
}

TEST(SHA256, EveryLengthUpToFourBlocksMatchesOpenSSL) {
  std::mt19937 random(20260305);
  std::string input;
  for (std::size_t size = 0; size <= 256; ++size) {
    SCOPED_TRACE(size);
    EXPECT_EQ(SHA256::hex(input), opensslHex(input));
    // Growing after the check keeps the input's length equal to size, starting with the empty
    // input.
    input.push_back(static_cast<char>(random() & 0xff));
  }
}

TEST(SHA256, DigestIsTheHexAsBytes) {
  // The zero byte would expose text handling that stops at NUL, and the bytes from 0x80 up would
  // expose sign extension.
  const std::vector<std::uint8_t> bytes = {0x00, 0xff, 0x80, 0x7f};
  const auto digest = SHA256::digest(bytes);
  const std::string hex = SHA256::hex(bytes);
  ASSERT_EQ(hex.size(), 64u);
  for (std::size_t i = 0; i < digest.size(); ++i) {
    EXPECT_EQ(std::stoi(hex.substr(2 * i, 2), nullptr, 16), digest[i]) << i;
  }
  EXPECT_EQ(hex, opensslHex(std::string_view(reinterpret_cast<const char*>(bytes.data()), 4)));
}

}  // namespace
}  // namespace nelva
