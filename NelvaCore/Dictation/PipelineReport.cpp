#include "NelvaCore/Dictation/PipelineReport.hpp"

#include <array>
#include <string_view>

namespace nelva {

namespace {

// The field order, which is the order of the keys in the relayed text.
constexpr std::array<std::string_view, 12> reportKeys = {
    "language", "live",     "secondPass", "merged",           "final",   "sentences",
    "llmUsed",  "finishMs", "flushMs",    "secondPassWaitMs", "indicMs", "llmMs"};

}  // namespace

void to_json(Json& json, const PipelineReport& report) {
  json = Json::object();
  JsonFields::set<SpokenLanguage>(json, "language", report.language);
  JsonFields::set<std::string>(json, "live", report.live);
  JsonFields::set<std::vector<std::string>>(json, "secondPass", report.secondPass);
  JsonFields::set<std::string>(json, "merged", report.merged);
  JsonFields::set<std::string>(json, "final", report.final);
  JsonFields::set<int>(json, "sentences", report.sentences);
  JsonFields::set<bool>(json, "llmUsed", report.llmUsed);
  JsonFields::set<double>(json, "finishMs", report.finishMs);
  JsonFields::set<double>(json, "flushMs", report.flushMs);
  JsonFields::set<double>(json, "secondPassWaitMs", report.secondPassWaitMs);
  JsonFields::set<std::vector<double>>(json, "indicMs", report.indicMs);
  JsonFields::set<std::vector<double>>(json, "llmMs", report.llmMs);
}

void from_json(const Json& json, PipelineReport& report) {
  PipelineReport decoded;
  decoded.language = JsonFields::required<SpokenLanguage>(json, "language");
  decoded.live = JsonFields::required<std::string>(json, "live");
  decoded.secondPass = JsonFields::required<std::vector<std::string>>(json, "secondPass");
  decoded.merged = JsonFields::required<std::string>(json, "merged");
  decoded.final = JsonFields::required<std::string>(json, "final");
  decoded.sentences = JsonFields::required<int>(json, "sentences");
  decoded.llmUsed = JsonFields::required<bool>(json, "llmUsed");
  decoded.finishMs = JsonFields::required<double>(json, "finishMs");
  decoded.flushMs = JsonFields::required<double>(json, "flushMs");
  decoded.secondPassWaitMs = JsonFields::required<double>(json, "secondPassWaitMs");
  decoded.indicMs = JsonFields::required<std::vector<double>>(json, "indicMs");
  decoded.llmMs = JsonFields::required<std::vector<double>>(json, "llmMs");
  report = std::move(decoded);
}

std::string compactJSON(const PipelineReport& report) {
  // Built in place: a Json constructed from the report would leak its partial object when
  // to_json throws inside the constructor.
  Json json;
  to_json(json, report);
  std::string text = "{";
  for (std::string_view key : reportKeys) {
    if (text.size() > 1) text += ',';
    text += JsonFields::compact(Json(key));
    text += ':';
    text += JsonFields::compact(json.at(std::string(key)));
  }
  text += '}';
  return text;
}

}  // namespace nelva
