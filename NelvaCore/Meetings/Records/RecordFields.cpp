#include "NelvaCore/Meetings/Records/RecordFields.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "NelvaCore/Foundation/UUID.hpp"

namespace nelva::RecordFields {

namespace {

std::string uuidFrom(const Json& value) {
  const auto text = JsonFields::decode<std::string>(value);
  auto canonical = canonicalUUID(text);
  if (!canonical) throw JsonDecodingError("", "is not a UUID: \"" + text + "\"");
  return std::move(*canonical);
}

float floatFrom(const Json& value) {
  const double number = JsonFields::decode<double>(value);
  if (std::fabs(number) > std::numeric_limits<float>::max()) {
    throw JsonDecodingError("", "is outside the range of a 32-bit real");
  }
  return static_cast<float>(number);
}

// The double whose shortest decimal text equals the float's shortest decimal text.
double shortestDouble(float value) {
  char text[32];
  auto written = std::to_chars(text, text + sizeof text, value);
  double result = value;
  if (written.ec == std::errc()) std::from_chars(text, written.ptr, result);
  return result;
}

}  // namespace

std::string requiredUUID(const Json& object, std::string_view key) {
  JsonFields::requireObject(object);
  auto it = object.find(key);
  if (it == object.end()) throw JsonDecodingError(std::string(key), "is missing");
  try {
    return uuidFrom(*it);
  } catch (const JsonDecodingError& error) {
    throw error.under(key);
  }
}

std::vector<std::string> uuidList(const Json& value) {
  if (!value.is_array()) JsonFields::wrongType(value, "an array");
  std::vector<std::string> result;
  result.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    try {
      result.push_back(uuidFrom(value[i]));
    } catch (const JsonDecodingError& error) {
      throw error.underIndex(i);
    }
  }
  return result;
}

Json uuidValue(std::string_view id, std::string_view key) {
  auto canonical = canonicalUUID(id);
  if (!canonical) {
    throw JsonEncodingError("JSON key \"" + std::string(key) + "\" is not a UUID: \"" +
                            std::string(id) + "\"");
  }
  return std::move(*canonical);
}

Json uuidValues(const std::vector<std::string>& ids, std::string_view key) {
  Json array = Json::array();
  for (const auto& id : ids) array.push_back(uuidValue(id, key));
  return array;
}

Json isoDateValue(const Date& date, std::string_view key) { return JsonFields::isoDate(date, key); }

Json finiteNumbers(const std::vector<double>& values, std::string_view key) {
  Json array = Json::array();
  for (double value : values) array.push_back(JsonFields::finiteNumber(value, key));
  return array;
}

Json finiteFloats(const std::vector<float>& values, std::string_view key) {
  Json array = Json::array();
  for (float value : values) {
    JsonFields::finiteNumber(static_cast<double>(value), key);  // throws for NaN and infinity
    array.push_back(shortestDouble(value));
  }
  return array;
}

std::vector<float> floatList(const Json& value) {
  if (!value.is_array()) JsonFields::wrongType(value, "an array");
  std::vector<float> result;
  result.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    try {
      result.push_back(floatFrom(value[i]));
    } catch (const JsonDecodingError& error) {
      throw error.underIndex(i);
    }
  }
  return result;
}

void setOptionalFloatTable(Json& object, std::string_view key,
                           const std::optional<std::map<std::string, std::vector<float>>>& table) {
  if (!table) return;
  Json values = Json::object();
  for (const auto& [label, embedding] : *table) values[label] = finiteFloats(embedding, key);
  object[std::string(key)] = std::move(values);
}

std::optional<std::map<std::string, std::vector<float>>> optionalFloatTable(const Json& object,
                                                                            std::string_view key) {
  JsonFields::requireObject(object);
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  try {
    if (!it->is_object()) JsonFields::wrongType(*it, "an object");
    std::map<std::string, std::vector<float>> table;
    for (auto entry = it->begin(); entry != it->end(); ++entry) {
      try {
        table.emplace(entry.key(), floatList(entry.value()));
      } catch (const JsonDecodingError& error) {
        throw error.under(entry.key());
      }
    }
    return table;
  } catch (const JsonDecodingError& error) {
    throw error.under(key);
  }
}

SingleCase singleCase(const Json& value, const std::vector<std::string_view>& caseNames) {
  JsonFields::requireObject(value);
  SingleCase found{{}, nullptr};
  int count = 0;
  for (std::string_view name : caseNames) {
    auto it = value.find(name);
    if (it == value.end()) continue;
    ++count;
    found = SingleCase{std::string(name), &*it};
  }
  if (count != 1) throw JsonDecodingError("", "Invalid number of keys found, expected one.");
  if (!found.values->is_object()) {
    try {
      JsonFields::wrongType(*found.values, "an object");
    } catch (const JsonDecodingError& error) {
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
