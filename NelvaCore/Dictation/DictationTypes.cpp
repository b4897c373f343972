#include "NelvaCore/Dictation/DictationTypes.hpp"

#include <string>

#include "NelvaCore/Foundation/Json.hpp"

namespace nelva {

std::optional<SpokenLanguage> fixedLanguage(LanguageChoice choice) {
  switch (choice) {
    case LanguageChoice::auto_: return std::nullopt;
    case LanguageChoice::english: return SpokenLanguage::english;
    case LanguageChoice::bangla: return SpokenLanguage::bangla;
  }
  return std::nullopt;
}

bool needsBangla(LanguageChoice choice) { return choice != LanguageChoice::english; }

std::string_view toString(InsertionMethod method) {
  switch (method) {
    case InsertionMethod::accessibility: return "accessibility";
    case InsertionMethod::paste: return "paste";
  }
  return "accessibility";
}

std::optional<InsertionMethod> parseInsertionMethod(std::string_view text) {
  for (InsertionMethod method : {InsertionMethod::accessibility, InsertionMethod::paste}) {
    if (toString(method) == text) return method;
  }
  return std::nullopt;
}

void to_json(nlohmann::json& json, InsertionMethod method) { json = std::string(toString(method)); }

void from_json(const nlohmann::json& json, InsertionMethod& method) {
  auto text = JsonFields::decode<std::string>(json);
  auto parsed = parseInsertionMethod(text);
  if (!parsed) throw JsonDecodingError("", "unknown insertion method \"" + text + "\"");
  method = *parsed;
}

}  // namespace nelva
