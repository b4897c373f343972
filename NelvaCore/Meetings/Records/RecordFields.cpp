/*
 * Reads and writes objects whose single known key names a case: singleCase finds that key and its
 * inner object, and caseObject builds such an object.
 */
#include "NelvaCore/Meetings/Records/RecordFields.hpp"

#include <utility>

namespace nelva::RecordFields {

SingleCase singleCase(const Json& value, const std::vector<std::string_view>& caseNames) {
  JsonFields::requireObject(value);
  SingleCase found{{}, nullptr};
  int count = 0;
  for (std::string_view name : caseNames) {
    auto it = value.find(name);
    if (it == value.end()) continue;
    ++count;
    // The pointer leads into the caller's value, so the result may be used only while that value
    // lives. A second match overwrites the first, but the count then makes the call throw.
    found = SingleCase{std::string(name), &*it};
  }
  if (count != 1) throw JsonDecodingError("", "Invalid number of keys found, expected one.");
  if (!found.values->is_object()) {
    try {
      JsonFields::wrongType(*found.values, "an object");
    } catch (const JsonDecodingError& error) {
      // Puts the case name into the error before it goes on to the caller.
      throw error.under(found.name);
    }
  }
  return found;
}

Json caseObject(std::string_view name, Json values) {
  Json object = Json::object();
  object[std::string(name)] = std::move(values);
  return object;
}

}  // namespace nelva::RecordFields
