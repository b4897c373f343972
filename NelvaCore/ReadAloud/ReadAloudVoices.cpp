/*
 * Derives titles, folders and speaker names from the raw text of the voice enums; titleOf serves
 * both, and its result is also the speaker identifier, so a change to the displayed name changes
 * what speaker returns.
 */
#include "NelvaCore/ReadAloud/ReadAloudVoices.hpp"

#include "NelvaCore/Foundation/NelvaResources.hpp"

namespace nelva {

namespace {

template <class Voice>
std::string titleOf(Voice voice) {
  if (voice == Voice::mac) return "Mac voice";
  std::string name(toString(voice));
  // Holds only for an initial from a to z: 'm' - 'a' + 'A' is 'M'.
  if (!name.empty()) name[0] = static_cast<char>(name[0] - 'a' + 'A');
  return name;
}

}  // namespace

std::string title(EnglishVoice voice) { return titleOf(voice); }
std::string title(ReadAloudVoice voice) { return titleOf(voice); }

EnglishVoice renderedVoice(EnglishVoice voice) {
  return voice == EnglishVoice::mac ? allValues<EnglishVoice>().front() : voice;
}

std::optional<std::filesystem::path> folder(EnglishVoice voice) {
  if (voice == EnglishVoice::mac) return std::nullopt;
  const auto voices = NelvaResources::url("ChatterboxVoices", "");
  if (!voices) return std::nullopt;
  return *voices / std::string(toString(voice)) / "";
}

std::optional<std::string> speaker(ReadAloudVoice voice) {
  if (voice == ReadAloudVoice::mac) return std::nullopt;
  return titleOf(voice);
}

std::string speakerFor(ReadAloudVoice voice) {
  // mac is replaced before the call, because speaker returns none for it and dereferencing that is
  // undefined.
  return *speaker(voice == ReadAloudVoice::mac ? allValues<ReadAloudVoice>().front() : voice);
}

}  // namespace nelva
