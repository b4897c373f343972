#include "NelvaCore/Foundation/Json.hpp"

#include <utility>

namespace nelva {

namespace {
std::string describe(const std::string& path, const std::string& problem) {
  if (path.empty()) return "JSON value " + problem;
  return "JSON key \"" + path + "\" " + problem;
}
}  // namespace

JsonDecodingError::JsonDecodingError(std::string path, std::string problem)
    : std::runtime_error(describe(path, problem)), path_(std::move(path)), problem_(std::move(problem)) {}

JsonDecodingError JsonDecodingError::under(std::string_view key) const {
  std::string path(key);
  if (!path_.empty()) path += path_.front() == '[' ? path_ : "." + path_;
  return JsonDecodingError(std::move(path), problem_);
}

JsonDecodingError JsonDecodingError::underIndex(std::size_t index) const {
  std::string path = "[" + std::to_string(index) + "]";
  if (!path_.empty()) path += path_.front() == '[' ? path_ : "." + path_;
  return JsonDecodingError(std::move(path), problem_);
}

namespace JsonFields {

Json finiteNumber(double value, std::string_view key) {
  if (!std::isfinite(value)) {
    throw JsonEncodingError("JSON key \"" + std::string(key) + "\" must be a finite number");
  }
  return value;
}

Json parse(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception& error) {
    throw JsonDecodingError("", std::string("is not readable JSON: ") + error.what());
  }
}

Json parseObject(std::string_view text) {
  Json value = parse(text);
  requireObject(value);
  return value;
}

std::string compact(const Json& value) { return value.dump(); }

std::string pretty(const Json& value) { return value.dump(2); }

void requireObject(const Json& value) {
  if (!value.is_object()) wrongType(value, "an object");
}

const char* typeName(const Json& value) { return value.type_name(); }

void wrongType(const Json& value, const char* expected) {
  throw JsonDecodingError("", std::string("must be ") + expected + ", not " + typeName(value));
}

Json isoDate(const Date& date) { return date.iso8601(); }

Json isoDate(const Date& date, std::string_view key) {
  finiteNumber(date.secondsSinceReferenceDate, key);
  constexpr double earliestUnix = -62167219200.0;  // 0000-01-01T00:00:00Z
  constexpr double endUnix = 253402300800.0;       // 10000-01-01T00:00:00Z
  if (date.unixSeconds() < earliestUnix || date.unixSeconds() >= endUnix) {
    throw JsonEncodingError("JSON key \"" + std::string(key) +
                            "\" holds a date outside the years 0000 to 9999");
  }
  return date.iso8601();
}

Json referenceDate(const Date& date) { return date.secondsSinceReferenceDate; }

namespace {
Date isoFrom(const Json& value, std::string_view key) {
  if (!value.is_string()) {
    try {
      wrongType(value, "an ISO-8601 date text");
    } catch (const JsonDecodingError& error) {
      throw error.under(key);
    }
  }
  auto date = Date::fromISO8601(value.get_ref<const std::string&>());
  if (!date) throw JsonDecodingError(std::string(key), "is not an ISO-8601 date");
  return *date;
}
}  // namespace

Date requiredISODate(const Json& object, std::string_view key) {
  requireObject(object);
  auto it = object.find(key);
  if (it == object.end()) throw JsonDecodingError(std::string(key), "is missing");
  return isoFrom(*it, key);
}

std::optional<Date> optionalISODate(const Json& object, std::string_view key) {
  requireObject(object);
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  return isoFrom(*it, key);
}

Date requiredReferenceDate(const Json& object, std::string_view key) {
  return Date{required<double>(object, key)};
}

std::optional<Date> optionalReferenceDate(const Json& object, std::string_view key) {
  auto seconds = optional<double>(object, key);
  if (!seconds) return std::nullopt;
  return Date{*seconds};
}

void setOptionalISODate(Json& object, std::string_view key, const std::optional<Date>& date) {
  if (date) object[std::string(key)] = isoDate(*date);
}

void setOptionalReferenceDate(Json& object, std::string_view key, const std::optional<Date>& date) {
  if (date) object[std::string(key)] = referenceDate(*date);
}

}  // namespace JsonFields
}  // namespace nelva
