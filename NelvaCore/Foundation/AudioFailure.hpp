#pragma once

// The microphone failures that audio capture reports; the library-wide error type carries one as
// its payload, so they sit beside it.

#include <array>
#include <string_view>

#include "NelvaCore/Foundation/EnumText.hpp"

namespace nelva {

enum class AudioFailure { permissionDenied, noDevice, deviceBusy };

template <>
struct EnumTextTable<AudioFailure> {
  static constexpr std::string_view name = "audio failure";
  static constexpr std::array<EnumTextEntry<AudioFailure>, 3> entries{
      {{AudioFailure::permissionDenied, "permissionDenied"},
       {AudioFailure::noDevice, "noDevice"},
       {AudioFailure::deviceBusy, "deviceBusy"}}};
};

}  // namespace nelva
