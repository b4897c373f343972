#pragma once

// Prefix and suffix tests as the library compares text: whole characters, canonical equivalence
// ("é" written as e and U+0301 ends with "é", but "ś" does not end with "s"). They give where
// the affix ends or begins in the caller's text, so it can be cut off there. Pure; any thread.
//
//   if (auto cut = canonicalSuffixStart(title, " – WhatsApp")) title = title.substr(0, *cut);

#include <cstddef>
#include <optional>
#include <string_view>

namespace nelva {

// The byte length of the start of `text` that is canonically equal to `prefix`; none when text
// does not begin with it.
std::optional<std::size_t> canonicalPrefixEnd(std::string_view text, std::string_view prefix);
// The byte offset where the end of `text` that is canonically equal to `suffix` begins; none
// when text does not end with it.
std::optional<std::size_t> canonicalSuffixStart(std::string_view text, std::string_view suffix);

inline bool canonicallyStartsWith(std::string_view text, std::string_view prefix) {
  return canonicalPrefixEnd(text, prefix).has_value();
}
inline bool canonicallyEndsWith(std::string_view text, std::string_view suffix) {
  return canonicalSuffixStart(text, suffix).has_value();
}

}  // namespace nelva
