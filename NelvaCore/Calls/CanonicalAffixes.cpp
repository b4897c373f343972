#include "NelvaCore/Calls/CanonicalAffixes.hpp"

#include "NelvaCore/Text/Unicode.hpp"

namespace nelva {

// Canonically equal texts have the same number of characters, so the candidate is the text's
// first (or last) as many characters as the affix has.
std::optional<std::size_t> canonicalPrefixEnd(std::string_view text, std::string_view prefix) {
  if (prefix.empty()) return 0;
  const std::size_t count = Unicode::graphemeCount(prefix);
  const auto characters = Unicode::graphemes(text);
  if (characters.size() < count) return std::nullopt;
  std::size_t end = 0;
  for (std::size_t i = 0; i < count; ++i) end += characters[i].size();
  if (!Unicode::canonicallyEqual(text.substr(0, end), prefix)) return std::nullopt;
  return end;
}

std::optional<std::size_t> canonicalSuffixStart(std::string_view text, std::string_view suffix) {
  if (suffix.empty()) return text.size();
  const std::size_t count = Unicode::graphemeCount(suffix);
  const auto characters = Unicode::graphemes(text);
  if (characters.size() < count) return std::nullopt;
  std::size_t start = text.size();
  for (std::size_t i = 0; i < count; ++i) start -= characters[characters.size() - 1 - i].size();
  if (!Unicode::canonicallyEqual(text.substr(start), suffix)) return std::nullopt;
  return start;
}

}  // namespace nelva
