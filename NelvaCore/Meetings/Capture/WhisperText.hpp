#pragma once

// Whisper's English text made fit for a transcript line: the notes it writes in brackets or
// parentheses ("[MUSIC]", "(laughs)") go, and white space is folded to single spaces. The word
// count judges whether a reading holds enough words for its length of speech.
//
//   WhisperText::clean("(sighs) so  [inaudible] yes\n");   // "so yes"
//   WhisperText::words("Well... 42 % done");               // 2
//
// Pure functions; any thread may call them.

#include <cstddef>
#include <string>
#include <string_view>

namespace nelva::WhisperText {

// Every bracketed or parenthesised stretch (not nested, possibly across lines) becomes one
// space; the rest is cut at white space and joined with single spaces.
std::string clean(std::string_view text);

// The pieces of clean(text) that hold at least one letter.
std::size_t words(std::string_view text);

}  // namespace nelva::WhisperText
