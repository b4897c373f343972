#pragma once

// The microphone picker: which device a stored choice pins, and the picker's rows. A stored
// choice is a device's persistent uid; the empty choice means the system default input.
//
//   auto rows = AudioDeviceChoice::options(stored, backend->inputDevices(), defaultName);
//   capture->useInputDevice(AudioDeviceChoice::resolve(stored, devices, defaultID));
//
// Pure functions; safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "NelvaCore/Platform/AudioEngine.hpp"

namespace nelva::AudioDeviceChoice {

inline constexpr std::string_view systemDefault = "";

// The empty choice gives the system default; otherwise the id of the first available device with
// that uid, and the system default when none has it.
std::optional<std::uint32_t> resolve(std::string_view chosenUID,
                                     const std::vector<AudioDeviceInfo>& available,
                                     std::optional<std::uint32_t> systemDefaultID);

// The rows in display order, each (uid, title): "System default" (with the default device's
// name in parentheses when known), then every available device, then, for a choice that is not
// connected, the choice itself as "Chosen mic (not connected): using system default".
std::vector<std::pair<std::string, std::string>> options(
    std::string_view chosenUID, const std::vector<AudioDeviceInfo>& available,
    const std::optional<std::string>& defaultName);

}  // namespace nelva::AudioDeviceChoice
