#pragma once

// Line breaks as characters: line feed, vertical tab, form feed, carriage return, the pair
// CR LF (one character), U+0085, U+2028 and U+2029. Controls never join a following mark into
// one character, so these are the only characters that hold a line break. Pure; any thread.
//
//   for (std::string_view line : TextLines::split("a\r\n\nb")) { ... }   // "a", "b"

#include <string_view>
#include <vector>

#include "NelvaCore/Text/Unicode.hpp"

namespace nelva::TextLines {

// Whether one character (an extended grapheme cluster) is a line break.
inline bool isLineBreak(std::string_view character) {
  return character == "\n" || character == "\v" || character == "\f" || character == "\r" ||
         character == "\r\n" || character == "\u0085" || character == "\u2028" ||
         character == "\u2029";
}

// The text cut at every line break, empty lines left out; nothing is trimmed.
inline std::vector<std::string_view> split(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  std::size_t at = 0;
  for (std::string_view character : Unicode::graphemes(text)) {
    if (isLineBreak(character)) {
      if (at > start) lines.push_back(text.substr(start, at - start));
      start = at + character.size();
    }
    at += character.size();
  }
  if (text.size() > start) lines.push_back(text.substr(start));
  return lines;
}

}  // namespace nelva::TextLines
