#pragma once

// The SHA-256 hash (FIPS 180-4) of a whole input held in memory. Stateless; safe from any
// thread.
//
//   auto digest = SHA256::digest(bytes);     // 32 bytes
//   std::string hex = SHA256::hex("abc");    // "ba7816bf8f01cfea..."

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace nelva::SHA256 {

using Digest = std::array<std::uint8_t, 32>;

Digest digest(std::span<const std::uint8_t> bytes);
Digest digest(std::string_view bytes);

// The digest as 64 lower-case hexadecimal digits, high digit of each byte first.
std::string hex(std::span<const std::uint8_t> bytes);
std::string hex(std::string_view bytes);

}  // namespace nelva::SHA256
