#include "NelvaCore/Foundation/NelvaError.hpp"

#include <utility>

namespace nelva {

NelvaError::NelvaError(Kind kind, std::string text, std::optional<AudioFailure> audio)
    : kind_(kind), text_(std::move(text)), audio_(audio) {
  diagnostic_ = std::string(toString(kind_));
  if (kind_ == Kind::notImplemented || kind_ == Kind::modelMissing) {
    diagnostic_ += "(" + text_ + ")";
  } else if (audio_) {
    diagnostic_ += "(" + std::string(toString(*audio_)) + ")";
  }
}

NelvaError NelvaError::notImplemented(std::string text) {
  return NelvaError(Kind::notImplemented, std::move(text), std::nullopt);
}
NelvaError NelvaError::modelMissing(std::string text) {
  return NelvaError(Kind::modelMissing, std::move(text), std::nullopt);
}
NelvaError NelvaError::audio(AudioFailure failure) { return NelvaError(Kind::audio, {}, failure); }
NelvaError NelvaError::engineNotReady() {
  return NelvaError(Kind::engineNotReady, {}, std::nullopt);
}
NelvaError NelvaError::deadlineExceeded() {
  return NelvaError(Kind::deadlineExceeded, {}, std::nullopt);
}

bool NelvaError::operator==(const NelvaError& other) const {
  return kind_ == other.kind_ && text_ == other.text_ && audio_ == other.audio_;
}

}  // namespace nelva
