/*
 * Builds and throws the decoding errors that enumFromJson raises, out of line so that the header's
 * templates need only nlohmann-json and not Json.hpp.
 */
#include "NelvaCore/Foundation/EnumText.hpp"

#include "NelvaCore/Foundation/Json.hpp"

namespace nelva::EnumTextDetail {

void unknownText(std::string_view enumName, std::string_view text) {
  throw JsonDecodingError(
      "", "is not a known " + std::string(enumName) + ": \"" + std::string(text) + "\"");
}

void notAText(std::string_view enumName, const nlohmann::json& value) {
  throw JsonDecodingError(
      "", "must be a " + std::string(enumName) + " text, not " + std::string(value.type_name()));
}

}  // namespace nelva::EnumTextDetail
