#pragma once

// The user's dictation language choice. Header-only so that the shared speech types can use it
// without linking the dictation core. Coded in JSON as its raw value.

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace nelva {

enum class LanguageChoice { auto_, english, bangla };

inline constexpr std::array<LanguageChoice, 3> allLanguageChoices = {
    LanguageChoice::auto_, LanguageChoice::english, LanguageChoice::bangla};

inline std::string_view toString(LanguageChoice choice) {
  switch (choice) {
    case LanguageChoice::auto_: return "auto";
    case LanguageChoice::english: return "english";
    case LanguageChoice::bangla: return "bangla";
  }
  return "auto";
}

inline std::optional<LanguageChoice> parseLanguageChoice(std::string_view text) {
  for (LanguageChoice choice : allLanguageChoices) {
    if (toString(choice) == text) return choice;
  }
  return std::nullopt;
}

inline void to_json(nlohmann::json& json, LanguageChoice choice) {
  json = std::string(toString(choice));
}

inline void from_json(const nlohmann::json& json, LanguageChoice& choice) {
  if (!json.is_string()) throw std::invalid_argument("expected a language choice text");
  auto parsed = parseLanguageChoice(json.get_ref<const std::string&>());
  if (!parsed)
    throw std::invalid_argument("unknown language choice \"" + json.get<std::string>() + "\"");
  choice = *parsed;
}

}  // namespace nelva
