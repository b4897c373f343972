#pragma once

// The voices a user chooses for reading aloud: EnglishVoice for the English engine
// (ChatterboxEngine), ReadAloudVoice for the Bangla one (IndicSpeakEngine). Each has three named
// voices and `mac`, the system's own voice, which the engines render with the first named voice.
// The text form is the raw value (a lowercase first name, or "mac"); JSON codes it as that text.
//
//   auto voice = parseEnum<EnglishVoice>("maya");      // none for any other text
//   title(EnglishVoice::mac);                          // "Mac voice"
//   folder(EnglishVoice::maya);                        // <bundle>/ChatterboxVoices/maya
//   speakerFor(ReadAloudVoice::mac);                   // "Rani"
//
// Pure values and lookups; any thread.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "NelvaCore/Foundation/EnumText.hpp"

namespace nelva {

enum class EnglishVoice { maya, james, olivia, mac };

template <>
struct EnumTextTable<EnglishVoice> {
  static constexpr std::string_view name = "English voice";
  static constexpr std::array<EnumTextEntry<EnglishVoice>, 4> entries{
      {{EnglishVoice::maya, "maya"},
       {EnglishVoice::james, "james"},
       {EnglishVoice::olivia, "olivia"},
       {EnglishVoice::mac, "mac"}}};
};

enum class ReadAloudVoice { rani, arif, nila, mac };

template <>
struct EnumTextTable<ReadAloudVoice> {
  static constexpr std::string_view name = "read-aloud voice";
  static constexpr std::array<EnumTextEntry<ReadAloudVoice>, 4> entries{
      {{ReadAloudVoice::rani, "rani"},
       {ReadAloudVoice::arif, "arif"},
       {ReadAloudVoice::nila, "nila"},
       {ReadAloudVoice::mac, "mac"}}};
};

// The name with a capital initial; "Mac voice" for mac.
std::string title(EnglishVoice voice);
std::string title(ReadAloudVoice voice);

// The voice's reference-audio folder: the raw value inside the library resource folder
// "ChatterboxVoices"; none for mac and when the resource folder is missing.
std::optional<std::filesystem::path> folder(EnglishVoice voice);
// The voice the English engine renders: the first named voice for mac, else the voice itself.
EnglishVoice renderedVoice(EnglishVoice voice);

// The Bangla model's speaker identifier of a named voice (its title); none for mac.
std::optional<std::string> speaker(ReadAloudVoice voice);
// The speaker sent to the sidecar: the voice's own, the first named voice's for mac.
std::string speakerFor(ReadAloudVoice voice);

}  // namespace nelva
