#pragma once

// Levenshtein distance: the number of single-element insertions, deletions and substitutions
// (each of cost 1) that turn one sequence into another. Memory is two rows; time is the product
// of the lengths. Pure; any thread.
//
//   std::size_t d = EditDistance::scalars("flaw", "lawn");                        // 2
//   std::size_t w = EditDistance::levenshtein(std::vector{1, 2, 3}, std::vector{1, 3});  // 1
//   std::size_t b = EditDistance::bounded(std::span(x), std::span(y), 2);   // 3 means "over 2"

#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>
#include <ranges>
#include <span>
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

// The distance when it is at most `limit`, else limit + 1. Only the diagonal band of width
// 2 × limit + 1 is computed and the walk stops as soon as a whole row is over the limit, so a
// near-match test against many candidates costs little more than the length check for most of
// them. Rows of up to 64 elements live on the stack.
template <class T>
std::size_t bounded(std::span<const T> a, std::span<const T> b, std::size_t limit) {
  const std::size_t over = limit + 1;
  const std::size_t lengthA = a.size();
  const std::size_t lengthB = b.size();
  if ((lengthA > lengthB ? lengthA - lengthB : lengthB - lengthA) > limit) return over;
  if (lengthA == 0) return lengthB;
  if (lengthB == 0) return lengthA;

  constexpr std::size_t stackRow = 64;
  std::array<std::size_t, stackRow + 1> stackPrevious;
  std::array<std::size_t, stackRow + 1> stackCurrent;
  std::vector<std::size_t> heapPrevious;
  std::vector<std::size_t> heapCurrent;
  std::size_t* previous = stackPrevious.data();
  std::size_t* current = stackCurrent.data();
  if (lengthB > stackRow) {
    heapPrevious.resize(lengthB + 1);
    heapCurrent.resize(lengthB + 1);
    previous = heapPrevious.data();
    current = heapCurrent.data();
  }
  // Cells outside the band hold `over`, which every sum is capped at.
  for (std::size_t j = 0; j <= lengthB; ++j) previous[j] = j <= limit ? j : over;
  for (std::size_t i = 1; i <= lengthA; ++i) {
    const std::size_t low = i > limit ? i - limit : 0;
    const std::size_t high = std::min(lengthB, i + limit);
    std::size_t rowMinimum = over;
    std::size_t j = low;
    if (low == 0) {
      current[0] = i;
      rowMinimum = i;
      j = 1;
    } else {
      current[low - 1] = over;
    }
    for (; j <= high; ++j) {
      const std::size_t substitution = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      const std::size_t value = std::min({substitution, previous[j] + 1, current[j - 1] + 1, over});
      current[j] = value;
      rowMinimum = std::min(rowMinimum, value);
    }
    if (high < lengthB) current[high + 1] = over;
    if (rowMinimum > limit) return over;
    std::swap(previous, current);
  }
  return std::min(previous[lengthB], over);
}

// The distance between the Unicode scalars of two texts; no case folding, no normalisation
// (callers lowercase first for case-blind distances).
std::size_t scalars(std::string_view a, std::string_view b);

}  // namespace nelva::EditDistance
