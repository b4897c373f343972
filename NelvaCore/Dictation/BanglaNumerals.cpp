#include "NelvaCore/Dictation/BanglaNumerals.hpp"

#include "NelvaCore/Text/Digits.hpp"

namespace nelva::BanglaNumerals {

std::string format(std::int64_t value) {
  // The magnitude in unsigned arithmetic, which also holds that of the most negative value.
  const std::uint64_t magnitude =
      value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  const std::string digits = std::to_string(magnitude);
  std::string grouped;
  if (digits.size() < 4) {
    grouped = digits;
  } else {
    const std::size_t head = digits.size() - 3;
    // The leftmost group has one digit when the head has an odd count.
    for (std::size_t i = 0; i < head; ++i) {
      if (i > 0 && (head - i) % 2 == 0) grouped += ',';
      grouped += digits[i];
    }
    grouped += ',';
    grouped += digits.substr(head);
  }
  return (value < 0 ? "-" : "") + Digits::toBangla(grouped);
}

}  // namespace nelva::BanglaNumerals
