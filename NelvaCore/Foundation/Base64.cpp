/*
 * Converts between raw bytes and Base64 text by packing each group of three bytes into a 24-bit
 * integer and cutting it into four 6-bit values, or the reverse. The two directions share no
 * state, but the alphabet table and letterValue must stay exact inverses.
 */
#include "NelvaCore/Foundation/Base64.hpp"

namespace nelva::Base64 {

namespace {

constexpr std::string_view alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value of one Base64 letter; -1 for anything else.
int letterValue(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string encode(std::span<const std::uint8_t> bytes) {
  std::string text;
  // Integer division rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 letters.
  text.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) |
                                (std::uint32_t{bytes[i + 1]} << 8) | std::uint32_t{bytes[i + 2]};
    // No mask is needed here: group holds 24 bits, so the shift leaves at most 63.
    text.push_back(alphabet[group >> 18]);
    text.push_back(alphabet[(group >> 12) & 63]);
    text.push_back(alphabet[(group >> 6) & 63]);
    text.push_back(alphabet[group & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // A lone byte 0xFF becomes 0xFF0000, giving the values 63 and 48, so "/w==".
    std::uint32_t group = std::uint32_t{bytes[i]} << 16;
    if (rest == 2) group |= std::uint32_t{bytes[i + 1]} << 8;
    text.push_back(alphabet[group >> 18]);
    text.push_back(alphabet[(group >> 12) & 63]);
    text.push_back(rest == 2 ? alphabet[(group >> 6) & 63] : '=');
    text.push_back('=');
  }
  return text;
}

std::string encode(std::string_view bytes) {
  return encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::optional<std::vector<std::uint8_t>> decode(std::string_view text) {
  // Empty text passes and yields an empty vector, not none.
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int values[4];
    int padding = 0;
    for (int j = 0; j < 4; ++j) {
      const char c = text[i + j];
      if (c == '=') {
        // Padding only in the last group, at its end, and at most two.
        if (!last || j < 2) return std::nullopt;
        ++padding;
        values[j] = 0;
        continue;
      }
      // A letter after padding, as in "AA=A", is refused.
      if (padding > 0) return std::nullopt;
      values[j] = letterValue(c);
      if (values[j] < 0) return std::nullopt;
    }
    const std::uint32_t group = (std::uint32_t(values[0]) << 18) |
                                (std::uint32_t(values[1]) << 12) | (std::uint32_t(values[2]) << 6) |
                                std::uint32_t(values[3]);
    bytes.push_back(static_cast<std::uint8_t>(group >> 16));
    // The cast keeps the low 8 bits; each "=" drops one byte, so "/w==" yields only 0xFF.
    if (padding < 2) bytes.push_back(static_cast<std::uint8_t>(group >> 8));
    if (padding < 1) bytes.push_back(static_cast<std::uint8_t>(group));
  }
  return bytes;
}

}  // namespace nelva::Base64
