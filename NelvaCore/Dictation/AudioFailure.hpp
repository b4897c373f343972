#pragma once

// The microphone failures that audio capture reports. Declared with the dictation core but kept
// header-only, since the library-wide error type carries one as its payload.

namespace nelva {

enum class AudioFailure { permissionDenied, noDevice, deviceBusy };

}  // namespace nelva
