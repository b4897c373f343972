#pragma once

// Two spellings of the same text for the suites of the text rules: every letter that Unicode
// can write precomposed or decomposed is rewritten one way or the other, so that a table row run
// through both must give the same decision.

#include <string>
#include <string_view>
#include <utility>

namespace nelva::testing {

namespace detail {

// precomposed, decomposed
inline constexpr std::pair<std::string_view, std::string_view> spellingPairs[] = {
    {"\u09DF", "\u09AF\u09BC"},  // য়
    {"\u09DC", "\u09A1\u09BC"},  // ড়
    {"\u09DD", "\u09A2\u09BC"},  // ঢ়
    {"\u09CB", "\u09C7\u09BE"},  // ো
    {"\u09CC", "\u09C7\u09D7"},  // ৌ
    {"\u00E9", "e\u0301"},       // é
    {"\u00C9", "E\u0301"},       // É
};

inline std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace detail

inline std::string decomposedSpelling(std::string_view text) {
  std::string result(text);
  for (auto [precomposed, decomposed] : detail::spellingPairs) {
    result = detail::replaceAll(std::move(result), precomposed, decomposed);
  }
  return result;
}

inline std::string precomposedSpelling(std::string_view text) {
  std::string result(text);
  for (auto [precomposed, decomposed] : detail::spellingPairs) {
    result = detail::replaceAll(std::move(result), decomposed, precomposed);
  }
  return result;
}

// Both spellings with a name for SCOPED_TRACE.
struct Spelling {
  const char* name;
  std::string (*spell)(std::string_view);
};

inline constexpr Spelling bothSpellings[] = {{"precomposed", precomposedSpelling},
                                             {"decomposed", decomposedSpelling}};

}  // namespace nelva::testing
