#include "NelvaCore/Dictation/LastRecording.hpp"

#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>

#include "NelvaCore/Foundation/AtomicFile.hpp"
#include "NelvaCore/Foundation/Diagnostics.hpp"
#include "NelvaCore/Foundation/NelvaFolders.hpp"
#include "NelvaCore/Foundation/SpeechTypes.hpp"

namespace nelva {

namespace {

namespace fs = std::filesystem;

void appendText(std::vector<std::uint8_t>& bytes, std::string_view text) {
  bytes.insert(bytes.end(), text.begin(), text.end());
}

void appendUInt16(std::vector<std::uint8_t>& bytes, std::uint16_t value) {
  bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
  bytes.push_back(static_cast<std::uint8_t>(value >> 8));
}

void appendUInt32(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) {
    bytes.push_back(static_cast<std::uint8_t>((value >> shift) & 0xFF));
  }
}

std::string infoText(const LastRecording::Info& info) {
  Json json;
  to_json(json, info);
  try {
    return JsonFields::pretty(json);
  } catch (const Json::exception& error) {
    // A text that is not UTF-8 has no JSON form.
    throw JsonEncodingError(std::string("info.json cannot be written: ") + error.what());
  }
}

}  // namespace

LastRecording::LastRecording(std::optional<fs::path> given)
    : folder(given ? std::move(*given) : defaultFolder()) {}

fs::path LastRecording::defaultFolder() { return NelvaFolders::root() / "LastRecording"; }

bool LastRecording::keep(std::span<const float> samples, const Info& info) const {
  if (static_cast<double>(samples.size()) / nelvaSampleRate < minimumSeconds) return false;
  if (samples.size() > maximumSamples) {
    throw std::length_error("a recording of more than 2147483629 samples has no WAVE form");
  }
  // The description is encoded first, so that a description without a JSON form changes
  // nothing on disk.
  const std::string description = infoText(info);
  const std::vector<std::uint8_t> audio = wav(samples);

  createFolders(folder, ownerOnlyFolder);
  writeFileAtomically(audioURL(),
                      std::string_view(reinterpret_cast<const char*>(audio.data()), audio.size()),
                      ownerOnly);
  try {
    writeFileAtomically(infoURL(), description, ownerOnly);
  } catch (const std::system_error&) {
    // The new audio is in place; the old description must not stay beside it, describing
    // another dictation. Without a description the recording reads as absent.
    std::error_code removed;
    fs::remove(infoURL(), removed);
    if (removed) {
      Diagnostics::report("LastRecording", "stale description could not be removed",
                          removed.message());
      std::error_code ignored;
      fs::remove(audioURL(), ignored);
    }
    throw;
  }
  return true;
}

std::optional<LastRecording::Info> LastRecording::info() const {
  try {
    return JsonFields::parse(readWholeFile(infoURL())).get<Info>();
  } catch (const std::system_error&) {
    return std::nullopt;
  } catch (const JsonDecodingError&) {
    return std::nullopt;
  }
}

void LastRecording::remove() const {
  std::error_code ignored;
  fs::remove(audioURL(), ignored);
  fs::remove(infoURL(), ignored);
  // Removes the folder only when it is empty: it may be a folder the caller keeps other things in.
  fs::remove(folder, ignored);
}

std::vector<std::uint8_t> LastRecording::wav(std::span<const float> samples) {
  if (samples.size() > maximumSamples) {
    throw std::length_error("a recording of more than 2147483629 samples has no WAVE form");
  }
  const auto dataSize = static_cast<std::uint32_t>(2 * samples.size());
  std::vector<std::uint8_t> bytes;
  bytes.reserve(44 + static_cast<std::size_t>(dataSize));
  appendText(bytes, "RIFF");
  appendUInt32(bytes, 36 + dataSize);
  appendText(bytes, "WAVE");
  appendText(bytes, "fmt ");
  appendUInt32(bytes, 16);     // format chunk size
  appendUInt16(bytes, 1);      // PCM
  appendUInt16(bytes, 1);      // one channel
  appendUInt32(bytes, 16000);  // samples per second
  appendUInt32(bytes, 32000);  // bytes per second
  appendUInt16(bytes, 2);      // bytes per frame
  appendUInt16(bytes, 16);     // bits per sample
  appendText(bytes, "data");
  appendUInt32(bytes, dataSize);
  for (float sample : samples) {
    // Not-a-number fails the first test and so counts as full scale.
    const float scaled = sample < 1.0f ? std::max(sample, -1.0f) * 32767.0f : 32767.0f;
    appendUInt16(bytes, static_cast<std::uint16_t>(static_cast<std::int16_t>(scaled)));
  }
  return bytes;
}

void to_json(Json& json, const LastRecording::Info& info) {
  json = Json::object();
  JsonFields::set<JsonForms::ISODate>(json, "created", info.created);
  JsonFields::setOptional(json, "appBundleID", info.appBundleID);
  JsonFields::set<double>(json, "seconds", info.seconds);
  JsonFields::set<std::string>(json, "live", info.live);
  JsonFields::set<std::vector<std::string>>(json, "secondPass", info.secondPass);
  JsonFields::set<std::string>(json, "merged", info.merged);
  JsonFields::set<std::string>(json, "final", info.final);
}

void from_json(const Json& json, LastRecording::Info& info) {
  LastRecording::Info decoded;
  decoded.created = JsonFields::required<JsonForms::ISODate>(json, "created");
  decoded.appBundleID = JsonFields::optional<std::string>(json, "appBundleID");
  decoded.seconds = JsonFields::required<double>(json, "seconds");
  decoded.live = JsonFields::required<std::string>(json, "live");
  decoded.secondPass = JsonFields::required<std::vector<std::string>>(json, "secondPass");
  decoded.merged = JsonFields::required<std::string>(json, "merged");
  decoded.final = JsonFields::required<std::string>(json, "final");
  info = std::move(decoded);
}

}  // namespace nelva
