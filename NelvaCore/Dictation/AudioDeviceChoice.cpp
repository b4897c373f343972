/*
 * Looks up a stored uid among the available devices by exact match, once for the id to use and
 * once for the picker's rows. Both fall back to the system default, so what the picker says agrees
 * with what is pinned.
 */
#include "NelvaCore/Dictation/AudioDeviceChoice.hpp"

#include <algorithm>

namespace nelva::AudioDeviceChoice {

std::optional<std::uint32_t> resolve(std::string_view chosenUID,
                                     const std::vector<AudioDeviceInfo>& available,
                                     std::optional<std::uint32_t> systemDefaultID) {
  if (chosenUID.empty()) return systemDefaultID;
  for (const auto& device : available) {
    if (device.uid == chosenUID) return device.id;
  }
  // Reached when the chosen device is absent; the result is empty if the caller passed no default.
  return systemDefaultID;
}

std::vector<std::pair<std::string, std::string>> options(
    std::string_view chosenUID, const std::vector<AudioDeviceInfo>& available,
    const std::optional<std::string>& defaultName) {
  std::vector<std::pair<std::string, std::string>> rows;
  rows.emplace_back(std::string(systemDefault),
                    defaultName ? "System default (" + *defaultName + ")" : "System default");
  for (const auto& device : available) rows.emplace_back(device.uid, device.name);
  const bool connected = std::any_of(available.begin(), available.end(),
                                     [&](const AudioDeviceInfo& d) { return d.uid == chosenUID; });
  // Keeps an absent choice visible as a row; the empty choice already has the first one.
  if (!chosenUID.empty() && !connected) {
    rows.emplace_back(std::string(chosenUID), "Chosen mic (not connected): using system default");
  }
  return rows;
}

}  // namespace nelva::AudioDeviceChoice
