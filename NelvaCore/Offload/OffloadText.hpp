#pragma once

// Texts that come from outside the program (a pairing link's values, the computer id file) must be
// UTF-8 before they become fields.

#include <string_view>

namespace nelva::OffloadText {

// True when every byte belongs to a well-formed UTF-8 sequence (a written U+FFFD counts as one).
bool isWellFormedUTF8(std::string_view text);

}  // namespace nelva::OffloadText
