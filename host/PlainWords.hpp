#pragma once

// The host's lines for a user in plain words: counts that agree in number ("1 chunk",
// "3 chunks"), and the library's errors said as what happened ("speech model missing:
// zipformer-bn") rather than as the engine's case names ("modelMissing(zipformer-bn)"), which
// stay in --report and the JSON.
//
//   say("meeting: " + counted(chunks.size(), "chunk"));
//   say("meeting failed: " + plainError(error));
//
// Pure functions.

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>

namespace nelva::host {

// "1 line", "2 lines"; the plural is the singular and "s" unless given.
std::string counted(std::size_t count, std::string_view singular, std::string_view plural = {});

// An enumeration's text as words: "writingNotes" is "writing notes".
std::string spacedWords(std::string_view camelCase);

// What a failure means for the user: the library's NelvaError and a phone connection's
// OffloadChannelError in words, anything else its text.
std::string plainError(const std::exception& error);

// What a phone hears when its pairing key is not the server's, and what to do about it.
inline constexpr std::string_view pairingKeyMismatch =
    "the pairing key does not match the server's: pair this phone again with the link that "
    "nelva phone serve prints";

// Whether a TLS failure's text is what a pairing key that does not match gives.
bool isPairingKeyMismatch(std::string_view failure);

}  // namespace nelva::host
