#pragma once

// The seal of the application's shipped secrets (the hub token, the connector client table):
// the text, trimmed of white space and line breaks, as UTF-8 bytes, each XORed with the key byte
// at the same position modulo 20. No header, length or checksum. It hides the text from a casual
// look into the resources; it is not encryption.
//
//   auto sealed = HubAccess::seal(" {\"google\":{\"clientID\":\"...\"}}\n");
//   auto text = HubAccess::unseal(sealed);        // the trimmed text; none for empty text
//
// The 20 key bytes are a setting of the build (NELVA_SEAL_KEY, 40 hexadecimal digits), so the
// program that makes the sealed resources and the library that reads them agree. Pure
// functions, safe from any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "NelvaCore/Text/Unicode.hpp"

#ifndef NELVA_SEAL_KEY_HEX
#error "NELVA_SEAL_KEY_HEX must come from the build (the NELVA_SEAL_KEY setting)"
#endif

namespace nelva::HubAccess {

namespace SealDetail {
constexpr int hexValue(char c) {
  return c >= '0' && c <= '9'   ? c - '0'
         : c >= 'a' && c <= 'f' ? c - 'a' + 10
         : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                : -1;
}

constexpr std::array<std::uint8_t, 20> keyFrom(std::string_view hex) {
  std::array<std::uint8_t, 20> key{};
  if (hex.size() != 40) throw "NELVA_SEAL_KEY must be 40 hexadecimal digits";
  for (std::size_t i = 0; i < 20; ++i) {
    const int high = hexValue(hex[2 * i]);
    const int low = hexValue(hex[2 * i + 1]);
    if (high < 0 || low < 0) throw "NELVA_SEAL_KEY must be 40 hexadecimal digits";
    key[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return key;
}

inline std::vector<std::uint8_t> xorWithKey(std::span<const std::uint8_t> bytes,
                                            const std::array<std::uint8_t, 20>& key) {
  std::vector<std::uint8_t> out(bytes.begin(), bytes.end());
  for (std::size_t i = 0; i < out.size(); ++i) out[i] ^= key[i % key.size()];
  return out;
}
}  // namespace SealDetail

// The sealing key; a bad setting fails the build.
inline constexpr std::array<std::uint8_t, 20> key = SealDetail::keyFrom(NELVA_SEAL_KEY_HEX);

inline std::vector<std::uint8_t> seal(std::string_view text) {
  const std::string_view trimmed = Unicode::trimWhitespace(text);
  return SealDetail::xorWithKey(
      std::span(reinterpret_cast<const std::uint8_t*>(trimmed.data()), trimmed.size()), key);
}

// The trimmed text, ill-formed UTF-8 read as U+FFFD; none for empty input or empty text.
inline std::optional<std::string> unseal(std::span<const std::uint8_t> sealed) {
  if (sealed.empty()) return std::nullopt;
  const auto bytes = SealDetail::xorWithKey(sealed, key);
  const std::string raw(bytes.begin(), bytes.end());
  const std::string text = Unicode::fromScalars(Unicode::scalars(raw));
  const std::string_view trimmed = Unicode::trimWhitespace(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace nelva::HubAccess
