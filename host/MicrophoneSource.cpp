#include "MicrophoneSource.hpp"

#include <chrono>
#include <string>
#include <thread>

#include "NelvaCore/Dictation/AudioDeviceChoice.hpp"

namespace nelva::host {

namespace {

std::optional<std::string> defaultTitle(AudioBackend& backend) {
  if (auto device = backend.defaultInputDevice()) return device->name;
  return std::nullopt;
}

}  // namespace

ChosenMicrophone chooseMicrophone(AudioBackend& backend, const std::string& asked) {
  const auto devices = backend.inputDevices();
  std::string uid =
      asked == defaultDeviceName ? std::string(AudioDeviceChoice::systemDefault) : asked;
  for (const AudioDeviceInfo& device : devices) {
    if (device.name == asked && device.uid != asked) uid = device.uid;
  }
  // Its own rows say what the choice comes to: the device's title, or "not connected".
  const auto rows = AudioDeviceChoice::options(uid, devices, defaultTitle(backend));
  ChosenMicrophone chosen{.device = AudioDeviceChoice::resolve(uid, devices, std::nullopt)};
  chosen.connected = uid.empty() || chosen.device.has_value();
  // One that is not there is recorded through the system default, and named as that: the
  // picker's own row for it ("Chosen mic (not connected)") reads as if it were used.
  chosen.title = rows.front().second;
  for (const auto& [rowUID, title] : rows) {
    if (chosen.connected && !uid.empty() && rowUID == uid) chosen.title = title;
  }
  return chosen;
}

int listMicrophones(AudioBackend& backend, std::FILE* out, std::FILE* err) {
  const auto devices = backend.inputDevices();
  if (devices.empty()) {
    std::fputs(
        "nelva: no microphone found: the sound server (PulseAudio or PipeWire) did not "
        "answer or has no input\n",
        err);
    return 1;
  }
  for (const auto& [uid, title] : AudioDeviceChoice::options(AudioDeviceChoice::systemDefault,
                                                             devices, defaultTitle(backend))) {
    const std::string line =
        (uid.empty() ? std::string(defaultDeviceName) : uid) + "\t" + title + "\n";
    std::fputs(line.c_str(), out);
  }
  std::fflush(out);
  return 0;
}

DictationSource microphoneSource(std::shared_ptr<AudioBackend> backend,
                                 std::optional<std::uint32_t> device, const InterruptSignals& stop,
                                 InterruptSignals::Watch watch, std::optional<double> seconds) {
  return {.backend = std::move(backend),
          .device = device,
          .waitForRelease =
              [&stop, watch, seconds](std::stop_token token) {
                // The limit counts from the press, which is when the release is first waited for.
                std::optional<std::chrono::steady_clock::time_point> until;
                if (seconds) {
                  until = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(*seconds));
                }
                return stop.wait(watch, until, token);
              },
          // A live microphone always has more to give: the tail is waited for in full.
          .waitUntilDrained =
              [](std::chrono::milliseconds bound) {
                std::this_thread::sleep_for(bound);
                return false;
              }};
}

}  // namespace nelva::host
