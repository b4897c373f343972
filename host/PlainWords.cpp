#include "PlainWords.hpp"

#include "NelvaCore/Foundation/NelvaError.hpp"
#include "NelvaCore/Offload/OffloadChannel.hpp"

namespace nelva::host {

std::string counted(std::size_t count, std::string_view singular, std::string_view plural) {
  std::string word(count == 1 ? singular : plural.empty() ? std::string(singular) + "s" : plural);
  return std::to_string(count) + " " + word;
}

std::string spacedWords(std::string_view camelCase) {
  std::string words;
  for (char c : camelCase) {
    if (c >= 'A' && c <= 'Z') {
      if (!words.empty()) words += ' ';
      words += static_cast<char>(c - 'A' + 'a');
    } else {
      words += c;
    }
  }
  return words;
}

bool isPairingKeyMismatch(std::string_view failure) {
  // With pre-shared keys a key that differs shows as the first encrypted record failing its
  // check: the client hears the server's "bad record mac" alert, the server "decryption failed
  // or bad record mac".
  return failure.find("bad record mac") != std::string_view::npos;
}

std::string plainError(const std::exception& error) {
  if (const auto* channel = dynamic_cast<const OffloadChannelError*>(&error)) {
    switch (channel->kind()) {
      case OffloadChannelError::Kind::failed:
        if (isPairingKeyMismatch(channel->text())) return std::string(pairingKeyMismatch);
        return "the connection failed: " + channel->text();
      case OffloadChannelError::Kind::timedOut: return "the server did not answer in time";
      case OffloadChannelError::Kind::closed: return "the server closed the connection";
    }
  }
  const auto* nelva = dynamic_cast<const NelvaError*>(&error);
  if (!nelva) return error.what();
  switch (nelva->kind()) {
    case NelvaError::Kind::modelMissing: return "speech model missing: " + nelva->text();
    case NelvaError::Kind::notImplemented: return "not available here: " + nelva->text();
    case NelvaError::Kind::audio:
      return "the microphone failed (" +
             (nelva->audioFailure() ? std::string(toString(*nelva->audioFailure())) : "") + ")";
    case NelvaError::Kind::engineNotReady: return "the speech engine is not ready";
    case NelvaError::Kind::deadlineExceeded: return "the speech engine did not finish in time";
  }
  return error.what();
}

}  // namespace nelva::host
