#include "NelvaCore/Foundation/Json.hpp"

#include <charconv>
#include <system_error>
#include <utility>

#include "NelvaCore/Foundation/UUID.hpp"

namespace nelva {

namespace {
std::string describe(const std::string& path, const std::string& problem) {
  if (path.empty()) return "JSON value " + problem;
  return "JSON key \"" + path + "\" " + problem;
}
}  // namespace

JsonDecodingError::JsonDecodingError(std::string path, std::string problem)
    : std::runtime_error(describe(path, problem)),
      path_(std::move(path)),
      problem_(std::move(problem)) {}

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

std::string compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string pretty(const Json& value) { return value.dump(2); }

void requireObject(const Json& value) {
  if (!value.is_object()) wrongType(value, "an object");
}

const char* typeName(const Json& value) { return value.type_name(); }

void wrongType(const Json& value, const char* expected) {
  throw JsonDecodingError("", std::string("must be ") + expected + ", not " + typeName(value));
}

}  // namespace JsonFields

namespace JsonForms {

std::string UUIDText::decode(const Json& json) {
  const auto text = JsonFields::decode<std::string>(json);
  auto canonical = canonicalUUID(text);
  if (!canonical) throw JsonDecodingError("", "is not a UUID: \"" + text + "\"");
  return std::move(*canonical);
}

Json UUIDText::encode(const std::string& id, std::string_view key) {
  auto canonical = canonicalUUID(id);
  if (!canonical) {
    throw JsonEncodingError("JSON key \"" + std::string(key) + "\" is not a UUID: \"" + id + "\"");
  }
  return std::move(*canonical);
}

namespace {
thread_local bool wholeSecondsUTCOnly = false;
}  // namespace

ISODate::WholeSecondsUTCOnly::WholeSecondsUTCOnly() : previous_(wholeSecondsUTCOnly) {
  wholeSecondsUTCOnly = true;
}

ISODate::WholeSecondsUTCOnly::~WholeSecondsUTCOnly() { wholeSecondsUTCOnly = previous_; }

Date ISODate::decode(const Json& json) {
  if (!json.is_string()) JsonFields::wrongType(json, "an ISO-8601 date text");
  const auto& text = json.get_ref<const std::string&>();
  // "YYYY-MM-DDTHH:MM:SSZ" is exactly 20 characters with the upper-case separators.
  if (wholeSecondsUTCOnly && (text.size() != 20 || text[10] != 'T' || text[19] != 'Z')) {
    throw JsonDecodingError("", "is not an ISO-8601 date in whole seconds with Z");
  }
  auto date = Date::fromISO8601(text);
  if (!date) throw JsonDecodingError("", "is not an ISO-8601 date");
  return *date;
}

Json ISODate::encode(const Date& date, std::string_view key) {
  JsonFields::finiteNumber(date.secondsSinceReferenceDate, key);
  constexpr double earliestUnix = -62167219200.0;  // 0000-01-01T00:00:00Z
  constexpr double endUnix = 253402300800.0;       // 10000-01-01T00:00:00Z
  if (date.unixSeconds() < earliestUnix || date.unixSeconds() >= endUnix) {
    throw JsonEncodingError("JSON key \"" + std::string(key) +
                            "\" holds a date outside the years 0000 to 9999");
  }
  return date.iso8601();
}

Date ReferenceDate::decode(const Json& json) { return Date{JsonFields::decode<double>(json)}; }

Json ReferenceDate::encode(const Date& date, std::string_view key) {
  return JsonFields::finiteNumber(date.secondsSinceReferenceDate, key);
}

float Float32::decode(const Json& json) {
  const double number = JsonFields::decode<double>(json);
  if (std::fabs(number) > std::numeric_limits<float>::max()) {
    throw JsonDecodingError("", "is outside the range of a 32-bit real");
  }
  return static_cast<float>(number);
}

Json Float32::encode(float value, std::string_view key) {
  JsonFields::finiteNumber(static_cast<double>(value), key);
  // The double whose shortest decimal text equals the float's shortest decimal text.
  char text[32];
  auto written = std::to_chars(text, text + sizeof text, value);
  double result = value;
  if (written.ec == std::errc()) std::from_chars(text, written.ptr, result);
  return result;
}

}  // namespace JsonForms
}  // namespace nelva
