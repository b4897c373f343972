#pragma once

// The one field form of meeting.json that the Foundation JSON forms do not cover: enumerations
// whose cases carry values (one JSON object with exactly one key, the case name).

#include <string>
#include <string_view>
#include <vector>

#include "NelvaCore/Foundation/Json.hpp"

namespace nelva::RecordFields {

// An enumeration case with values: {"<case>": {...}}. Returns the case name and its inner object.
// The object must hold exactly one of the known case names (other keys are ignored); otherwise the
// error reads "Invalid number of keys found, expected one.". The inner value must be an object.
struct SingleCase {
  std::string name;
  const Json* values;
};
SingleCase singleCase(const Json& value, const std::vector<std::string_view>& caseNames);
Json caseObject(std::string_view name, Json values = Json::object());

}  // namespace nelva::RecordFields
