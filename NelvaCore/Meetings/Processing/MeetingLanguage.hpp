#pragma once

// The language a host asks a meeting to be read in, with its text form ("english", "bangla",
// "banglish"); MeetingSessionDefaults.hpp turns it into the session's settings.
//
//   auto language = parseEnum<MeetingLanguage>("banglish");   // MeetingLanguage::banglish
//   MeetingSession::fixedLanguage(*language);                  // none: each chunk by its vote
//
// Thread contract: a value type; any thread.

#include <array>
#include <string_view>

#include "NelvaCore/Foundation/EnumText.hpp"

namespace nelva {

// The spoken language of a meeting: English alone, Bangla alone, or a mix decided region by
// region. It also names the notes language.
enum class MeetingLanguage { english, bangla, banglish };

template <>
struct EnumTextTable<MeetingLanguage> {
  static constexpr std::string_view name = "meeting language";
  static constexpr std::array<EnumTextEntry<MeetingLanguage>, 3> entries{
      {{MeetingLanguage::english, "english"},
       {MeetingLanguage::bangla, "bangla"},
       {MeetingLanguage::banglish, "banglish"}}};
};

}  // namespace nelva
