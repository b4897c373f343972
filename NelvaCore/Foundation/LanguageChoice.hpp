#pragma once

// The user's dictation language choice, which the shared speech types carry. Coded in JSON as its
// raw value ("auto", "english", "bangla").

#include <array>
#include <string_view>

#include "NelvaCore/Foundation/EnumText.hpp"

namespace nelva {

enum class LanguageChoice { auto_, english, bangla };

template <>
struct EnumTextTable<LanguageChoice> {
  static constexpr std::string_view name = "language choice";
  static constexpr std::array<EnumTextEntry<LanguageChoice>, 3> entries{
      {{LanguageChoice::auto_, "auto"},
       {LanguageChoice::english, "english"},
       {LanguageChoice::bangla, "bangla"}}};
};

}  // namespace nelva
