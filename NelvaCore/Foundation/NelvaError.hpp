#pragma once

// The library-wide error: something an operation needs is missing, not ready or too late.
// It carries only what is missing; user-facing wording belongs to the host.
//
//   throw NelvaError::modelMissing("zipformer-bn");
//   catch (const NelvaError& e) { if (e.kind() == NelvaError::Kind::modelMissing) ... e.text() }

#include <array>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "NelvaCore/Foundation/AudioFailure.hpp"
#include "NelvaCore/Foundation/EnumText.hpp"

namespace nelva {

class NelvaError : public std::exception {
 public:
  enum class Kind { notImplemented, modelMissing, audio, engineNotReady, deadlineExceeded };

  static NelvaError notImplemented(std::string text);
  static NelvaError modelMissing(std::string text);
  static NelvaError audio(AudioFailure failure);
  static NelvaError engineNotReady();
  static NelvaError deadlineExceeded();

  Kind kind() const { return kind_; }
  // The payload text of notImplemented and modelMissing; empty for the other cases.
  const std::string& text() const { return text_; }
  // The payload of audio; none for the other cases.
  std::optional<AudioFailure> audioFailure() const { return audio_; }

  // Same case and equal payloads.
  bool operator==(const NelvaError& other) const;

  // A diagnostic form such as "modelMissing(zipformer-bn)", for logs and test output only.
  const char* what() const noexcept override { return diagnostic_.c_str(); }

 private:
  NelvaError(Kind kind, std::string text, std::optional<AudioFailure> audio);

  Kind kind_;
  std::string text_;
  std::optional<AudioFailure> audio_;
  std::string diagnostic_;
};

template <>
struct EnumTextTable<NelvaError::Kind> {
  static constexpr std::string_view name = "error kind";
  static constexpr std::array<EnumTextEntry<NelvaError::Kind>, 5> entries{
      {{NelvaError::Kind::notImplemented, "notImplemented"},
       {NelvaError::Kind::modelMissing, "modelMissing"},
       {NelvaError::Kind::audio, "audio"},
       {NelvaError::Kind::engineNotReady, "engineNotReady"},
       {NelvaError::Kind::deadlineExceeded, "deadlineExceeded"}}};
};

}  // namespace nelva
