#include "NelvaCore/Foundation/DecimalInteger.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <system_error>

namespace nelva {

std::optional<std::int64_t> decimalInteger(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // from_chars alone would take a second sign or stop early at a non-digit.
  if (text.empty() ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t magnitude = 0;
  const auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (problem != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (!negative) {
    if (magnitude > most) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
  }
  // The least value has no positive counterpart in 64 bits.
  if (magnitude > most + 1) return std::nullopt;
  return magnitude == most + 1 ? std::numeric_limits<std::int64_t>::min()
                               : -static_cast<std::int64_t>(magnitude);
}

}  // namespace nelva
