#pragma once

// Digit styles: Bengali digits (০ to ৯, U+09E6 to U+09EF) or ASCII digits, or whichever matches
// the dominant script of the text. The last link of the clean-up chain. Digits of other scripts
// are never touched. Pure; any thread.
//
//   // "মিটিং ৩টায়": the text is Bangla, so its digits become Bengali
//   std::string text = Digits::apply("মিটিং 3টায়", Digits::Style::matchScript);
//   std::string ascii = Digits::map(text, U'\u09E6', U'0');  // Bengali digits to ASCII

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "NelvaCore/Foundation/EnumText.hpp"
#include "NelvaCore/Foundation/Json.hpp"

namespace nelva::Digits {

enum class Style { bangla, latin, matchScript };

// Every ASCII digit becomes the Bengali digit of the same value.
std::string toBangla(std::string_view text);
// Every Bengali digit becomes the ASCII digit of the same value.
std::string toLatin(std::string_view text);
// bangla: toBangla; latin: toLatin; matchScript: toLatin when the text's dominant script is
// Latin, toBangla when it is Bengali (Bengali digits themselves count as Bengali).
std::string apply(std::string_view text, Style style);
// Every scalar from `from` to `from` + 9 becomes the scalar at the same distance from `to`;
// everything else is copied unchanged.
std::string map(std::string_view text, char32_t from, char32_t to);

}  // namespace nelva::Digits

// Parsing is exact and case-sensitive.
template <>
struct nelva::EnumTextTable<nelva::Digits::Style> {
  static constexpr std::string_view name = "digit style";
  static constexpr std::array<EnumTextEntry<Digits::Style>, 3> entries{
      {{Digits::Style::bangla, "bangla"},
       {Digits::Style::latin, "latin"},
       {Digits::Style::matchScript, "matchScript"}}};
};
