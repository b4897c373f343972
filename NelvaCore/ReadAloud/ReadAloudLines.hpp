#pragma once

// Line breaks at scalar level, for the read-aloud rules that cut a text at every line-break
// scalar, so that CR LF separates twice and empty lines stay as empty texts. Pure; any thread.
//
//   ReadAloudLines::splitAtEveryBreak("a\r\nb");   // "a", "", "b"

#include <string_view>
#include <vector>

#include "NelvaCore/Text/Unicode.hpp"

namespace nelva::ReadAloudLines {

// U+000A to U+000D, U+0085, U+2028 and U+2029.
inline bool isBreak(char32_t scalar) {
  return (scalar >= 0x0A && scalar <= 0x0D) || scalar == 0x85 || scalar == 0x2028 ||
         scalar == 0x2029;
}

// The text cut at every line-break scalar; n breaks give n + 1 pieces, empty ones included.
inline std::vector<std::string_view> splitAtEveryBreak(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (const Unicode::Scalar& scalar : Unicode::Scalars(text)) {
    if (!isBreak(scalar.value)) continue;
    pieces.push_back(text.substr(start, scalar.offset - start));
    start = scalar.offset + scalar.size;
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

}  // namespace nelva::ReadAloudLines
