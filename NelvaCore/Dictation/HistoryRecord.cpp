#include "NelvaCore/Dictation/HistoryRecord.hpp"

#include <utility>
#include <vector>

namespace nelva {

bool HistoryFilter::selects(const HistoryRecord& record) const {
  if (const auto* language = std::get_if<Language>(&value)) {
    return record.language && *record.language == language->language;
  }
  if (std::holds_alternative<Fixed>(value)) return record.fixedText.has_value();
  if (std::holds_alternative<Cancelled>(value)) {
    return record.status == HistoryRecord::Status::cancelled;
  }
  return true;
}

void to_json(Json& json, const LatencyTimings& timings) {
  json = Json::object();
  JsonFields::setOptional<double>(json, "keyDownToFirstBuffer", timings.keyDownToFirstBuffer);
  JsonFields::setOptional<double>(json, "firstBufferToFirstPartial",
                                  timings.firstBufferToFirstPartial);
  JsonFields::setOptional<double>(json, "keyUpToFinalText", timings.keyUpToFinalText);
  JsonFields::setOptional<double>(json, "keyUpToInserted", timings.keyUpToInserted);
  JsonFields::set<std::map<std::string, double>>(json, "steps", timings.steps);
}

void from_json(const Json& json, LatencyTimings& timings) {
  LatencyTimings decoded;
  decoded.keyDownToFirstBuffer = JsonFields::optional<double>(json, "keyDownToFirstBuffer");
  decoded.firstBufferToFirstPartial =
      JsonFields::optional<double>(json, "firstBufferToFirstPartial");
  decoded.keyUpToFinalText = JsonFields::optional<double>(json, "keyUpToFinalText");
  decoded.keyUpToInserted = JsonFields::optional<double>(json, "keyUpToInserted");
  decoded.steps = JsonFields::required<std::map<std::string, double>>(json, "steps");
  timings = std::move(decoded);
}

void to_json(Json& json, const HistoryRecord& record) {
  json = Json::object();
  JsonFields::set<JsonForms::UUIDText>(json, "id", record.id);
  JsonFields::set<JsonForms::ReferenceDate>(json, "created", record.created);
  JsonFields::setOptional(json, "appBundleID", record.appBundleID);
  JsonFields::setOptional(json, "language", record.language);
  JsonFields::set<std::string>(json, "rawText", record.rawText);
  JsonFields::set<std::string>(json, "cleanText", record.cleanText);
  JsonFields::setOptional(json, "fixedText", record.fixedText);
  JsonFields::setOptional(json, "method", record.method);
  Json timings;
  to_json(timings, record.timings);
  json["timings"] = std::move(timings);
  JsonFields::set<HistoryRecord::Status>(json, "status", record.status);
  JsonFields::set<bool>(json, "cleaned", record.cleaned);
  JsonFields::setOptional(json, "device", record.device);
}

void from_json(const Json& json, HistoryRecord& record) {
  HistoryRecord decoded;
  decoded.id = JsonFields::required<JsonForms::UUIDText>(json, "id");
  decoded.created = JsonFields::required<JsonForms::ReferenceDate>(json, "created");
  decoded.appBundleID = JsonFields::optional<std::string>(json, "appBundleID");
  decoded.language = JsonFields::optional<SpokenLanguage>(json, "language");
  decoded.rawText = JsonFields::required<std::string>(json, "rawText");
  decoded.cleanText = JsonFields::required<std::string>(json, "cleanText");
  decoded.fixedText = JsonFields::optional<std::string>(json, "fixedText");
  decoded.method = JsonFields::optional<InsertionMethod>(json, "method");
  decoded.timings = JsonFields::required<LatencyTimings>(json, "timings");
  decoded.status = JsonFields::required<HistoryRecord::Status>(json, "status");
  decoded.cleaned = JsonFields::required<bool>(json, "cleaned");
  decoded.device = JsonFields::optional<std::string>(json, "device");
  record = std::move(decoded);
}

}  // namespace nelva
