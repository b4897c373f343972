#pragma once

// Strict JSON field helpers over nlohmann-json, used by every value type's to_json/from_json.
// A missing required key or a value of the wrong JSON type is a JsonDecodingError that names the
// key path ("entries[2].written"); unknown keys are ignored; absent optional fields read as none
// (a JSON null counts as absent) and are not written.
//
//   void from_json(const Json& j, Word& w) {
//     w.text = JsonFields::required<std::string>(j, "text");
//     w.confidence = JsonFields::optional<double>(j, "confidence");
//   }
//   void to_json(Json& j, const Word& w) {
//     j = Json::object();
//     j["text"] = w.text;
//     JsonFields::setOptional(j, "confidence", w.confidence);
//   }

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "NelvaCore/Foundation/Date.hpp"

namespace nelva {

using Json = nlohmann::json;

class JsonDecodingError : public std::runtime_error {
 public:
  JsonDecodingError(std::string path, std::string problem);

  // Where the fault is, as a key path from the decoded value ("" for the value itself).
  const std::string& path() const { return path_; }
  const std::string& problem() const { return problem_; }

  // The same fault seen from one level up: "key" or "[index]" is put in front of the path.
  JsonDecodingError under(std::string_view key) const;
  JsonDecodingError underIndex(std::size_t index) const;

 private:
  std::string path_;
  std::string problem_;
};

// A value that has no JSON form (a number that is not finite would be written as null).
class JsonEncodingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace JsonFields {

// A number for writing; throws JsonEncodingError naming the key when it is NaN or infinite.
Json finiteNumber(double value, std::string_view key);

// Parses JSON text; text that is not JSON (or not UTF-8) is a JsonDecodingError.
Json parse(std::string_view text);
// Parses JSON text whose top level must be an object.
Json parseObject(std::string_view text);

// Compact text of a value. Throws nlohmann's type_error for text that is not valid UTF-8.
std::string compact(const Json& value);
// Indented text with sorted keys, for files people may read.
std::string pretty(const Json& value);

void requireObject(const Json& value);

template <class T>
struct Decode;

// Decodes one value strictly as T.
template <class T>
T decode(const Json& value) {
  return Decode<T>::from(value);
}

template <class T>
T required(const Json& object, std::string_view key) {
  requireObject(object);
  auto it = object.find(key);
  if (it == object.end()) throw JsonDecodingError(std::string(key), "is missing");
  try {
    return decode<T>(*it);
  } catch (const JsonDecodingError& error) {
    throw error.under(key);
  }
}

template <class T>
std::optional<T> optional(const Json& object, std::string_view key) {
  requireObject(object);
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  try {
    return decode<T>(*it);
  } catch (const JsonDecodingError& error) {
    throw error.under(key);
  }
}

// Writes the value only when present.
template <class T>
void setOptional(Json& object, std::string_view key, const std::optional<T>& value) {
  if (value) object[std::string(key)] = *value;
}

// Dates in their two JSON forms.
Json isoDate(const Date& date);
// The same for writing a stored key: a date that is not finite, or outside the years 0000 to 9999
// (no four-digit form, so the file would not read back), is a JsonEncodingError naming the key.
Json isoDate(const Date& date, std::string_view key);
Json referenceDate(const Date& date);
Date requiredISODate(const Json& object, std::string_view key);
std::optional<Date> optionalISODate(const Json& object, std::string_view key);
Date requiredReferenceDate(const Json& object, std::string_view key);
std::optional<Date> optionalReferenceDate(const Json& object, std::string_view key);
void setOptionalISODate(Json& object, std::string_view key, const std::optional<Date>& date);
void setOptionalReferenceDate(Json& object, std::string_view key, const std::optional<Date>& date);

const char* typeName(const Json& value);
[[noreturn]] void wrongType(const Json& value, const char* expected);

template <>
struct Decode<std::string> {
  static std::string from(const Json& value) {
    if (!value.is_string()) wrongType(value, "a string");
    return value.get<std::string>();
  }
};

template <>
struct Decode<bool> {
  static bool from(const Json& value) {
    if (!value.is_boolean()) wrongType(value, "a boolean");
    return value.get<bool>();
  }
};

template <>
struct Decode<double> {
  static double from(const Json& value) {
    if (!value.is_number()) wrongType(value, "a number");
    const double number = value.get<double>();
    // Text such as 1e400 parses to infinity; no stored time or measure is meant to be one.
    if (!std::isfinite(number)) throw JsonDecodingError("", "must be a finite number");
    return number;
  }
};

template <>
struct Decode<float> {
  static float from(const Json& value) { return static_cast<float>(Decode<double>::from(value)); }
};

// Integers must be written as integers: 3.0 or "3" is not an integer here.
template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
struct Decode<T> {
  static T from(const Json& value) {
    if (value.is_number_unsigned()) {
      auto v = value.get<std::uint64_t>();
      if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        throw JsonDecodingError("", "integer out of range");
      }
      return static_cast<T>(v);
    }
    if (value.is_number_integer()) {
      auto v = value.get<std::int64_t>();
      if constexpr (std::is_unsigned_v<T>) {
        if (v < 0) throw JsonDecodingError("", "integer out of range");
        if (static_cast<std::uint64_t>(v) > std::numeric_limits<T>::max()) {
          throw JsonDecodingError("", "integer out of range");
        }
      } else {
        if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) {
          throw JsonDecodingError("", "integer out of range");
        }
      }
      return static_cast<T>(v);
    }
    wrongType(value, "an integer");
  }
};

template <class T>
struct Decode<std::vector<T>> {
  static std::vector<T> from(const Json& value) {
    if (!value.is_array()) wrongType(value, "an array");
    std::vector<T> result;
    result.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
      try {
        result.push_back(decode<T>(value[i]));
      } catch (const JsonDecodingError& error) {
        throw error.underIndex(i);
      }
    }
    return result;
  }
};

template <class T>
struct Decode<std::map<std::string, T>> {
  static std::map<std::string, T> from(const Json& value) {
    if (!value.is_object()) wrongType(value, "an object");
    std::map<std::string, T> result;
    for (auto it = value.begin(); it != value.end(); ++it) {
      try {
        result.emplace(it.key(), decode<T>(it.value()));
      } catch (const JsonDecodingError& error) {
        throw error.under(it.key());
      }
    }
    return result;
  }
};

template <>
struct Decode<Json> {
  static Json from(const Json& value) { return value; }
};

// Any other type decodes through its own from_json; faults it reports in other forms are turned
// into a JsonDecodingError at this level.
template <class T>
struct Decode {
  static T from(const Json& value) {
    try {
      return value.get<T>();
    } catch (const JsonDecodingError&) {
      throw;
    } catch (const std::exception& error) {
      throw JsonDecodingError("", error.what());
    }
  }
};

}  // namespace JsonFields
}  // namespace nelva
