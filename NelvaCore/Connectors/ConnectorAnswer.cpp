/*
 * Reads members of a JSON answer without throwing on a missing or mistyped one. Each typed reader
 * goes through `member` and then checks the type, so a value that is no object gives none at every
 * level of a path.
 */
#include "NelvaCore/Connectors/ConnectorAnswer.hpp"

#include <charconv>
#include <cmath>

namespace nelva::ConnectorAnswer {

const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> text(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<bool> flag(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (!value || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

const Json* object(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  return value && value->is_object() ? value : nullptr;
}

std::vector<const Json*> objects(const Json& object, std::string_view key) {
  std::vector<const Json*> found;
  const Json* list = member(object, key);
  if (!list || !list->is_array()) return found;
  for (const Json& element : *list) {
    // Points into the caller's JSON, which must stay alive and unchanged while the list is used.
    if (element.is_object()) found.push_back(&element);
  }
  return found;
}

std::optional<std::string> text(const Json& outer, std::string_view key, std::string_view inner) {
  const Json* value = object(outer, key);
  return value ? text(*value, inner) : std::nullopt;
}

std::optional<double> decimal(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  double value = 0;
  const char* end = text->data() + text->size();
  const auto [stop, error] = std::from_chars(text->data(), end, value);
  // `from_chars` stops at the first character it cannot use, so "12abc" is caught by `stop !=
  // end`. It also accepts "inf" and "nan", which the last test turns away; "1e3" passes as 1000.
  if (error != std::errc() || stop != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace nelva::ConnectorAnswer
