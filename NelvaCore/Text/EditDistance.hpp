#pragma once

// Levenshtein distance: the number of single-element insertions, deletions and substitutions
// (each of cost 1) that turn one sequence into another. Memory is two rows; time is the product
// of the lengths. Pure; any thread.
//
//   std::size_t d = EditDistance::scalars("flaw", "lawn");                        // 2
//   std::size_t w = EditDistance::levenshtein(std::vector{1, 2, 3}, std::vector{1, 3});  // 1

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <ranges>
#include <string_view>
#include <vector>

namespace nelva::EditDistance {

template <std::ranges::forward_range A, std::ranges::forward_range B>
requires std::equality_comparable_with<std::ranges::range_reference_t<A>,
                                       std::ranges::range_reference_t<B>>
    std::size_t levenshtein(const A& a, const B& b) {
  const auto lengthA = static_cast<std::size_t>(std::ranges::distance(a));
  const auto lengthB = static_cast<std::size_t>(std::ranges::distance(b));
  if (lengthA == 0) return lengthB;
  if (lengthB == 0) return lengthA;
  std::vector<std::size_t> previous(lengthB + 1);
  std::vector<std::size_t> current(lengthB + 1);
  for (std::size_t j = 0; j <= lengthB; ++j) previous[j] = j;
  std::size_t i = 0;
  for (const auto& x : a) {
    ++i;
    current[0] = i;
    std::size_t j = 0;
    for (const auto& y : b) {
      ++j;
      std::size_t substitution = previous[j - 1] + (x == y ? 0 : 1);
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
    }
    std::swap(previous, current);
  }
  return previous[lengthB];
}

// The distance between the Unicode scalars of two texts; no case folding, no normalisation
// (callers lowercase first for case-blind distances).
std::size_t scalars(std::string_view a, std::string_view b);

}  // namespace nelva::EditDistance
