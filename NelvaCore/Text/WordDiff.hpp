#pragma once

// Aligns the provisional words a streaming recogniser showed (`wet`) with the settled words that
// replace them (`dry`), word by word, so that the live transcript animates only what changed.
// Words are compared by a key: the word without leading and trailing punctuation (the whole word
// when nothing else is left), lowercased; equal keys are `same` when the two words are equal
// texts (canonically) and `restyled` otherwise. On equal counts a match or replacement is
// preferred to a deletion, and a deletion to an insertion. The alignment keeps a full table of
// (wet + 1) x (dry + 1) counters: it is meant for one sentence or one live segment. Pure; any
// thread.
//
//   auto ops = WordDiff::align("hello world", "Hello, world.");   // restyled(0,0), restyled(1,1)
//   std::size_t edits = WordDiff::editCount(ops);                 // 0
//   for (const WordDiffOp& op : ops) {
//     if (op.kind == WordDiffOp::Kind::inserted) animateNew(*op.dry);
//   }

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nelva {

// One step of an alignment. `wet` is set for every kind but inserted, `dry` for every kind but
// deleted; both are zero-based positions in the two word lists.
struct WordDiffOp {
  enum class Kind { same, restyled, changed, inserted, deleted };

  Kind kind = Kind::same;
  std::optional<std::size_t> wet;
  std::optional<std::size_t> dry;

  static WordDiffOp same(std::size_t wet, std::size_t dry) { return {Kind::same, wet, dry}; }
  static WordDiffOp restyled(std::size_t wet, std::size_t dry) {
    return {Kind::restyled, wet, dry};
  }
  static WordDiffOp changed(std::size_t wet, std::size_t dry) { return {Kind::changed, wet, dry}; }
  static WordDiffOp inserted(std::size_t dry) { return {Kind::inserted, std::nullopt, dry}; }
  static WordDiffOp deleted(std::size_t wet) { return {Kind::deleted, wet, std::nullopt}; }

  bool operator==(const WordDiffOp&) const = default;
};

// A readable form such as "changed(wet: 0, dry: 1)" or "inserted(dry: 2)".
std::string toString(const WordDiffOp& op);

namespace WordDiff {

// The steps in reading order: every wet index appears once (same, restyled, changed, deleted),
// every dry index once (same, restyled, changed, inserted), both increasing.
std::vector<WordDiffOp> align(std::span<const std::string> wet, std::span<const std::string> dry);
// Both texts cut into tokens (TextTokens::words) and aligned.
std::vector<WordDiffOp> align(std::string_view wet, std::string_view dry);
// How many steps are changed, inserted or deleted.
std::size_t editCount(std::span<const WordDiffOp> ops);

}  // namespace WordDiff

}  // namespace nelva
