#include "NelvaCore/Text/BanglaNormalization.hpp"

#include <optional>

#include "NelvaCore/Text/Unicode.hpp"

namespace nelva::BanglaNormalization {

namespace {

std::optional<char32_t> precomposedLetter(char32_t consonant) {
  for (const NuktaLetter& row : precomposed) {
    if (row.consonant == consonant) return row.precomposed;
  }
  return std::nullopt;
}

}  // namespace

std::string precomposeNukta(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  Unicode::Scalars scalars(text);
  for (auto it = scalars.begin(); it != scalars.end(); ++it) {
    Unicode::Scalar current = *it;
    auto letter = precomposedLetter(current.value);
    auto next = std::next(it);
    if (letter && next != scalars.end() && next->value == nuktaSign) {
      Unicode::appendScalar(result, *letter);
      it = next;
      continue;
    }
    // Copied as bytes, so that anything unreadable passes through untouched.
    result.append(text.substr(current.offset, current.size));
  }
  return result;
}

}  // namespace nelva::BanglaNormalization
