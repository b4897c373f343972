/*
 * Finds a cheapest word-by-word alignment of two lists and can print or count its steps. Each word
 * is reduced to a key and each distinct key to an integer; a table then holds the lowest edit cost
 * for every pair of list beginnings. The walk back from the table's last cell collects the steps
 * in reverse, and a final reversal puts them in reading order. Matching keys cost nothing, whether
 * the spelling is the same or not, and every other step costs one.
 */
#include "NelvaCore/Text/WordDiff.hpp"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <unordered_map>

#include "NelvaCore/Text/TextTokens.hpp"
#include "NelvaCore/Text/Unicode.hpp"

namespace nelva {

std::string toString(const WordDiffOp& op) {
  auto index = [](const std::optional<std::size_t>& i) { return i ? std::to_string(*i) : "-"; };
  switch (op.kind) {
    case WordDiffOp::Kind::same:
      return "same(wet: " + index(op.wet) + ", dry: " + index(op.dry) + ")";
    case WordDiffOp::Kind::restyled:
      return "restyled(wet: " + index(op.wet) + ", dry: " + index(op.dry) + ")";
    case WordDiffOp::Kind::changed:
      return "changed(wet: " + index(op.wet) + ", dry: " + index(op.dry) + ")";
    case WordDiffOp::Kind::inserted: return "inserted(dry: " + index(op.dry) + ")";
    case WordDiffOp::Kind::deleted: return "deleted(wet: " + index(op.wet) + ")";
  }
  return "?";
}

namespace WordDiff {

namespace {

// A word of punctuation alone has an empty core. Using the whole word then keeps "!" and "?" from
// sharing an empty key and passing as a match.
std::string keyOf(const std::string& word) {
  std::string core = TextTokens::core(word);
  return Unicode::canonicalKey(Unicode::lowercased(core.empty() ? word : core));
}

}  // namespace

std::vector<WordDiffOp> align(std::span<const std::string> wet, std::span<const std::string> dry) {
  const std::size_t n = wet.size();
  const std::size_t m = dry.size();

  // Keys become small numbers once, so the table compares integers rather than texts.
  std::unordered_map<std::string, std::uint32_t> ids;
  auto idOf = [&](const std::string& word) {
    // The size is read before the insertion, so new keys get 0, 1, 2 and so on, while a known key
    // keeps its number. Both lists must use this one map for their numbers to be comparable.
    auto [it, inserted] = ids.try_emplace(keyOf(word), static_cast<std::uint32_t>(ids.size()));
    return it->second;
  };
  std::vector<std::uint32_t> wetKeys(n);
  std::vector<std::uint32_t> dryKeys(m);
  for (std::size_t i = 0; i < n; ++i) wetKeys[i] = idOf(wet[i]);
  for (std::size_t j = 0; j < m; ++j) dryKeys[j] = idOf(dry[j]);

  // Counts never exceed n + m; 32-bit cells halve the table that the walk back needs.
  if (n + m >= UINT32_MAX) throw std::length_error("word lists too long to align");
  const std::size_t columns = m + 1;
  std::vector<std::uint32_t> d((n + 1) * columns);
  auto at = [&](std::size_t i, std::size_t j) -> std::uint32_t& { return d[i * columns + j]; };
  // Along the borders one list is empty: i words need i deletions, and j words need j insertions.
  for (std::size_t i = 0; i <= n; ++i) at(i, 0) = static_cast<std::uint32_t>(i);
  for (std::size_t j = 0; j <= m; ++j) at(0, j) = static_cast<std::uint32_t>(j);
  for (std::size_t i = 1; i <= n; ++i) {
    const std::uint32_t* above = &d[(i - 1) * columns];
    std::uint32_t* row = &d[i * columns];
    const std::uint32_t wetKey = wetKeys[i - 1];
    for (std::size_t j = 1; j <= m; ++j) {
      // For wet "a b" and dry "b", the last cell takes the diagonal 1 + 0 over the gap 1 + 1. The
      // walk back then gives deleted(0), same(1, 0).
      const std::uint32_t diagonal = above[j - 1] + (wetKey == dryKeys[j - 1] ? 0u : 1u);
      const std::uint32_t gap = std::min(above[j], row[j - 1]) + 1;
      row[j] = std::min(diagonal, gap);
    }
  }

  std::vector<WordDiffOp> ops;
  ops.reserve(std::max(n, m));
  std::size_t i = n;
  std::size_t j = m;
  while (i > 0 || j > 0) {
    if (i > 0 && j > 0) {
      bool sameKey = wetKeys[i - 1] == dryKeys[j - 1];
      // Testing the diagonal first settles ties. For wet "a b" and dry "c", both routes cost 2,
      // and the result is deleted(0), changed(1, 0).
      if (at(i, j) == at(i - 1, j - 1) + (sameKey ? 0u : 1u)) {
        if (!sameKey) {
          ops.push_back(WordDiffOp::changed(i - 1, j - 1));
        } else if (Unicode::canonicallyEqual(wet[i - 1], dry[j - 1])) {
          ops.push_back(WordDiffOp::same(i - 1, j - 1));
        } else {
          ops.push_back(WordDiffOp::restyled(i - 1, j - 1));
        }
        --i;
        --j;
        continue;
      }
    }
    // With j at 0 the cell equals i, so this test holds and the insertion branch never takes j
    // below zero.
    if (i > 0 && at(i, j) == at(i - 1, j) + 1) {
      ops.push_back(WordDiffOp::deleted(i - 1));
      --i;
    } else {
      ops.push_back(WordDiffOp::inserted(j - 1));
      --j;
    }
  }
  std::reverse(ops.begin(), ops.end());
  return ops;
}

std::vector<WordDiffOp> align(std::string_view wet, std::string_view dry) {
  auto wetWords = TextTokens::words(wet);
  auto dryWords = TextTokens::words(dry);
  return align(std::span<const std::string>(wetWords), std::span<const std::string>(dryWords));
}

std::size_t editCount(std::span<const WordDiffOp> ops) {
  // For steps produced by align, this equals the last cell of the table.
  return static_cast<std::size_t>(std::count_if(ops.begin(), ops.end(), [](const WordDiffOp& op) {
    return op.kind == WordDiffOp::Kind::changed || op.kind == WordDiffOp::Kind::inserted ||
           op.kind == WordDiffOp::Kind::deleted;
  }));
}

}  // namespace WordDiff

}  // namespace nelva
