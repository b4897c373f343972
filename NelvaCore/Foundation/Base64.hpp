#pragma once

// Standard Base64 (RFC 4648: the "+" and "/" alphabet with "=" padding). Decoding is strict: a
// length that is not a multiple of 4, a letter outside the alphabet (spaces and line ends
// included) or padding anywhere but at the end of the last group gives none. Pure functions, safe
// from any thread.
//
//   std::string text = Base64::encode(bytes);        // "AAEC/w=="
//   auto back = Base64::decode(text);                // the bytes again; none when not Base64

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nelva::Base64 {

std::string encode(std::span<const std::uint8_t> bytes);
std::string encode(std::string_view bytes);

std::optional<std::vector<std::uint8_t>> decode(std::string_view text);

}  // namespace nelva::Base64
