/*
 * Reads an array of objects from parsed JSON; the returned pointers refer into that JSON, which
 * must outlive them.
 */
#include "NelvaCore/Connectors/GoogleAnswer.hpp"

#include "NelvaCore/Connectors/ConnectorAnswer.hpp"

namespace nelva::GoogleAnswer {

std::vector<const Json*> objectArray(const Json& object, std::string_view key) {
  std::vector<const Json*> found;
  const Json* list = ConnectorAnswer::member(object, key);
  if (!list || !list->is_array()) return found;
  for (const Json& element : *list) {
    // A single element of another type empties the whole result.
    if (!element.is_object()) return {};
    found.push_back(&element);
  }
  return found;
}

}  // namespace nelva::GoogleAnswer
