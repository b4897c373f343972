#include "NelvaCore/Foundation/NelvaError.hpp"

#include <utility>

namespace nelva {

NelvaError::NelvaError(Kind kind, std::string text, std::optional<AudioFailure> audio)
    : kind_(kind), text_(std::move(text)), audio_(audio) {
  diagnostic_ = toString(kind_);
  if (kind_ == Kind::notImplemented || kind_ == Kind::modelMissing) {
    diagnostic_ += "(" + text_ + ")";
  } else if (audio_) {
    diagnostic_ += std::string("(") + toString(*audio_) + ")";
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

const char* toString(NelvaError::Kind kind) {
  switch (kind) {
    case NelvaError::Kind::notImplemented: return "notImplemented";
    case NelvaError::Kind::modelMissing: return "modelMissing";
    case NelvaError::Kind::audio: return "audio";
    case NelvaError::Kind::engineNotReady: return "engineNotReady";
    case NelvaError::Kind::deadlineExceeded: return "deadlineExceeded";
  }
  return "unknown";
}

const char* toString(AudioFailure failure) {
  switch (failure) {
    case AudioFailure::permissionDenied: return "permissionDenied";
    case AudioFailure::noDevice: return "noDevice";
    case AudioFailure::deviceBusy: return "deviceBusy";
  }
  return "unknown";
}

}  // namespace nelva
