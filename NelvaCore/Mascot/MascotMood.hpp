#pragma once

// The five moods a mascot is drawn in; the host chooses one and the art shows it. The text form is
// the mood's name, matched exactly ("Idle" is not a mood).
//
//   parseEnum<MascotMood>("listening");   // MascotMood::listening
//   allValues<MascotMood>();              // idle, listening, noting, writing, paused

#include <array>
#include <string_view>

#include "NelvaCore/Foundation/EnumText.hpp"

namespace nelva {

enum class MascotMood { idle, listening, noting, writing, paused };

template <>
struct EnumTextTable<MascotMood> {
  static constexpr std::string_view name = "mascot mood";
  static constexpr std::array<EnumTextEntry<MascotMood>, 5> entries{
      {{MascotMood::idle, "idle"},
       {MascotMood::listening, "listening"},
       {MascotMood::noting, "noting"},
       {MascotMood::writing, "writing"},
       {MascotMood::paused, "paused"}}};
};

}  // namespace nelva
