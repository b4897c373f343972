#pragma once

// Strict JSON field helpers over nlohmann-json, used by every value type's to_json/from_json.
// A missing required key or a value of the wrong JSON type is a JsonDecodingError that names the
// key path ("entries[2].written"); unknown keys are ignored; absent optional fields read as none
// (a JSON null counts as absent) and are not written. Writing a value that has no JSON form (a
// number that is not finite, an id that is not a UUID) is a JsonEncodingError naming the key.
//
//   void from_json(const Json& j, Line& l) {
//     l.id = JsonFields::required<JsonForms::UUIDText>(j, "id");       // std::string, upper case
//     l.at = JsonFields::required<JsonForms::ISODate>(j, "at");        // Date
//     l.confidence = JsonFields::optional<double>(j, "confidence");
//     l.embedding = JsonFields::required<std::vector<JsonForms::Float32>>(j, "embedding");
//   }
//   void to_json(Json& j, const Line& l) {
//     j = Json::object();
//     JsonFields::set<JsonForms::UUIDText>(j, "id", l.id);
//     JsonFields::set<JsonForms::ISODate>(j, "at", l.at);
//     JsonFields::setOptional(j, "confidence", l.confidence);
//     JsonFields::set<std::vector<JsonForms::Float32>>(j, "embedding", l.embedding);
//   }
//
// A field form is a small type with `Value`, `decode(json)` and `encode(value, key)`; the forms
// every file shares are in JsonForms below.

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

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

// Compact text of a value. Never throws: bytes that are not valid UTF-8 are replaced by U+FFFD,
// so a reply can always be written.
std::string compact(const Json& value);
// Indented text with sorted keys, for files people may read.
std::string pretty(const Json& value);

void requireObject(const Json& value);

template <class T>
struct Decode;

// What decoding as T gives: T itself, or the value type of a field form.
template <class T>
using Decoded = decltype(Decode<T>::from(std::declval<const Json&>()));

// Decodes one value strictly as T.
template <class T>
Decoded<T> decode(const Json& value) {
  return Decode<T>::from(value);
}

template <class T>
Decoded<T> required(const Json& object, std::string_view key) {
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
std::optional<Decoded<T>> optional(const Json& object, std::string_view key) {
  requireObject(object);
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  try {
    return decode<T>(*it);
  } catch (const JsonDecodingError& error) {
    throw error.under(key);
  }
}

template <class T>
struct Encode;

// The JSON of a value for the key; JsonEncodingError naming the key when it has no JSON form.
template <class T>
Json encode(const Decoded<T>& value, std::string_view key) {
  return Encode<T>::to(value, key);
}

template <class T>
void set(Json& object, std::string_view key, const Decoded<T>& value) {
  object[std::string(key)] = Encode<T>::to(value, key);
}

// Writes the value only when present. T is the field form; by default the value's own type.
template <class T = void, class V>
void setOptional(Json& object, std::string_view key, const std::optional<V>& value) {
  using Form = std::conditional_t<std::is_void_v<T>, V, T>;
  if (value) object[std::string(key)] = Encode<Form>::to(*value, key);
}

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
requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) struct Decode<T> {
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
  static std::vector<Decoded<T>> from(const Json& value) {
    if (!value.is_array()) wrongType(value, "an array");
    std::vector<Decoded<T>> result;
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
  static std::map<std::string, Decoded<T>> from(const Json& value) {
    if (!value.is_object()) wrongType(value, "an object");
    std::map<std::string, Decoded<T>> result;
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

template <class T>
concept FieldForm = requires(const Json& json, const typename T::Value& value) {
  { T::decode(json) } -> std::same_as<typename T::Value>;
  { T::encode(value, std::string_view()) } -> std::same_as<Json>;
};

template <FieldForm T>
struct Decode<T> {
  static typename T::Value from(const Json& value) { return T::decode(value); }
};

// Encoding: a field form writes itself; numbers must be finite; lists and tables encode each
// element in its own form; anything else through its own to_json.
template <FieldForm T>
struct Encode<T> {
  static Json to(const typename T::Value& value, std::string_view key) {
    return T::encode(value, key);
  }
};

template <>
struct Encode<double> {
  static Json to(double value, std::string_view key) { return finiteNumber(value, key); }
};

template <>
struct Encode<float> {
  static Json to(float value, std::string_view key) {
    return finiteNumber(static_cast<double>(value), key);
  }
};

template <class T>
struct Encode<std::vector<T>> {
  static Json to(const std::vector<Decoded<T>>& values, std::string_view key) {
    Json array = Json::array();
    for (const auto& value : values) array.push_back(Encode<T>::to(value, key));
    return array;
  }
};

template <class T>
struct Encode<std::map<std::string, T>> {
  static Json to(const std::map<std::string, Decoded<T>>& values, std::string_view key) {
    Json object = Json::object();
    for (const auto& [name, value] : values) object[name] = Encode<T>::to(value, key);
    return object;
  }
};

template <class T>
struct Encode {
  static Json to(const T& value, std::string_view) {
    // Not Json(value): when a to_json throws half-way, the converting constructor never
    // completes and what it had built leaks; a finished object is destroyed as usual.
    Json json;
    nlohmann::adl_serializer<T>::to_json(json, value);
    return json;
  }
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

// The field forms that files share. Each reads strictly and refuses on writing what would not
// read back, naming the key.
namespace JsonForms {

// A UUID text: read in any letter case, given and written in the canonical upper-case form.
struct UUIDText {
  using Value = std::string;
  static Value decode(const Json& json);
  static Json encode(const Value& id, std::string_view key);
};

// A date as ISO-8601 text ("2026-03-05T09:00:00Z"); on writing, a date that is not finite or lies
// outside the years 0000 to 9999 is refused.
struct ISODate {
  using Value = Date;
  static Value decode(const Json& json);
  static Json encode(const Value& date, std::string_view key);

  // While one is alive on a thread, decode on that thread takes only the form encode writes,
  // whole seconds in UTC with "Z" ("2026-03-11T09:30:00Z"): a fraction or any other zone
  // notation is refused. Readers of files whose format allows nothing else use it. Nests.
  class WholeSecondsUTCOnly {
   public:
    WholeSecondsUTCOnly();
    ~WholeSecondsUTCOnly();
    WholeSecondsUTCOnly(const WholeSecondsUTCOnly&) = delete;
    WholeSecondsUTCOnly& operator=(const WholeSecondsUTCOnly&) = delete;

   private:
    bool previous_;
  };
};

// A date as seconds since 2001-01-01 UTC, a finite number.
struct ReferenceDate {
  using Value = Date;
  static Value decode(const Json& json);
  static Json encode(const Value& date, std::string_view key);
};

// A 32-bit real: a number outside the float range is refused rather than read as infinity, and
// a float is written in its shortest form ("0.1", not "0.10000000149011612") so that it reads back
// to the same float.
struct Float32 {
  using Value = float;
  static Value decode(const Json& json);
  static Json encode(Value value, std::string_view key);
};

}  // namespace JsonForms
}  // namespace nelva
