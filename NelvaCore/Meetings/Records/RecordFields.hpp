#pragma once

// The few field forms of meeting.json that the Foundation JSON helpers do not cover by
// themselves: UUID texts (read in any letter case, kept and written in the canonical upper-case
// form), lists of real numbers that must be finite, and enumerations whose cases carry values
// (one JSON object with exactly one key, the case name).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "NelvaCore/Foundation/Date.hpp"
#include "NelvaCore/Foundation/Json.hpp"

namespace nelva::RecordFields {

// A required UUID key, in canonical form; JsonDecodingError naming the key when it is not a UUID.
std::string requiredUUID(const Json& object, std::string_view key);
// A required list of UUID texts ("mergedFrom[1]" is named when one is not a UUID).
std::vector<std::string> uuidList(const Json& value);
// The canonical text of a UUID for writing. A value that is not a UUID would make the whole file
// unreadable later, so it is refused now: JsonEncodingError naming the key.
Json uuidValue(std::string_view id, std::string_view key);
Json uuidValues(const std::vector<std::string>& ids, std::string_view key);

// The ISO-8601 text of a date for writing. A date that is not finite, or so far off that its text
// would not read back, is refused: JsonEncodingError naming the key.
Json isoDateValue(const Date& date, std::string_view key);

// Reals for writing; JsonEncodingError naming the key when one is not finite.
Json finiteNumbers(const std::vector<double>& values, std::string_view key);
// 32-bit reals, written in their shortest form ("0.1", not "0.10000000149011612") so that they
// read back to the same float.
Json finiteFloats(const std::vector<float>& values, std::string_view key);
// A list of 32-bit reals; a number outside the float range is refused rather than read as infinity.
std::vector<float> floatList(const Json& value);
void setOptionalFloatTable(Json& object, std::string_view key,
                           const std::optional<std::map<std::string, std::vector<float>>>& table);
std::optional<std::map<std::string, std::vector<float>>> optionalFloatTable(const Json& object,
                                                                            std::string_view key);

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
