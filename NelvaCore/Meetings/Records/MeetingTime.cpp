/*
 * Formats seconds as a clock text and parses such texts back into seconds. Parsing first
 * normalises the text to ASCII colons and digits, then folds the parts from left to right in
 * checked 64-bit arithmetic, so overflow gives no result instead of a wrong one.
 */
#include "NelvaCore/Meetings/Records/MeetingTime.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "NelvaCore/Text/Digits.hpp"

namespace nelva {

namespace {

// Three bytes in UTF-8, hence the comparison and the skip by its size in parseMeetingTime.
constexpr std::string_view visarga = "\u0983";

// A whole decimal number: an optional sign and ASCII digits, nothing else. None on overflow.
std::optional<std::int64_t> wholeNumber(std::string_view part) {
  bool negative = false;
  if (!part.empty() && (part.front() == '+' || part.front() == '-')) {
    negative = part.front() == '-';
    part.remove_prefix(1);
  }
  if (part.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
    // Division truncates toward zero, so the limit below is exact: at -922337203685477580 a
    // further digit 8 still fits and gives the minimum, while 9 is refused.
    const int digit = c - '0';
    // Built on the negative side, which holds one more value than the positive side.
    if (value < (std::numeric_limits<std::int64_t>::min() + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  // The minimum has no positive counterpart, so negating it would overflow; it is accepted only
  // with a minus sign.
  if (!negative) {
    if (value == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
    value = -value;
  }
  return value;
}

}  // namespace

std::string formatMeetingTime(double seconds) {
  std::int64_t whole = 0;
  // NaN, infinities and negative times leave whole at 0; casting them unchecked would be undefined
  // or give negative fields.
  if (std::isfinite(seconds) && seconds > 0) {
    const double floored = std::floor(seconds);
    // 2^63 is exact as a double; anything at or above it has no 64-bit form.
    whole = floored >= 9223372036854775808.0 ? std::numeric_limits<std::int64_t>::max()
                                             : static_cast<std::int64_t>(floored);
  }
  char text[48];
  // 3599.9 is floored to 3599 and gives "59:59"; 3600 gives "1:00:00".
  if (whole < 3600) {
    std::snprintf(text, sizeof text, "%02d:%02d", static_cast<int>(whole / 60),
                  static_cast<int>(whole % 60));
  } else {
    std::snprintf(text, sizeof text, "%lld:%02d:%02d", static_cast<long long>(whole / 3600),
                  static_cast<int>(whole / 60 % 60), static_cast<int>(whole % 60));
  }
  return text;
}

std::optional<double> parseMeetingTime(std::string_view text) {
  const auto trimmed = [](char c) { return c == '[' || c == ']' || c == ' '; };
  while (!text.empty() && trimmed(text.front())) text.remove_prefix(1);
  while (!text.empty() && trimmed(text.back())) text.remove_suffix(1);

  std::string colons;
  colons.reserve(text.size());
  // Walks bytes, yet a match cannot start inside another character, because UTF-8 lead and
  // continuation bytes differ.
  for (std::size_t at = 0; at < text.size();) {
    if (text.substr(at, visarga.size()) == visarga) {
      colons.push_back(':');
      at += visarga.size();
    } else {
      colons.push_back(text[at++]);
    }
  }
  const std::string ascii = Digits::map(colons, U'\u09E6', U'0');

  std::int64_t value = 0;
  bool anyPart = false;
  std::string_view rest = ascii;
  // "1:02:03" folds as 1, then 62, then 3723. A sign belongs to its own part only, so "-1:30" is
  // -60 + 30 = -30.
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string_view part = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (part.empty()) continue;
    const auto number = wholeNumber(part);
    if (!number) return std::nullopt;
    std::int64_t scaled = 0;
    if (__builtin_mul_overflow(value, std::int64_t{60}, &scaled) ||
        __builtin_add_overflow(scaled, *number, &value)) {
      return std::nullopt;
    }
    anyPart = true;
  }
  // Tells a text without numbers, such as "[]" or ":", from a real zero such as "00:00".
  if (!anyPart) return std::nullopt;
  return static_cast<double>(value);
}

}  // namespace nelva
